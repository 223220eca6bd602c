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
    // `guasto` is told why the web view could not be made; the console then
    // cannot run.
    FinestraWin(const Configurazione& configurazione, Smistatore smistatore,
                std::function<void(Fallimento)> guasto);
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

private:
    // Answers kept while the top frame leaves the shown document: they reach
    // it if it stays, and nobody if another commits.
    struct Trattenuta {
        Provenienza provenienza;
        std::uint64_t id = 0;
        Esito<std::string> esito;
    };

    HRESULT avvia_motore();
    HRESULT ambiente_pronto(HRESULT esito, ICoreWebView2Environment* ambiente);
    HRESULT controllore_pronto(HRESULT esito, ICoreWebView2Controller* controllore);
    void collega_vista();
    void adatta_vista();
    void navigazione_iniziata(ICoreWebView2NavigationStartingEventArgs* argomenti);
    void contenuto_caricato();
    void navigazione_finita(ICoreWebView2NavigationCompletedEventArgs* argomenti);
    void indirizzo_cambiato(ICoreWebView2SourceChangedEventArgs* argomenti);
    void processo_fallito(ICoreWebView2ProcessFailedEventArgs* argomenti);
    bool troppi_guasti();
    void ferma_motore();
    void ricrea_vista();
    void dalla_pagina(ICoreWebView2WebMessageReceivedEventArgs* argomenti);
    void chiamata(std::string_view documento, std::string_view messaggio);
    Documento& documento() { return instradamento_.documento(); }
    const Documento& mostrato() const {
        return lasciato_ ? *lasciato_ : instradamento_.documento();
    }
    void trascina(ICoreWebView2WebMessageReceivedEventArgs* argomenti, std::string_view documento,
                  MessaggioTrascinamento passo);
    void rispondi(Provenienza provenienza, std::uint64_t id, Esito<std::string> esito);
    void consegna(std::string_view evento, std::string payload_json);
    void pagina_locale(ICoreWebView2WebResourceRequestedEventArgs* argomenti);
    std::string indirizzo_principale() const;
    std::string versione_shell() override;
    Esito<std::string> cartella_base(std::string_view cartella) override;
    std::optional<Esito<std::string>> facolta_finestra(std::string_view nome,
                                                       const Argomenti& argomenti) override;
    void invia_evento(std::string_view evento, std::string payload_json) override;
    void fallisci(std::string_view cosa, HRESULT esito);

    const Configurazione& configurazione_;
    Instradamento instradamento_;
    std::function<void(Fallimento)> guasto_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = 0; // the DPI the window was last sized for
    decltype(&CreateCoreWebView2EnvironmentWithOptions) crea_ambiente_ = nullptr;
    std::wstring profilo_;
    com::Ptr<ICoreWebView2Environment> ambiente_;
    com::Ptr<ICoreWebView2Controller> controllore_;
    com::Ptr<ICoreWebView2> vista_;
    // The document still shown while the top frame is leaving it (the
    // router's record is then empty), and the navigation that is taking it away.
    std::optional<Documento> lasciato_;
    std::uint64_t navigazione_ = 0;
    std::vector<Trattenuta> trattenute_;
    std::deque<ULONGLONG> guasti_; // when the engine's processes last failed
    bool fermo_ = false;           // failed too often: nothing is brought back
    bool in_recupero_ = false;     // the console page is loading again after a failure
    Trascinamento trascinamento_;  // files over the view, as the page told
};

} // namespace orvane::shell
