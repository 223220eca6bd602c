// Costruttore::esegui on Win32 and WebView2: the single-instance rule, the
// WebView2 loader and runtime check, the main window and the event loop.

#include "shell/core/versione_motore.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/com.hpp"
#include "shell/webview2/finestra.hpp"
#include "shell/webview2/istanza.hpp"

#include <fmt/format.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {

namespace {

constexpr wchar_t testo_senza_runtime[] =
    L"Could not find the WebView2 Runtime. Make sure it is installed, or download it from "
    L"<a href=\"https://developer.microsoft.com/microsoft-edge/webview2/\">"
    L"https://developer.microsoft.com/microsoft-edge/webview2/</a>\n\n"
    L"You may have it installed on another user account, but it is not available for this one.";
constexpr wchar_t testo_senza_runtime_semplice[] =
    L"Could not find the WebView2 Runtime. Make sure it is installed, or download it from "
    L"https://developer.microsoft.com/microsoft-edge/webview2/\n\n"
    L"You may have it installed on another user account, but it is not available for this one.";

constexpr wchar_t pagina_runtime[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";

// The runtime found is older than the one whose interfaces the console
// queries. The version shown is the runtime's own text, kept short and free
// of the dialog's link markup.
std::wstring testo_runtime_vecchio(std::wstring_view trovata, bool con_collegamento) {
    std::wstring versione;
    for (const wchar_t c : trovata.substr(0, 64))
        if (c != L'<' && c != L'>')
            versione += c;
    const std::wstring pagina = pagina_runtime;
    return L"The WebView2 Runtime is too old: version " + versione + L" was found, and version " +
           in_utf16(ORVANE_WEBVIEW2_VERSIONE_MINIMA) +
           L" or later is needed. Update it, or download it from " +
           (con_collegamento ? L"<a href=\"" + pagina + L"\">" + pagina + L"</a>" : pagina);
}

HRESULT CALLBACK su_collegamento(HWND, UINT notifica, WPARAM, LPARAM l, LONG_PTR) {
    if (notifica == TDN_HYPERLINK_CLICKED)
        ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(l), nullptr, nullptr,
                      SW_SHOWNORMAL);
    return S_OK;
}

// A task dialog, whose link opens the download page, where Common Controls 6
// has one; a plain message box otherwise.
void avvisa_runtime(const wchar_t* testo, const wchar_t* testo_semplice) {
    using Dialogo = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
    Dialogo dialogo = nullptr;
    if (HMODULE controlli = LoadLibraryW(L"comctl32.dll"))
        dialogo = reinterpret_cast<Dialogo>(
            reinterpret_cast<void*>(GetProcAddress(controlli, "TaskDialogIndirect")));
    if (dialogo) {
        TASKDIALOGCONFIG c{};
        c.cbSize = sizeof c;
        c.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
        c.dwCommonButtons = TDCBF_OK_BUTTON;
        c.pszWindowTitle = L"Error";
        c.pszMainIcon = TD_ERROR_ICON;
        c.pszContent = testo;
        c.pfCallback = su_collegamento;
        if (SUCCEEDED(dialogo(&c, nullptr, nullptr, nullptr)))
            return;
    }
    MessageBoxW(nullptr, testo_semplice, L"Error", MB_OK | MB_ICONERROR);
}

// A program started from the Start menu has no standard error: the start-up
// failure line is also shown, the same text, where the user sees it.
void mostra_errore(std::wstring_view testo) {
    MessageBoxW(nullptr, std::wstring(testo).c_str(), L"Error", MB_OK | MB_ICONERROR);
}

struct Caricatore {
    decltype(&GetAvailableCoreWebView2BrowserVersionString) versione = nullptr;
    decltype(&CreateCoreWebView2EnvironmentWithOptions) crea_ambiente = nullptr;
};

// The loader beside the program, by its full path: never one found on a
// search path.
Esito<Caricatore> carica_webview2() {
    std::wstring percorso(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, percorso.data(), 32768);
    percorso.resize(n);
    const auto barra = percorso.find_last_of(L'\\');
    // Without the program's own folder, a bare name would be searched for.
    if (n == 0 || n >= 32768 || barra == std::wstring::npos)
        return fallimento("WebView2Loader.dll: " + com::testo_errore_sistema(GetLastError()));
    percorso = percorso.substr(0, barra + 1) + L"WebView2Loader.dll";
    HMODULE modulo = LoadLibraryExW(percorso.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!modulo)
        return fallimento("WebView2Loader.dll: " + com::testo_errore_sistema(GetLastError()));
    Caricatore c;
    c.versione = reinterpret_cast<decltype(c.versione)>(reinterpret_cast<void*>(
        GetProcAddress(modulo, "GetAvailableCoreWebView2BrowserVersionString")));
    c.crea_ambiente = reinterpret_cast<decltype(c.crea_ambiente)>(reinterpret_cast<void*>(
        GetProcAddress(modulo, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!c.versione || !c.crea_ambiente)
        return fallimento("WebView2Loader.dll: " + com::testo_errore_sistema(GetLastError()));
    return c;
}

// The installed runtime's version; none when there is no runtime.
std::optional<std::wstring> versione_runtime(const Caricatore& c) {
    com::TestoCom versione;
    if (FAILED(c.versione(nullptr, versione.uscita())) || versione.vista().empty())
        return std::nullopt;
    return std::wstring(versione.vista());
}

class ApplicazioneWin final : public Applicazione {
public:
    FinestraWeb* finestra(std::string_view etichetta) override {
        if (principale && principale->hwnd() && principale->etichetta() == etichetta)
            return principale.get();
        return nullptr;
    }
    std::unique_ptr<FinestraWin> principale;
};

// The process ends here: nothing is stopped or cleaned up on the way out,
// the run time's tasks included.
[[noreturn]] void termina(UINT stato) {
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(stato);
}

// Posted messages reach this thread's windows through every message loop
// that runs on it, a dialog's too: one whose parameters Windows only ever
// sends, as pointers, came from another program, and becomes nothing before
// any window sees it.
LRESULT CALLBACK senza_puntatori_postati(int codice, WPARAM w, LPARAM l) {
    if (codice == HC_ACTION)
        if (auto* m = reinterpret_cast<MSG*>(l); solo_inviato(m->message))
            m->message = WM_NULL;
    return CallNextHookEx(nullptr, codice, w, l);
}

// The console's whole run; `detto_all_utente` tells whether a failure
// returned was shown to the user already.
Fallimento esegui_console(const Configurazione& c, SecondaIstanza seconda_istanza_,
                          Smistatore smistatore_, const PassoAvvio& avvio_,
                          bool& detto_all_utente) {
    // The mutex lives as long as the process: Windows releases it at exit.
    const auto mutex = nome_mutex(c.identificativo);
    if (!CreateMutexW(nullptr, FALSE, mutex.c_str()))
        return fallimento(com::testo_errore_sistema(GetLastError()));
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        const auto passaggio =
            passa_a_istanza(c.identificativo, questo_avvio(), programma_corrente());
        if (passaggio.tipo != EsitoPassaggio::estraneo)
            termina(0);
        // Another program holds the hand-over window, and maybe the profile
        // and the bridge's port with the mutex: a second console beside it
        // would share them. The user is told which program it is.
        return fallimento(fmt::format("la finestra di passaggio e' di un altro programma ({})",
                                      passaggio.programma));
    }

    if (!SetWindowsHookExW(WH_GETMESSAGE, senza_puntatori_postati, nullptr, GetCurrentThreadId()))
        return fallimento(com::testo_errore_sistema(GetLastError()));
    ApplicazioneWin applicazione;
    auto seconda = std::move(seconda_istanza_);
    if (!crea_ricevitore(c.identificativo, [&applicazione, seconda](Passaggio p) {
            if (seconda)
                seconda(applicazione, std::move(p.argomenti), std::move(p.cartella));
        }))
        return fallimento(com::testo_errore_sistema(GetLastError()));
    // Gone before the window and the application it answers for: the failure
    // dialog shown after this returns runs a message loop of its own.
    struct Chiusura {
        ~Chiusura() { chiudi_ricevitore(); }
    } chiusura;

    if (const HRESULT e = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(e))
        return fallimento(com::testo_errore_sistema(static_cast<DWORD>(e)));
    auto caricatore = carica_webview2();
    if (!caricatore)
        return caricatore.fallimento();
    const auto versione = versione_runtime(caricatore.valore());
    if (!versione) {
        avvisa_runtime(testo_senza_runtime, testo_senza_runtime_semplice);
        detto_all_utente = true;
        return fallimento("WebView2 Runtime non trovato");
    }
    if (const auto trovata = in_utf8(*versione);
        !versione_motore_sufficiente(trovata, ORVANE_WEBVIEW2_VERSIONE_MINIMA)) {
        avvisa_runtime(testo_runtime_vecchio(*versione, true).c_str(),
                       testo_runtime_vecchio(*versione, false).c_str());
        detto_all_utente = true;
        return fallimento(fmt::format("WebView2 Runtime {} troppo vecchio (serve {} o successivo)",
                                      trovata, ORVANE_WEBVIEW2_VERSIONE_MINIMA));
    }

    std::optional<Fallimento> guasto;
    applicazione.principale = std::make_unique<FinestraWin>(
        c, std::move(smistatore_), [&guasto, &detto_all_utente](Fallimento f, bool detto) {
            if (!guasto) {
                guasto = std::move(f);
                detto_all_utente = detto;
            }
            PostQuitMessage(1);
        });
    if (auto creata = applicazione.principale->crea(caricatore->crea_ambiente); !creata)
        return creata.fallimento();
    if (avvio_)
        (void)avvio_(applicazione); // the step's outcome changes nothing

    MSG messaggio;
    while (GetMessageW(&messaggio, nullptr, 0, 0) > 0) {
        TranslateMessage(&messaggio);
        DispatchMessageW(&messaggio);
    }
    // A console started again right away must not find the engine still
    // holding the profile.
    applicazione.principale->chiudi_motore();
    if (guasto)
        return *guasto;
    termina(0);
}

} // namespace

Fallimento Costruttore::esegui(const Configurazione& c, int, char**) {
    bool detto_all_utente = false;
    auto f = esegui_console(c, std::move(seconda_istanza_), std::move(smistatore_), avvio_,
                            detto_all_utente);
    if (!detto_all_utente)
        mostra_errore(in_utf16(riga_avvio_fallito(f.testo)));
    return f;
}

} // namespace orvane::shell
