#include "shell/webview2/finestra.hpp"

#include "shell/core/accesso.hpp"
#include "shell/core/facolta.hpp"
#include "shell/core/messaggi.hpp"
#include "shell/core/trascinamento.hpp"
#include "shell/webview2/cartelle.hpp"
#include "shell/webview2/finestre_nuove.hpp"
#include "shell/webview2/istanza.hpp"

#include <boost/json/value.hpp>

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvane::shell {

namespace json = boost::json;

namespace {

constexpr wchar_t classe_finestra[] = L"OrvaneConsole";
// The largest web message read, in bytes of UTF-8.
constexpr std::size_t messaggio_massimo = std::size_t{1} << 20;
constexpr DWORD stile = WS_OVERLAPPEDWINDOW;
// Older Windows 10 builds knew the dark title bar by the number before.
constexpr DWORD barra_scura = 20, barra_scura_prima = 19;

LRESULT CALLBACK procedura(HWND h, UINT m, WPARAM w, LPARAM l) {
    // The object is the one this thread handed CreateWindowExW, once: a
    // WM_NCCREATE another program sends later brings a pointer of its own.
    if (m == WM_NCCREATE && !GetWindowLongPtrW(h, GWLP_USERDATA) && !da_fuori()) {
        const auto* creazione = reinterpret_cast<const CREATESTRUCTW*>(l);
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creazione->lpCreateParams));
    }
    auto* finestra = reinterpret_cast<FinestraWin*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (finestra && finestra->hwnd())
        return finestra->messaggio(m, w, l);
    return DefWindowProcW(h, m, w, l);
}

int in_pixel(double logici, UINT dpi) {
    return static_cast<int>(std::lround(logici * dpi / USER_DEFAULT_SCREEN_DPI));
}

// The outer size of a window whose inner (client) size is the given one.
SIZE esterna(double larghezza, double altezza, UINT dpi) {
    RECT r{0, 0, in_pixel(larghezza, dpi), in_pixel(altezza, dpi)};
    AdjustWindowRectExForDpi(&r, stile, FALSE, 0, dpi);
    return {r.right - r.left, r.bottom - r.top};
}

using com::testo_errore;

// The window goes on the primary monitor, centred in its work area.
POINT posizione_centrata(SIZE dimensione, HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    const auto& area = info.rcWork;
    return {area.left + std::max(0L, (area.right - area.left - dimensione.cx) / 2),
            area.top + std::max(0L, (area.bottom - area.top - dimensione.cy) / 2)};
}

// The files a drop brought, as the engine hands them over beside the
// message: paths are never taken from what the page wrote.
std::vector<std::string> file_rilasciati(ICoreWebView2WebMessageReceivedEventArgs* a) {
    std::vector<std::string> percorsi;
    const auto a2 = com::Ptr<ICoreWebView2WebMessageReceivedEventArgs>(a)
                        .come<ICoreWebView2WebMessageReceivedEventArgs2>(
                            IID_ICoreWebView2WebMessageReceivedEventArgs2);
    com::Ptr<ICoreWebView2ObjectCollectionView> oggetti;
    UINT32 quanti = 0;
    if (!a2 || FAILED(a2->get_AdditionalObjects(oggetti.uscita())) || !oggetti ||
        FAILED(oggetti->get_Count(&quanti)))
        return percorsi;
    for (UINT32 i = 0; i < quanti; ++i) {
        com::Ptr<IUnknown> oggetto;
        if (FAILED(oggetti->GetValueAtIndex(i, oggetto.uscita())) || !oggetto)
            continue;
        // Not every object a page can hand over is a file.
        const auto file = oggetto.come<ICoreWebView2File>(IID_ICoreWebView2File);
        com::TestoCom percorso;
        if (file && SUCCEEDED(file->get_Path(percorso.uscita())) && !percorso.vista().empty())
            percorsi.push_back(in_utf8(percorso.vista()));
    }
    return percorsi;
}

} // namespace

