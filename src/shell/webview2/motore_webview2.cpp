#include "shell/webview2/motore_webview2.hpp"

#include "shell/webview2/finestre_nuove.hpp"
#include "shell/webview2/istanza.hpp"
#include "shell/webview2/pagine.hpp"
#include "shell/webview2/pagine_vista.hpp"

#include <fmt/format.h>

#include <utility>

namespace orvane::shell {

extern const std::string_view script_interfaccia;

namespace {

constexpr wchar_t testo_motore_instabile[] =
    L"The WebView2 Runtime stopped working again and again, and the console has to close.\n\n"
    L"Start the console again. If this keeps happening, repair or reinstall the WebView2 "
    L"Runtime.";
// How long the end of the console waits for the engine's browser process.
constexpr DWORD chiusura_massima_ms = 5'000;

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

} // namespace

MotoreWebView2::MotoreWebView2(const Configurazione& c, Guasto guasto)
    : configurazione_(c), guasto_(std::move(guasto)) {}

HRESULT MotoreWebView2::avvia(HWND finestra, CreaAmbiente crea_ambiente, std::wstring profilo,
                              Ascolto ascolto) {
    finestra_ = finestra;
    crea_ambiente_ = crea_ambiente;
    profilo_ = std::move(profilo);
    ascolto_ = std::move(ascolto);
    return avvia_motore();
}

// The engine's environment, and through it controller and view: at start,
// and again in the same window after the browser process is gone. Each start
// is a view of its own: what is still on its way for an earlier one is not
// heard.
HRESULT MotoreWebView2::avvia_motore() {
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

void MotoreWebView2::fallisci(std::string_view cosa, HRESULT esito) {
    fermo_ = true;
    ++vista_corrente_;
    if (guasto_)
        guasto_(fallimento(fmt::format("{}: {}", cosa, com::testo_errore(esito))), false);
}

// Making the view failed. At start the console cannot run; once it has run,
// the engine failed once more, which counts as any failure of its processes,
// and the view is made again while the limit allows.
void MotoreWebView2::creazione_fallita(std::string_view cosa, HRESULT esito) {
    if (!avviata_) {
        fallisci(cosa, esito);
        return;
    }
    ricrea_dopo_guasto();
}

void MotoreWebView2::ricrea_dopo_guasto() {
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
void MotoreWebView2::programma_ricreazione() {
    const auto prossima = ++vista_corrente_;
    sul_filo_ui([this, prossima] {
        if (prossima == vista_corrente_ && !fermo_)
            ricrea_vista();
    });
}

void MotoreWebView2::ambiente_pronto(HRESULT esito, ICoreWebView2Environment* ambiente) {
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
    if (const HRESULT e = ambiente_->CreateCoreWebView2Controller(finestra_, pronto.get());
        FAILED(e))
        creazione_fallita("vista WebView2 non creata", e);
}

void MotoreWebView2::controllore_pronto(HRESULT esito, ICoreWebView2Controller* controllore) {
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
auto MotoreWebView2::della_vista(F f) {
    return [this, f, vista = vista_corrente_](ICoreWebView2*, ArgomentiEvento* a) {
        if (vista == vista_corrente_ && !fermo_)
            f(a);
        return S_OK;
    };
}

// One of the window's handlers, for the current view's event.
template <class ArgomentiEvento, class Gestore, class F>
void MotoreWebView2::ascolta(
    HRESULT (STDMETHODCALLTYPE ICoreWebView2::*aggiungi)(Gestore*, EventRegistrationToken*),
    const IID& iid, F f) {
    EventRegistrationToken gettone{};
    (vista_.get()->*aggiungi)(
        com::richiamo<Gestore>(iid, della_vista<ArgomentiEvento>(std::move(f))).get(), &gettone);
}

void MotoreWebView2::collega_vista() {
    com::Ptr<ICoreWebView2Settings> impostazioni;
    if (SUCCEEDED(vista_->get_Settings(impostazioni.uscita())) && impostazioni) {
        const auto& f = configurazione_.finestra;
        impostazioni->put_IsScriptEnabled(f.script_attivi);
        impostazioni->put_IsWebMessageEnabled(TRUE);
        impostazioni->put_IsZoomControlEnabled(f.tasti_zoom);
    }
    ascolta<ICoreWebView2WebMessageReceivedEventArgs>(
        &ICoreWebView2::add_WebMessageReceived, IID_ICoreWebView2WebMessageReceivedEventHandler,
        ascolto_.messaggio);
    // A document ends when the next one commits at the address the engine
    // gives; until then it is the one shown, and still calls. A navigation
    // that ends with no new document leaves it as it was.
    ascolta<ICoreWebView2NavigationStartingEventArgs>(
        &ICoreWebView2::add_NavigationStarting, IID_ICoreWebView2NavigationStartingEventHandler,
        ascolto_.navigazione_iniziata);
    ascolta<ICoreWebView2ContentLoadingEventArgs>(&ICoreWebView2::add_ContentLoading,
                                                  IID_ICoreWebView2ContentLoadingEventHandler,
                                                  ascolto_.contenuto_caricato);
    ascolta<ICoreWebView2NavigationCompletedEventArgs>(
        &ICoreWebView2::add_NavigationCompleted, IID_ICoreWebView2NavigationCompletedEventHandler,
        ascolto_.navigazione_finita);
    ascolta<ICoreWebView2SourceChangedEventArgs>(&ICoreWebView2::add_SourceChanged,
                                                 IID_ICoreWebView2SourceChangedEventHandler,
                                                 ascolto_.indirizzo_cambiato);
    ascolta<ICoreWebView2ProcessFailedEventArgs>(&ICoreWebView2::add_ProcessFailed,
                                                 IID_ICoreWebView2ProcessFailedEventHandler,
                                                 ascolto_.processo_fallito);
    EventRegistrationToken gettone{};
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
                servi_pagina_locale(ambiente_.get(), a);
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

bool MotoreWebView2::troppi_guasti() {
    return guasto_di_troppo(guasti_, GetTickCount64());
}

// A page process that stays hung never lets the navigation to the console
// start, and the engine tells of nothing more: past a bound, the whole view
// is made again.
void MotoreWebView2::sorveglia_recupero() {
    inizia_recupero(recupero_, GetTickCount64());
    SetTimer(finestra_, timer_recupero, recupero_massimo_ms, nullptr);
}

void MotoreWebView2::lascia_recupero() {
    annulla_recupero(recupero_);
    KillTimer(finestra_, timer_recupero);
}

// The timer's message proves nothing (another program can post it): only the
// clock says whether the bound has passed.
void MotoreWebView2::recupero_scaduto() {
    KillTimer(finestra_, timer_recupero);
    if (fermo_)
        return;
    const auto verifica = verifica_recupero(recupero_, GetTickCount64());
    if (verifica.attesa)
        SetTimer(finestra_, timer_recupero, static_cast<UINT>(verifica.attesa), nullptr);
    if (!verifica.scaduto)
        return;
    in_recupero_ = false;
    programma_ricreazione();
}

// The engine will not stay up: the console ends, as when it cannot start,
// instead of bringing it back again and again.
void MotoreWebView2::ferma_motore() {
    fermo_ = true;
    ++vista_corrente_;
    sul_filo_ui([this] {
        if (controllore_)
            controllore_->Close();
        MessageBoxW(finestra_, testo_motore_instabile, L"Error", MB_OK | MB_ICONERROR);
        if (guasto_)
            guasto_(fallimento("il motore WebView2 si e' fermato piu' di 3 volte in un minuto"),
                    true);
    });
}

void MotoreWebView2::ricrea_vista() {
    if (controllore_)
        controllore_->Close();
    vista_ = nullptr;
    controllore_ = nullptr;
    ambiente_ = nullptr;
    lascia_recupero();
    if (const HRESULT e = avvia_motore(); FAILED(e))
        creazione_fallita("ambiente WebView2 non creato", e);
}

void MotoreWebView2::chiudi_motore() {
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

void MotoreWebView2::adatta_vista() {
    if (!controllore_)
        return;
    RECT interno{};
    GetClientRect(finestra_, &interno);
    controllore_->put_Bounds(interno);
}

} // namespace orvane::shell
