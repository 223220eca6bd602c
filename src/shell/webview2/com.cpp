#include "shell/webview2/com.hpp"

#include <cstring>

namespace orvane::shell::com {

LPWSTR copia_com(std::wstring_view testo) {
    auto* copia = static_cast<LPWSTR>(CoTaskMemAlloc((testo.size() + 1) * sizeof(wchar_t)));
    if (!copia)
        return nullptr;
    std::memcpy(copia, testo.data(), testo.size() * sizeof(wchar_t));
    copia[testo.size()] = L'\0';
    return copia;
}

} // namespace orvane::shell::com
