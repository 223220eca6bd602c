#include "shell/webview2/finestra.hpp"

#include "shell/accesso.hpp"
#include "shell/core/facolta.hpp"
#include "shell/core/messaggi.hpp"
#include "shell/core/trascinamento.hpp"
#include "shell/webview2/cartelle.hpp"
#include "shell/webview2/finestre_nuove.hpp"
#include "shell/webview2/istanza.hpp"
#include "shell/webview2/pagine.hpp"

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include <fmt/format.h>

#include <dwmapi.h>
#include <shellscalingapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvane::shell {

extern const std::string_view script_interfaccia;

namespace json = boost::json;

namespace {

constexpr wchar_t classe_finestra[] = L"OrvaneConsole";
constexpr wchar_t testo_motore_instabile[] =
    L"The WebView2 Runtime stopped working again and again, and the console has to close.\n\n"
    L"Start the console again. If this keeps happening, repair or reinstall the WebView2 "
    L"Runtime.";
// A page brought back after its process failed whose navigation has not
// started by then is given up with its whole view.
constexpr UINT recupero_massimo_ms = 10'000;
constexpr UINT_PTR timer_recupero = 1;
// How long the end of the console waits for the engine's browser process.
constexpr DWORD chiusura_massima_ms = 5'000;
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

std::string testo_errore(HRESULT esito) {
    return boost::system::error_code(static_cast<int>(esito), boost::system::system_category())
        .message();
}

// The environment's options: exactly the configured browser arguments, and
// the runtime version the SDK was made for; nothing else is set.
class Opzioni final : public com::Oggetto<ICoreWebView2EnvironmentOptions> {
public:
    explicit Opzioni(std::wstring argomenti)
        : Oggetto(IID_ICoreWebView2EnvironmentOptions), argomenti_(std::move(argomenti)) {}

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override {
        return copia(argomenti_, v);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override {
        argomenti_ = v ? v : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return copia(lingua_, v); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override {
        lingua_ = v ? v : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override {
        return copia(versione_, v);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override {
        versione_ = v ? v : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
        if (!v)
            return E_POINTER;
        *v = accesso_unico_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL v) override {
        accesso_unico_ = v;
        return S_OK;
    }

private:
    static HRESULT copia(const std::wstring& testo, LPWSTR* v) {
        if (!v)
            return E_POINTER;
        *v = com::copia_com(testo);
        return *v ? S_OK : E_OUTOFMEMORY;
    }

    std::wstring argomenti_;
    std::wstring lingua_;
    std::wstring versione_ = ORVANE_WEBVIEW2_VERSIONE_BROWSER;
    BOOL accesso_unico_ = FALSE;
};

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
    : configurazione_(c), instradamento_(c, std::move(smistatore), *this),
      guasto_(std::move(guasto)) {}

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
    crea_ambiente_ = crea_ambiente;
    profilo_ = profilo.valore();
    if (const HRESULT esito = avvia_motore(); FAILED(esito))
        return fallimento(testo_errore(esito));
    return riuscito();
}

// The engine's environment, and through it controller and view: at start,
// and again in the same window after the browser process is gone. Each start
// is a view of its own: what is still on its way for an earlier one is not
// heard.
HRESULT FinestraWin::avvia_motore() {
    const auto vista = ++vista_corrente_;
    auto opzioni = com::Ptr<ICoreWebView2EnvironmentOptions>::adotta(
        new Opzioni(in_utf16(configurazione_.argomenti_browser)));
    auto pronto = com::richiamo<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this, vista](HRESULT esito, ICoreWebView2Environment* ambiente) {
            if (vista == vista_corrente_)
                ambiente_pronto(esito, ambiente);
            return S_OK;
        });
    return crea_ambiente_(nullptr, profilo_.c_str(), opzioni.get(), pronto.get());
}

void FinestraWin::fallisci(std::string_view cosa, HRESULT esito) {
    fermo_ = true;
    ++vista_corrente_;
    if (guasto_)
        guasto_(fallimento(fmt::format("{}: {}", cosa, testo_errore(esito))), false);
}

// Making the view failed. At start the console cannot run; once it has run,
// the engine failed once more, which counts as any failure of its processes,
// and the view is made again while the limit allows.
void FinestraWin::creazione_fallita(std::string_view cosa, HRESULT esito) {
    if (!avviata_) {
        fallisci(cosa, esito);
        return;
    }
    ricrea_dopo_guasto();
}

void FinestraWin::ricrea_dopo_guasto() {
    if (fermo_)
        return;
    if (troppi_guasti()) {
        ferma_motore();
        return;
    }
    programma_ricreazione();
}

// The view given up now: a second report of the same end, or a completion
// still on its way, finds it gone already, so one re-creation runs at a
// time. The view goes with the browser process; it is let go once the engine
// has finished telling of its end.
void FinestraWin::programma_ricreazione() {
    const auto prossima = ++vista_corrente_;
    sul_filo_ui([this, prossima] {
        if (prossima == vista_corrente_ && !fermo_)
            ricrea_vista();
    });
}

void FinestraWin::ambiente_pronto(HRESULT esito, ICoreWebView2Environment* ambiente) {
    if (FAILED(esito) || !ambiente) {
        creazione_fallita("ambiente WebView2 non creato", FAILED(esito) ? esito : E_POINTER);
        return;
    }
    ambiente_ = com::Ptr<ICoreWebView2Environment>(ambiente);
    auto pronto = com::richiamo<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this, vista = vista_corrente_](HRESULT e, ICoreWebView2Controller* controllore) {
            if (vista == vista_corrente_)
                controllore_pronto(e, controllore);
            else if (SUCCEEDED(e) && controllore)
                controllore->Close(); // a view nobody will show
            return S_OK;
        });
    if (const HRESULT e = ambiente_->CreateCoreWebView2Controller(hwnd_, pronto.get()); FAILED(e))
        creazione_fallita("vista WebView2 non creata", e);
}

