#pragma once
// The shell configuration: the program's identity, its one main window, the
// browser arguments, the local page and the console access rule. Fixed when
// the program is built; nothing of it is read at run time.

#include <span>
#include <string_view>

namespace orvane {

struct Colore {
    unsigned char rosso, verde, blu, alfa;
};

struct Finestra {
    std::string_view etichetta;
    std::string_view titolo;
    std::string_view indirizzo; // https://{service host}/console/
    double larghezza, altezza;
    double larghezza_minima, altezza_minima;
    bool ridimensionabile, massimizzabile, minimizzabile, chiudibile;
    bool decorata, visibile, con_focus, tema_scuro;
    Colore sfondo;
    bool profilo_persistente, tasti_zoom, script_attivi;
};

struct RegolaAccesso {
    std::string_view finestra; // label of the only window admitted
    std::string_view schema;   // "https"
    std::string_view host;     // the service host
    // The four native commands and the shell facility operations: the names
    // of the dispatcher's table and of the facility table, read from there.
    std::span<const std::string_view> comandi;
    std::span<const std::string_view> facolta;
};

struct Configurazione {
    std::string_view nome_prodotto;
    std::string_view versione;
    std::string_view identificativo; // reversed maker domain + ".orvane.console"
    std::string_view descrizione_pacchetto;
    std::string_view nome_pacchetto;
    std::string_view autore;
    Finestra finestra;
    std::string_view argomenti_browser;
    std::string_view cartella_pagine; // packed local front end
    RegolaAccesso accesso;
};

const Configurazione& configurazione();

} // namespace orvane
