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

std::wstring in_utf16(std::string_view utf8) {
    if (utf8.empty())
        return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring testo(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), testo.data(), n);
    return testo;
}

std::string in_utf8(std::wstring_view utf16) {
    if (utf16.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string testo(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), testo.data(), n,
                        nullptr, nullptr);
    return testo;
}

} // namespace orvane::shell::com
