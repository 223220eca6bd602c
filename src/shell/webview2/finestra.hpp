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
    // Answers and events kept while the top frame leaves the shown document:
    // they reach it if it stays, and nobody if another commits.
    struct Trattenuta {
        Provenienza provenienza;
        std::string documento; // the asking document's token
        std::uint64_t id = 0;
        Esito<std::string> esito;
        std::optional<std::string> evento; // set for an event, with `payload`
        std::string payload;
    };

    void navigazione_iniziata(ICoreWebView2NavigationStartingEventArgs* argomenti);
    void contenuto_caricato(ICoreWebView2ContentLoadingEventArgs* argomenti);
    void navigazione_finita(ICoreWebView2NavigationCompletedEventArgs* argomenti);
    void indirizzo_cambiato(ICoreWebView2SourceChangedEventArgs* argomenti);
    void processo_fallito(ICoreWebView2ProcessFailedEventArgs* argomenti);
    void dalla_pagina(ICoreWebView2WebMessageReceivedEventArgs* argomenti);
    void chiamata(std::string_view documento, Chiamata c);
    Documento& documento() { return instradamento_.documento(); }
    void trascina(ICoreWebView2WebMessageReceivedEventArgs* argomenti, std::string_view documento,
                  MessaggioTrascinamento passo);
    void rispondi(Provenienza provenienza, const std::string& documento, std::uint64_t id,
                  Esito<std::string> esito);
    void trattieni(Trattenuta trattenuta);
    void lascia_trattenute();
    void consegna(std::string_view evento, std::string payload_json);
    std::string indirizzo_principale() const;
    std::string versione_shell() override;
    Esito<std::string> cartella_base(std::string_view cartella) override;
    Esito<std::string> facolta_finestra(LetturaFinestra lettura,
                                        const LettoreArgomenti& argomenti) override;
    void invia_evento(std::string_view evento, std::string payload_json) override;

    const Configurazione& configurazione_;
    Instradamento instradamento_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = 0; // the DPI the window was last sized for
    // The navigation taking the shown document away, while it has not
    // committed: the shown document still calls, its answers wait.
    std::optional<std::uint64_t> in_partenza_;
    // The last navigation started, and the one whose end ends the page's
    // loading again; none is, right after the page's process failed.
    std::optional<std::uint64_t> ultima_navigazione_;
    std::vector<Trattenuta> trattenute_;
    std::size_t peso_trattenute_ = 0; // bytes of what `trattenute_` keeps
    DocumentiVisti visti_;
    Trascinamento trascinamento_; // files over the view, as the page told
};

} // namespace orvane::shell
