#pragma once
// The main window on Win32 with its WebView2 view. Everything here runs on
// the UI thread; answers from the commands' workers are posted to it.

#include "shell/core/documenti.hpp"
#include "shell/core/instradamento.hpp"
#include "shell/core/messaggi.hpp"
#include "shell/core/trascinamento.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/com.hpp"
#include "shell/webview2/motore_webview2.hpp"

#include <WebView2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

class FinestraWin final : public FinestraWeb, private Motore, private MotoreWebView2 {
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

    using MotoreWebView2::chiudi_motore;

private:
    void navigazione_iniziata(ICoreWebView2NavigationStartingEventArgs* argomenti);
    void contenuto_caricato(ICoreWebView2ContentLoadingEventArgs* argomenti);
    void navigazione_finita(ICoreWebView2NavigationCompletedEventArgs* argomenti);
    void indirizzo_cambiato(ICoreWebView2SourceChangedEventArgs* argomenti);
    void processo_fallito(ICoreWebView2ProcessFailedEventArgs* argomenti);
    void dalla_pagina(ICoreWebView2WebMessageReceivedEventArgs* argomenti);
    std::string indirizzo_principale() const;
    std::string versione_shell() override;
    Esito<std::string> cartella_base(std::string_view cartella) override;
    Esito<std::string> facolta_finestra(LetturaFinestra lettura,
                                        const LettoreArgomenti& argomenti) override;
    void in_coda_ui(std::function<void()> lavoro) override;
    void invia(std::string_view testo, std::string_view indirizzo) override;

    const Configurazione& configurazione_;
    Instradamento instradamento_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = 0; // the DPI the window was last sized for
    // The last navigation started, and the one whose end ends the page's
    // loading again; none is, right after the page's process failed.
    std::optional<std::uint64_t> ultima_navigazione_;
};

} // namespace orvane::shell