void FinestraWin::controllore_pronto(HRESULT esito, ICoreWebView2Controller* controllore) {
    if (FAILED(esito) || !controllore) {
        creazione_fallita("vista WebView2 non creata", FAILED(esito) ? esito : E_POINTER);
        return;
    }
    controllore_ = com::Ptr<ICoreWebView2Controller>(controllore);
    const auto& sfondo = configurazione_.finestra.sfondo;
    // The view's own colour until the page paints: no white flash.
    if (auto c2 = controllore_.come<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
        c2->put_DefaultBackgroundColor({sfondo.alfa, sfondo.rosso, sfondo.verde, sfondo.blu});
    if (FAILED(controllore_->get_CoreWebView2(vista_.uscita())) || !vista_) {
        creazione_fallita("vista WebView2 non creata", E_NOINTERFACE);
        return;
    }
    collega_vista();
    adatta_vista();
    controllore_->put_IsVisible(TRUE);
}

// An event handler of the current view: it hears its view's events only.
template <class ArgomentiEvento, class F>
auto FinestraWin::della_vista(F f) {
    return [this, f, vista = vista_corrente_](ICoreWebView2*, ArgomentiEvento* a) {
        if (vista == vista_corrente_ && !fermo_)
            f(a);
        return S_OK;
    };
}

void FinestraWin::collega_vista() {
    com::Ptr<ICoreWebView2Settings> impostazioni;
    if (SUCCEEDED(vista_->get_Settings(impostazioni.uscita())) && impostazioni) {
        const auto& f = configurazione_.finestra;
        impostazioni->put_IsScriptEnabled(f.script_attivi);
        impostazioni->put_IsWebMessageEnabled(TRUE);
        impostazioni->put_IsZoomControlEnabled(f.tasti_zoom);
    }
    EventRegistrationToken gettone{};
    vista_->add_WebMessageReceived(com::richiamo<ICoreWebView2WebMessageReceivedEventHandler>(
                                       IID_ICoreWebView2WebMessageReceivedEventHandler,
                                       della_vista<ICoreWebView2WebMessageReceivedEventArgs>(
                                           [this](auto* a) { dalla_pagina(a); }))
                                       .get(),
                                   &gettone);
    // A document ends when the next one commits at the address the engine
    // gives; until then it is the one shown, and still calls. A navigation
    // that ends with no new document leaves it as it was.
    vista_->add_NavigationStarting(com::richiamo<ICoreWebView2NavigationStartingEventHandler>(
                                       IID_ICoreWebView2NavigationStartingEventHandler,
                                       della_vista<ICoreWebView2NavigationStartingEventArgs>(
                                           [this](auto* a) { navigazione_iniziata(a); }))
                                       .get(),
                                   &gettone);
    vista_->add_ContentLoading(com::richiamo<ICoreWebView2ContentLoadingEventHandler>(
                                   IID_ICoreWebView2ContentLoadingEventHandler,
                                   della_vista<ICoreWebView2ContentLoadingEventArgs>(
                                       [this](auto* a) { contenuto_caricato(a); }))
                                   .get(),
                               &gettone);
    vista_->add_NavigationCompleted(com::richiamo<ICoreWebView2NavigationCompletedEventHandler>(
                                        IID_ICoreWebView2NavigationCompletedEventHandler,
                                        della_vista<ICoreWebView2NavigationCompletedEventArgs>(
                                            [this](auto* a) { navigazione_finita(a); }))
                                        .get(),
                                    &gettone);
    vista_->add_SourceChanged(com::richiamo<ICoreWebView2SourceChangedEventHandler>(
                                  IID_ICoreWebView2SourceChangedEventHandler,
                                  della_vista<ICoreWebView2SourceChangedEventArgs>(
                                      [this](auto* a) { indirizzo_cambiato(a); }))
                                  .get(),
                              &gettone);
    vista_->add_ProcessFailed(com::richiamo<ICoreWebView2ProcessFailedEventHandler>(
                                  IID_ICoreWebView2ProcessFailedEventHandler,
                                  della_vista<ICoreWebView2ProcessFailedEventArgs>(
                                      [this](auto* a) { processo_fallito(a); }))
                                  .get(),
                              &gettone);
    // No popup: a window of the engine's own would show pages the access rule
    // never judges.
    vista_->add_NewWindowRequested(
        com::richiamo<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
                finestra_nuova_chiesta(a);
                return S_OK;
            })
            .get(),
        &gettone);
    // The engine's own error page could let the user go on past a bad
    // certificate, and what loaded then would pass the access rule as the
    // service's page: every such error is cancelled, and no decision kept in
    // the profile from an earlier run stands.
    auto vista14 = vista_.come<ICoreWebView2_14>(IID_ICoreWebView2_14);
    if (!vista14) {
        fallisci("controllo dei certificati non disponibile", E_NOINTERFACE);
        return;
    }
    vista14->add_ServerCertificateErrorDetected(
        com::richiamo<ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
            IID_ICoreWebView2ServerCertificateErrorDetectedEventHandler,
            [](ICoreWebView2*, ICoreWebView2ServerCertificateErrorDetectedEventArgs* a) {
                return a->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
            })
            .get(),
        &gettone);
    const std::wstring filtro = std::wstring(origine_locale) + L"*";
    vista_->AddWebResourceRequestedFilter(filtro.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    vista_->add_WebResourceRequested(
        com::richiamo<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) {
                pagina_locale(a);
                return S_OK;
            })
            .get(),
        &gettone);
    // The interface is in place before the first page: the console opens
    // only once the engine has taken the script, and has forgotten any
    // certificate decision. Both completions belong to this view: a late
    // one, after the view was given up, neither fails the console nor
    // navigates the next view before its own script is in place.
    auto script_pronto =
        com::richiamo<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [this, vista = vista_, numero = vista_corrente_](HRESULT esito, LPCWSTR) {
                if (numero != vista_corrente_ || fermo_)
                    return S_OK;
                if (FAILED(esito)) {
                    creazione_fallita("interfaccia della pagina non installata", esito);
                    return S_OK;
                }
                avviata_ = true;
                const auto indirizzo = in_utf16(configurazione_.finestra.indirizzo);
                vista->Navigate(indirizzo.c_str());
                return S_OK;
            });
    const HRESULT pulite = vista14->ClearServerCertificateErrorActions(
        com::richiamo<ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler>(
            IID_ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler,
            [this, vista = vista_, numero = vista_corrente_, script_pronto](HRESULT esito) {
                if (numero != vista_corrente_ || fermo_)
                    return S_OK;
                if (FAILED(esito)) {
                    creazione_fallita("decisioni sui certificati non azzerate", esito);
                    return S_OK;
                }
                const auto script = in_utf16(script_interfaccia);
                // A call refused at once never completes: nothing else would
                // bring the console page.
                if (const HRESULT e = vista->AddScriptToExecuteOnDocumentCreated(
                        script.c_str(), script_pronto.get());
                    FAILED(e))
                    creazione_fallita("interfaccia della pagina non installata", e);
                return S_OK;
            })
            .get());
    if (FAILED(pulite))
        creazione_fallita("decisioni sui certificati non azzerate", pulite);
}

