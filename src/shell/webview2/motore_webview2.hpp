#pragma once
// The WebView2 engine behind the main window: its environment, controller and
// view, made at start and again in the same window after the browser process
// is gone, and given up when it will not stay up. The window is made of it:
// it hands the engine its handlers, reads the view, and tells it of the
// failures it hears. Everything here runs on the UI thread.

#include "comune/esito.hpp"
#include "shell/core/configurazione.hpp"
#include "shell/core/guasti_motore.hpp"
#include "shell/webview2/com.hpp"

#include <WebView2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::shell {

class MotoreWebView2 {
public:
    using CreaAmbiente = decltype(&CreateCoreWebView2EnvironmentWithOptions);
    using Guasto = std::function<void(Fallimento, bool detto_all_utente)>;
    // What the window hears of the view it shows: each view's handlers hear
    // that view only, and none once the engine has stopped.
    struct Ascolto {
        std::function<void(ICoreWebView2WebMessageReceivedEventArgs*)> messaggio;
        std::function<void(ICoreWebView2NavigationStartingEventArgs*)> navigazione_iniziata;
        std::function<void(ICoreWebView2ContentLoadingEventArgs*)> contenuto_caricato;
        std::function<void(ICoreWebView2NavigationCompletedEventArgs*)> navigazione_finita;
        std::function<void(ICoreWebView2SourceChangedEventArgs*)> indirizzo_cambiato;
        std::function<void(ICoreWebView2ProcessFailedEventArgs*)> processo_fallito;
    };

    MotoreWebView2(const MotoreWebView2&) = delete;
    MotoreWebView2& operator=(const MotoreWebView2&) = delete;

    // Closes the view and waits, a few seconds at most, for the engine's
    // browser process to end: it holds the profile until it has gone.
    void chiudi_motore();

protected:
    // The timer of a page brought back, on the window: its message (anyone
    // can post one) only makes the engine read the clock.
    static constexpr UINT_PTR timer_recupero = 1;

    // `guasto` is told why the web view could not be made, or why the engine
    // was given up.
    MotoreWebView2(const Configurazione& configurazione, Guasto guasto);
    ~MotoreWebView2() = default;

    // Starts making the engine in `finestra`, with the profile at `profilo`.
    HRESULT avvia(HWND finestra, CreaAmbiente crea_ambiente, std::wstring profilo, Ascolto ascolto);
    // The view fills the window's inner area.
    void adatta_vista();

    // Counts a failure of the engine's processes; true when it is one too
    // many, and the engine is to be given up.
    bool troppi_guasti();
    // The engine will not stay up: the console ends.
    void ferma_motore();
    // The whole view is made again, once the engine has finished telling of
    // the old one's end.
    void programma_ricreazione();
    // The page's process ended or hung, and the console page is asked for
    // again: should its navigation never start, the whole view is made anew.
    void sorveglia_recupero();
    // Nothing brought back is watched any more: its navigation started, or
    // its view is gone.
    void lascia_recupero();
    // The timer's message.
    void recupero_scaduto();

    // The engine's parts, for the window to use; only the engine replaces
    // them, and none is there while a view is being made.
    com::Ptr<ICoreWebView2Environment> ambiente_;
    com::Ptr<ICoreWebView2Controller> controllore_;
    com::Ptr<ICoreWebView2> vista_;
    bool fermo_ = false; // failed too often, or closing: nothing is brought back
    // The console page is loading again after a failure: the window follows
    // its loading, the engine ends it when it gives the page up.
    bool in_recupero_ = false;

private:
    HRESULT avvia_motore();
    void ambiente_pronto(HRESULT esito, ICoreWebView2Environment* ambiente);
    void controllore_pronto(HRESULT esito, ICoreWebView2Controller* controllore);
    void collega_vista();
    template <class ArgomentiEvento, class F>
    auto della_vista(F f);
    template <class ArgomentiEvento, class Gestore, class F>
    void ascolta(HRESULT (STDMETHODCALLTYPE ICoreWebView2::*aggiungi)(Gestore*,
                                                                      EventRegistrationToken*),
                 const IID& iid, F f);
    void creazione_fallita(std::string_view cosa, HRESULT esito);
    void ricrea_dopo_guasto();
    void ricrea_vista();
    void fallisci(std::string_view cosa, HRESULT esito);

    const Configurazione& configurazione_;
    Guasto guasto_;
    HWND finestra_ = nullptr;
    CreaAmbiente crea_ambiente_ = nullptr;
    std::wstring profilo_;
    Ascolto ascolto_;
    // Which view the handlers and completions in flight were made for: each
    // engine start, and each view given up, makes the next one; a handler of
    // any other is not heard.
    std::uint64_t vista_corrente_ = 0;
    bool avviata_ = false; // the console page was asked for once: the start is over
    GuastiMotore guasti_;  // when the engine's processes last failed
    Recupero recupero_;    // a page brought back that never started is given up
};

} // namespace orvane::shell
