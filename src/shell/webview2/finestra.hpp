#pragma once
// The main window on Win32 with its WebView2 view. Everything here runs on
// the UI thread; answers from the commands' workers are posted to it.

#include "shell/core/documenti.hpp"
#include "shell/core/instradamento.hpp"
#include "shell/core/messaggi.hpp"
#include "shell/core/trascinamento.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/com.hpp"

#include <WebView2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

class FinestraWin final : public FinestraWeb, private Motore {
public:
    // `guasto` is told why the web view could not be made, or why the engine
    // was given up, and whether the user was told already; the console then
    // cannot run.
    using Guasto = std::function<void(Fallimento, bool detto_all_utente)>;
    FinestraWin(const Configurazione& configurazione, Smistatore smistatore, Guasto guasto);
    FinestraWin(const FinestraWin&) = delete;
    FinestraWin& operator=(const FinestraWin&) = delete;

    // Creates and shows the window, then starts making the web view with the
    // loader's entry point.
    EsitoVuoto crea(decltype(&CreateCoreWebView2EnvironmentWithOptions) crea_ambiente);

    EsitoVuoto mostra() override;
    EsitoVuoto deminimizza() override;
    EsitoVuoto dai_focus() override;
    EsitoVuoto valuta(std::string_view script) override;
    EsitoVuoto ricarica() override;

    std::string_view etichetta() const { return configurazione_.finestra.etichetta; }
    HWND hwnd() const { return hwnd_; }

    LRESULT messaggio(UINT messaggio, WPARAM w, LPARAM l);

    // Closes the view and waits, a few seconds at most, for the engine's
    // browser process to end: it holds the profile until it has gone.
    void chiudi_motore();

private:
    HRESULT avvia_motore();
    void ambiente_pronto(HRESULT esito, ICoreWebView2Environment* ambiente);
    void controllore_pronto(HRESULT esito, ICoreWebView2Controller* controllore);
    void collega_vista();
    template <class ArgomentiEvento, class F>
    auto della_vista(F f);
    void creazione_fallita(std::string_view cosa, HRESULT esito);
    void ricrea_dopo_guasto();
    void programma_ricreazione();
    void sorveglia_recupero();
    void recupero_scaduto();
    void adatta_vista();
    void navigazione_iniziata(ICoreWebView2NavigationStartingEventArgs* argomenti);
    void contenuto_caricato(ICoreWebView2ContentLoadingEventArgs* argomenti);
    void navigazione_finita(ICoreWebView2NavigationCompletedEventArgs* argomenti);
    void indirizzo_cambiato(ICoreWebView2SourceChangedEventArgs* argomenti);
    void processo_fallito(ICoreWebView2ProcessFailedEventArgs* argomenti);
    bool troppi_guasti();
    void ferma_motore();
    void ricrea_vista();
    void dalla_pagina(ICoreWebView2WebMessageReceivedEventArgs* argomenti);
    void pagina_locale(ICoreWebView2WebResourceRequestedEventArgs* argomenti);
    std::string indirizzo_principale() const;
    std::string versione_shell() override;
    Esito<std::string> cartella_base(std::string_view cartella) override;
    std::optional<Esito<std::string>> facolta_finestra(std::string_view nome,
                                                       const Argomenti& argomenti) override;
    void in_coda_ui(std::function<void()> lavoro) override;
    void invia(std::string_view testo, std::string_view indirizzo) override;
    void fallisci(std::string_view cosa, HRESULT esito);

    const Configurazione& configurazione_;
    Instradamento instradamento_;
    Guasto guasto_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = 0; // the DPI the window was last sized for
    decltype(&CreateCoreWebView2EnvironmentWithOptions) crea_ambiente_ = nullptr;
    std::wstring profilo_;
    com::Ptr<ICoreWebView2Environment> ambiente_;
    com::Ptr<ICoreWebView2Controller> controllore_;
    com::Ptr<ICoreWebView2> vista_;
    // Which view the handlers and completions in flight were made for: each
    // engine start, and each view given up, makes the next one; a handler of
    // any other is not heard.
    std::uint64_t vista_corrente_ = 0;
    bool avviata_ = false; // the console page was asked for once: the start is over
    // The last navigation started, and the one whose end ends the page's
    // loading again; none is, right after the page's process failed.
    std::optional<std::uint64_t> ultima_navigazione_;
    std::deque<ULONGLONG> guasti_; // when the engine's processes last failed
    bool fermo_ = false;           // failed too often, or closing: nothing is brought back
    bool in_recupero_ = false;     // the console page is loading again after a failure
    ULONGLONG recupero_scade_ = 0; // when a page brought back that never started is given up
};

} // namespace orvane::shell
