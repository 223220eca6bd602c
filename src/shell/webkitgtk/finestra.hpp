#pragma once
// The main window on GTK 3 with its WebKitGTK view.

#include "shell/core/accesso.hpp"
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

private:
    // Files dragged over the view, between GTK's signals.
    struct TrascinamentoGtk {
        bool attivo = false; // files are over the view, their paths maybe still on the way
        bool rilascio = false;
        guint uscita = 0;
    };

    std::string versione_shell() override;
    Esito<std::string> cartella_base(std::string_view cartella) override;
    Esito<std::string> facolta_finestra(LetturaFinestra lettura,
                                        const LettoreArgomenti& argomenti) override;
    void in_coda_ui(std::function<void()> lavoro) override;
    void invia(std::string_view testo, std::string_view indirizzo) override;

    void collega_trascinamento();

    const Configurazione& configurazione_;
    Instradamento instradamento_;
    GtkWidget* finestra_ = nullptr;
    WebKitWebView* vista_ = nullptr;
    std::unique_ptr<TrascinamentoGtk> trascinamento_;
};

} // namespace orvane::shell