FinestraWin::FinestraWin(const Configurazione& c, Smistatore smistatore, Guasto guasto)
    : MotoreWebView2(c, std::move(guasto)), configurazione_(c),
      instradamento_(c, std::move(smistatore), *this) {}

EsitoVuoto FinestraWin::crea(decltype(&CreateCoreWebView2EnvironmentWithOptions) crea_ambiente) {
    const auto& f = configurazione_.finestra;
    const HINSTANCE modulo = GetModuleHandleW(nullptr);
    WNDCLASSEXW classe{};
    classe.cbSize = sizeof classe;
    classe.lpfnWndProc = procedura;
    classe.hInstance = modulo;
    classe.lpszClassName = classe_finestra;
    classe.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    classe.hbrBackground = CreateSolidBrush(RGB(f.sfondo.rosso, f.sfondo.verde, f.sfondo.blu));
    // The icon file's own 16-pixel image for the title bar, its larger ones
    // for the task switcher.
    classe.hIcon =
        static_cast<HICON>(LoadImageW(modulo, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    classe.hIconSm =
        static_cast<HICON>(LoadImageW(modulo, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
    if (!RegisterClassExW(&classe))
        return fallimento(testo_errore(HRESULT_FROM_WIN32(GetLastError())));

    const HMONITOR monitor = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
    UINT dpi = USER_DEFAULT_SCREEN_DPI, dpi_y = USER_DEFAULT_SCREEN_DPI;
    GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi, &dpi_y);
    const SIZE dimensione = esterna(f.larghezza, f.altezza, dpi);
    const POINT angolo = posizione_centrata(dimensione, monitor);
    const auto titolo = in_utf16(f.titolo);
    HWND h = CreateWindowExW(0, classe_finestra, titolo.c_str(), stile, angolo.x, angolo.y,
                             dimensione.cx, dimensione.cy, nullptr, nullptr, modulo, this);
    if (!h)
        return fallimento(testo_errore(HRESULT_FROM_WIN32(GetLastError())));
    hwnd_ = h;
    dpi_ = GetDpiForWindow(hwnd_);

    if (f.tema_scuro) {
        const BOOL scuro = TRUE;
        if (FAILED(DwmSetWindowAttribute(hwnd_, barra_scura, &scuro, sizeof scuro)))
            DwmSetWindowAttribute(hwnd_, barra_scura_prima, &scuro, sizeof scuro);
    }
    if (f.visibile) {
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        UpdateWindow(hwnd_);
    }

    // The persistent profile: in the user's local application data, never
    // beside the program, whose folder may be read-only.
    const auto profilo = cartella_profilo(configurazione_.identificativo);
    if (!profilo)
        return profilo.fallimento();
    Ascolto ascolto{
        .messaggio = [this](auto* a) { dalla_pagina(a); },
        .navigazione_iniziata = [this](auto* a) { navigazione_iniziata(a); },
        .contenuto_caricato = [this](auto* a) { contenuto_caricato(a); },
        .navigazione_finita = [this](auto* a) { navigazione_finita(a); },
        .indirizzo_cambiato = [this](auto* a) { indirizzo_cambiato(a); },
        .processo_fallito = [this](auto* a) { processo_fallito(a); },
    };
    if (const HRESULT esito = avvia(hwnd_, crea_ambiente, profilo.valore(), std::move(ascolto));
        FAILED(esito))
        return fallimento(testo_errore(esito));
    return riuscito();
}

void FinestraWin::navigazione_iniziata(ICoreWebView2NavigationStartingEventArgs* a) {
    UINT64 id = 0;
    a->get_NavigationId(&id);
    ultima_navigazione_ = id;
    instradamento_.navigazione_iniziata(id);
    // The page brought back answered: its navigation could start.
    lascia_recupero();
}

void FinestraWin::contenuto_caricato(ICoreWebView2ContentLoadingEventArgs* a) {
    in_recupero_ = false;
    UINT64 id = 0;
    std::optional<std::uint64_t> navigazione;
    if (SUCCEEDED(a->get_NavigationId(&id)))
        navigazione = id;
    instradamento_.documento_caricato(navigazione, indirizzo_principale());
}

void FinestraWin::navigazione_finita(ICoreWebView2NavigationCompletedEventArgs* a) {
    UINT64 id = 0;
    a->get_NavigationId(&id);
    if (id == ultima_navigazione_)
        in_recupero_ = false;
    // A download, an empty answer, another program's link, a cancelled
    // navigation: nothing committed, and what waited reaches the page shown.
    instradamento_.navigazione_finita(id);
}

void FinestraWin::indirizzo_cambiato(ICoreWebView2SourceChangedEventArgs* a) {
    BOOL nuovo = TRUE;
    // The same document at a new address (a fragment, the history API): a
    // new one is the commit's to record.
    if (SUCCEEDED(a->get_IsNewDocument(&nuovo)) && !nuovo)
        instradamento_.indirizzo_cambiato(indirizzo_principale());
}

void FinestraWin::processo_fallito(ICoreWebView2ProcessFailedEventArgs* a) {
    COREWEBVIEW2_PROCESS_FAILED_KIND tipo{};
    if (FAILED(a->get_ProcessFailedKind(&tipo)))
        return;
    // The engine brings back the other processes (a frame's, the GPU's...)
    // by itself.
    const bool pagina = tipo == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                        tipo == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
    const bool motore = tipo == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    // A hung page is told of every few seconds until it answers again or is
    // gone: once, while the page loads again, is enough.
    const bool ancora =
        tipo == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE && in_recupero_;
    if (fermo_ || ancora || (!pagina && !motore))
        return;
    if (troppi_guasti()) {
        ferma_motore();
        return;
    }
    // Whatever was asked before the failure is answered to nobody: the page
    // that asked is gone. The bridge and an attached disk live in this
    // process and carry on.
    instradamento_.processo_perso();
    // A navigation of the page gone may still end: that is not the end of
    // the page's loading again.
    ultima_navigazione_.reset();
    if (pagina) {
        in_recupero_ = true;
        const auto indirizzo = in_utf16(configurazione_.finestra.indirizzo);
        vista_->Navigate(indirizzo.c_str());
        sorveglia_recupero();
        return;
    }
    programma_ricreazione();
}

std::string FinestraWin::indirizzo_principale() const {
    com::TestoCom indirizzo;
    if (!vista_ || FAILED(vista_->get_Source(indirizzo.uscita())))
        return {};
    return in_utf8(indirizzo.vista());
}

void FinestraWin::dalla_pagina(ICoreWebView2WebMessageReceivedEventArgs* a) {
    // The sending document's address is the engine's word for this message;
    // nothing the page wrote is taken for it. An answer can only reach the
    // document shown now: a message from one that has left it since (a page
    // that posted, then went to the console) is nobody's to answer, and is
    // dropped unread.
    com::TestoCom fonte, testo;
    if (FAILED(a->get_Source(fonte.uscita())))
        return;
    const auto documento = in_utf8(fonte.vista());
    if (documento.empty() || documento != instradamento_.documento().principale.indirizzo)
        return;
    // No call of the interface comes near the bound: whatever does is not
    // read. A UTF-16 unit is at least one byte of UTF-8.
    if (FAILED(a->TryGetWebMessageAsString(testo.uscita())) ||
        testo.vista().size() > messaggio_massimo)
        return;
    const auto messaggio = in_utf8(testo.vista());
    if (messaggio.size() > messaggio_massimo)
        return;
    // Only the top document's messages arrive (frames have no channel
    // here), and WebView2 gives no word on a sandboxed origin for them.
    instradamento_.ricevi({.testo = messaggio,
                           .indirizzo = documento,
                           .origine_opaca = false,
                           .recapito = nullptr,
                           .file_rilasciati = [a] { return file_rilasciati(a); }});
}

void FinestraWin::in_coda_ui(std::function<void()> lavoro) {
    sul_filo_ui(std::move(lavoro));
}

void FinestraWin::invia(std::string_view testo, std::string_view) {
    if (!vista_ || fermo_)
        return;
    vista_->PostWebMessageAsJson(in_utf16(testo).c_str());
}

EsitoVuoto FinestraWin::mostra() {
    ShowWindow(hwnd_, SW_SHOW);
    return riuscito();
}

EsitoVuoto FinestraWin::deminimizza() {
    if (IsIconic(hwnd_))
        ShowWindow(hwnd_, SW_RESTORE);
    return riuscito();
}

EsitoVuoto FinestraWin::dai_focus() {
    // Windows grants the foreground only to the process the user is working
    // with, or to one it allowed (a second start does): otherwise the task
    // bar button flashes instead.
    if (!SetForegroundWindow(hwnd_))
        return fallimento("Windows non ha concesso il primo piano alla finestra");
    if (controllore_)
        controllore_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    else
        SetFocus(hwnd_);
    return riuscito();
}

EsitoVuoto FinestraWin::ricarica() {
    if (!vista_)
        return fallimento("la vista web non e' ancora pronta");
    if (const HRESULT e = vista_->Reload(); FAILED(e))
        return fallimento(testo_errore(e));
    return riuscito();
}

EsitoVuoto FinestraWin::valuta(std::string_view script) {
    if (!vista_)
        return fallimento("la vista web non e' ancora pronta");
    if (const HRESULT e = vista_->ExecuteScript(in_utf16(script).c_str(), nullptr); FAILED(e))
        return fallimento(testo_errore(e));
    return riuscito();
}

LRESULT FinestraWin::messaggio(UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_SIZE:
        adatta_vista();
        return 0;
    case WM_MOVE:
        if (controllore_)
            controllore_->NotifyParentWindowPositionChanged();
        return 0;
    case WM_GETMINMAXINFO: {
        // Windows asks from this thread, while it sizes the window; another
        // program's question is nothing to write into.
        if (da_fuori())
            return 0;
        const auto& f = configurazione_.finestra;
        const SIZE minima = esterna(f.larghezza_minima, f.altezza_minima, GetDpiForWindow(hwnd_));
        reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = {minima.cx, minima.cy};
        return 0;
    }
    case WM_DPICHANGED: {
        const UINT dpi = GetDpiForWindow(hwnd_);
        if (!da_fuori()) {
            const auto* proposta = reinterpret_cast<const RECT*>(l);
            SetWindowPos(hwnd_, nullptr, proposta->left, proposta->top,
                         proposta->right - proposta->left, proposta->bottom - proposta->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        } else if (dpi && dpi_ && dpi != dpi_) {
            // Sent from another thread, its rectangle is no pointer of
            // ours; whether Windows itself ever sends it so is not written
            // down, so the change is not ignored: the window keeps its place
            // and its inner size in logical units, at the DPI Windows now
            // reports for it (none changed: nothing to do).
            RECT esterno{}, interno{};
            GetWindowRect(hwnd_, &esterno);
            GetClientRect(hwnd_, &interno);
            const SIZE nuova =
                esterna(interno.right * double{USER_DEFAULT_SCREEN_DPI} / dpi_,
                        interno.bottom * double{USER_DEFAULT_SCREEN_DPI} / dpi_, dpi);
            SetWindowPos(hwnd_, nullptr, esterno.left, esterno.top, nuova.cx, nuova.cy,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
        if (dpi)
            dpi_ = dpi;
        return 0;
    }
    case WM_TIMER:
        if (w == timer_recupero)
            recupero_scaduto();
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd_, m, w, l);
    }
}

} // namespace orvane::shell
