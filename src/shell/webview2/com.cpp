/*
 * Makes a terminated copy of a string in COM's task memory, and a readable message from an
 * HRESULT.
 */
#include "shell/webview2/com.hpp"

#include <boost/system/error_code.hpp>

#include <cstring>

namespace orvane::shell::com {

LPWSTR copia_com(std::wstring_view testo) {
    // The extra unit is for the terminator, which a view need not have.
    auto* copia = static_cast<LPWSTR>(CoTaskMemAlloc((testo.size() + 1) * sizeof(wchar_t)));
    if (!copia)
        return nullptr;
    std::memcpy(copia, testo.data(), testo.size() * sizeof(wchar_t));
    copia[testo.size()] = L'\0';
    return copia;
}

std::string testo_errore(HRESULT esito) {
    return boost::system::error_code(static_cast<int>(esito), boost::system::system_category())
        .message();
}

} // namespace orvane::shell::com
