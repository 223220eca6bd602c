#include "shell/webview2/finestre_nuove.hpp"

#include "shell/core/finestre_nuove.hpp"
#include "shell/webview2/com.hpp"
#include "shell/webview2/istanza.hpp"

#include <shellapi.h>

#include <string>

namespace orvane::shell {

void finestra_nuova_chiesta(ICoreWebView2NewWindowRequestedEventArgs* a) {
    // Handled before anything is read: a request whose details cannot be
    // read is dropped, never left to the engine's own popup.
    a->put_Handled(TRUE);
    com::TestoCom uri;
    BOOL dall_utente = FALSE;
    if (FAILED(a->get_IsUserInitiated(&dall_utente)) || FAILED(a->get_Uri(uri.uscita())))
        return;
    // A longer address is refused unread; a UTF-16 unit is at least one
    // byte of UTF-8.
    const auto indirizzo = uri.vista();
    if (indirizzo.size() > indirizzo_esterno_massimo ||
        !apri_nel_browser(in_utf8(indirizzo), dall_utente != FALSE))
        return;
    // The very text the engine gave, which the check just read. Handed over
    // once this handler has returned: ShellExecuteW may wait on the shell
    // (its COM calls, DDE, an error dialog) running this thread's messages,
    // a nested loop WebView2 allows no handler of its events.
    sul_filo_ui([indirizzo = std::wstring(indirizzo)] {
        ShellExecuteW(nullptr, L"open", indirizzo.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    });
}

} // namespace orvane::shell
