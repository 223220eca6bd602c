#pragma once
// The main window on GTK 3 with its WebKitGTK view.

#include "shell/accesso.hpp"
#include "shell/core/documenti.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace orvane::shell {

class FinestraGtk final : public FinestraWeb {
public:
    FinestraGtk(GApplication* applicazione, const Configurazione& configurazione,
                Smistatore smistatore);
    ~FinestraGtk() override;
    FinestraGtk(const FinestraGtk&) = delete;
    FinestraGtk& operator=(const FinestraGtk&) = delete;

    EsitoVuoto mostra() override;
    EsitoVuoto deminimizza() override;
    EsitoVuoto dai_focus() override;
    EsitoVuoto valuta(std::string_view script) override;
    EsitoVuoto ricarica() override;

    std::string_view etichetta() const { return configurazione_.finestra.etichetta; }

    // A call from a frame of this window's page, as the private script world
    // of that frame reported it; answers through `risposta` on the main thread.
    void chiamata(std::string indirizzo, bool origine_opaca, std::string nome, Argomenti argomenti,
                  Rispondi risposta);

    // The top document as the engine last committed it.
    const DocumentoPrincipale& documento() const { return documento_.principale; }

private:
    struct TrascinamentoGtk;

    std::optional<Esito<std::string>> facolta(std::string_view nome, const Argomenti& argomenti);
    std::optional<Esito<std::string>> facolta_finestra(std::string_view nome,
                                                       const Argomenti& argomenti);
    // Sends a shell event to the page when it listens for it.
    void consegna(std::string_view evento, std::string payload_json);

    void collega_trascinamento();

    const Configurazione& configurazione_;
    Smistatore smistatore_;
    GtkWidget* finestra_ = nullptr;
    WebKitWebView* vista_ = nullptr;
    Documento documento_;
    std::unique_ptr<TrascinamentoGtk> trascinamento_;
};

} // namespace orvane::shell