void FinestraWin::navigazione_iniziata(ICoreWebView2NavigationStartingEventArgs* a) {
    UINT64 id = 0;
    a->get_NavigationId(&id);
    ultima_navigazione_ = id;
    instradamento_.navigazione_iniziata(id);
    // The page brought back answered: its navigation could start.
    recupero_scade_ = 0;
    KillTimer(hwnd_, timer_recupero);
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

// A page process that stays hung never lets the navigation to the console
// start, and the engine tells of nothing more: past a bound, the whole view
// is made again.
void FinestraWin::sorveglia_recupero() {
    recupero_scade_ = GetTickCount64() + recupero_massimo_ms;
    SetTimer(hwnd_, timer_recupero, recupero_massimo_ms, nullptr);
}

// The timer's message proves nothing (another program can post it): only the
// clock says whether the bound has passed.
void FinestraWin::recupero_scaduto() {
    KillTimer(hwnd_, timer_recupero);
    if (!recupero_scade_ || fermo_)
        return;
    const ULONGLONG ora = GetTickCount64();
    if (ora < recupero_scade_) {
        SetTimer(hwnd_, timer_recupero, static_cast<UINT>(recupero_scade_ - ora), nullptr);
        return;
    }
    recupero_scade_ = 0;
    in_recupero_ = false;
    programma_ricreazione();
}

bool FinestraWin::troppi_guasti() {
    constexpr ULONGLONG minuto = 60'000;
    constexpr std::size_t tollerati = 3;
    const ULONGLONG ora = GetTickCount64();
    while (!guasti_.empty() && ora - guasti_.front() > minuto)
        guasti_.pop_front();
    guasti_.push_back(ora);
    return guasti_.size() > tollerati;
}

// The engine will not stay up: the console ends, as when it cannot start,
// instead of bringing it back again and again.
void FinestraWin::ferma_motore() {
    fermo_ = true;
    ++vista_corrente_;
    sul_filo_ui([this] {
        if (controllore_)
            controllore_->Close();
        MessageBoxW(hwnd_, testo_motore_instabile, L"Error", MB_OK | MB_ICONERROR);
        if (guasto_)
            guasto_(fallimento("il motore WebView2 si e' fermato piu' di 3 volte in un minuto"),
                    true);
    });
}

void FinestraWin::ricrea_vista() {
    if (controllore_)
        controllore_->Close();
    vista_ = nullptr;
    controllore_ = nullptr;
    ambiente_ = nullptr;
    recupero_scade_ = 0;
    KillTimer(hwnd_, timer_recupero);
    if (const HRESULT e = avvia_motore(); FAILED(e))
        creazione_fallita("ambiente WebView2 non creato", e);
}

void FinestraWin::chiudi_motore() {
    fermo_ = true;
    ++vista_corrente_;
    HANDLE browser = nullptr;
    UINT32 processo = 0;
    if (vista_ && SUCCEEDED(vista_->get_BrowserProcessId(&processo)) && processo)
        browser = OpenProcess(SYNCHRONIZE, FALSE, processo);
    if (controllore_)
        controllore_->Close();
    vista_ = nullptr;
    controllore_ = nullptr;
    ambiente_ = nullptr;
    if (!browser)
        return;
    // The engine may need this thread's messages to finish; nothing of the
    // console runs on them any more (every handler hears `fermo_`).
    const ULONGLONG fine = GetTickCount64() + chiusura_massima_ms;
    for (ULONGLONG ora = GetTickCount64(); ora < fine; ora = GetTickCount64()) {
        const DWORD r = MsgWaitForMultipleObjects(1, &browser, FALSE,
                                                  static_cast<DWORD>(fine - ora), QS_ALLINPUT);
        if (r != WAIT_OBJECT_0 + 1)
            break;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            if (m.message != WM_QUIT)
                DispatchMessageW(&m);
    }
    CloseHandle(browser);
}

void FinestraWin::adatta_vista() {
    if (!controllore_)
        return;
    RECT interno{};
    GetClientRect(hwnd_, &interno);
    controllore_->put_Bounds(interno);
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

void FinestraWin::pagina_locale(ICoreWebView2WebResourceRequestedEventArgs* a) {
    com::Ptr<ICoreWebView2WebResourceRequest> richiesta;
    com::TestoCom uri;
    if (FAILED(a->get_Request(richiesta.uscita())) || !richiesta ||
        FAILED(richiesta->get_Uri(uri.uscita())) || !ambiente_)
        return;
    auto resto = uri.vista();
    if (!resto.starts_with(origine_locale))
        return;
    resto.remove_prefix(origine_locale.size());
    resto = resto.substr(0, resto.find_first_of(L"?#"));
    std::string percorso = "/";
    percorso += in_utf8(resto);
    const auto pagina = shell::pagina_locale(percorso);
    com::Ptr<IStream> corpo;
    if (pagina)
        corpo = com::Ptr<IStream>::adotta(SHCreateMemStream(
            reinterpret_cast<const BYTE*>(pagina->data()), static_cast<UINT>(pagina->size())));
    com::Ptr<ICoreWebView2WebResourceResponse> risposta;
    const bool html = resto.ends_with(L".html");
    ambiente_->CreateWebResourceResponse(
        corpo.get(), pagina ? 200 : 404, pagina ? L"OK" : L"Not Found",
        html ? L"Content-Type: text/html; charset=utf-8" : L"", risposta.uscita());
    if (risposta)
        a->put_Response(risposta.get());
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
