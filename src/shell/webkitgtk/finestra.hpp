#pragma once
// The main window on GTK 3 with its WebKitGTK view.

#include "shell/accesso.hpp"
#include "shell/core/documenti.hpp"
#include "shell/core/instradamento.hpp"
#include "shell/core/trascinamento.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace orvane::shell {

class FinestraGtk final : public FinestraWeb, private Motore {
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

    // Where the page's calls go, and the top document as the engine last
    // committed it.
    Instradamento& instradamento() { return instradamento_; }
    // The documents that spoke, by the private world's token for each.
    DocumentiVisti& visti() { return visti_; }

private:
    // Files dragged over the view, between GTK's signals.
    struct TrascinamentoGtk {
        bool attivo = false; // files are over the view, their paths maybe still on the way
        bool rilascio = false;
        guint uscita = 0;
        Trascinamento pagina;
    };

    std::string versione_shell() override;
    Esito<std::string> cartella_base(std::string_view cartella) override;
    Esito<std::string> facolta_finestra(LetturaFinestra lettura,
                                        const LettoreArgomenti& argomenti) override;
    void invia_evento(std::string_view evento, std::string payload_json) override;
    // Sends a shell event to the page when it listens for it.
    void consegna(std::string_view evento, std::string payload_json);

    void collega_trascinamento();

    const Configurazione& configurazione_;
    Instradamento instradamento_;
    DocumentiVisti visti_;
    GtkWidget* finestra_ = nullptr;
    WebKitWebView* vista_ = nullptr;
    std::unique_ptr<TrascinamentoGtk> trascinamento_;
};

} // namespace orvane::shell
