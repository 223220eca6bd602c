/*
 * Pairs each admitted facility name with the part of the shell that answers it, in one table fixed
 * at compile time, and serves that table in two shapes. nomi_facolta gives the names alone, and
 * servizio_facolta looks up the part for one name. The list of names is derived from the table, so
 * the two answers cannot drift apart when a row is added or removed. Nothing changes at run time,
 * so neither function needs a call made before it.
 */
#include "shell/facolta_ammesse.hpp"

#include <algorithm>
#include <array>

namespace orvane::shell {

namespace {

// One row of the table. The name is a view of a string literal, which lives as long as the
// program, so it can be handed out without a copy.
struct Facolta {
    std::string_view nome;
    // Servizio::nessuno still leaves the name admitted: "menu.nuovo" is among the names given to
    // the access rule although no part answers it.
    Servizio servizio;
};

// Only these names pass the access rule.
constexpr std::array facolta_ammesse{
    // application
    Facolta{"app.nome", Servizio::applicazione},
    Facolta{"app.versione", Servizio::applicazione},
    Facolta{"app.identificativo", Servizio::applicazione},
    Facolta{"app.tipo_pacchetto", Servizio::applicazione},
    Facolta{"app.versione_shell", Servizio::applicazione},
    Facolta{"app.piu_finestre", Servizio::applicazione},
    Facolta{"app.ascolta", Servizio::eventi},
    Facolta{"app.smetti", Servizio::eventi},
    // events
    Facolta{"eventi.emetti", Servizio::eventi},
    Facolta{"eventi.emetti_a", Servizio::eventi},
    Facolta{"eventi.ascolta", Servizio::eventi},
    Facolta{"eventi.smetti", Servizio::eventi},
    // images
    Facolta{"immagini.da_byte", Servizio::nessuno},
    Facolta{"immagini.da_file", Servizio::nessuno},
    Facolta{"immagini.da_rgba", Servizio::nessuno},
    Facolta{"immagini.rgba", Servizio::nessuno},
    Facolta{"immagini.dimensione", Servizio::nessuno},
    // menus
    Facolta{"menu.nuovo", Servizio::nessuno},
    Facolta{"menu.predefinito", Servizio::nessuno},
    Facolta{"menu.aggiungi", Servizio::nessuno},
    Facolta{"menu.anteponi", Servizio::nessuno},
    Facolta{"menu.inserisci", Servizio::nessuno},
    Facolta{"menu.rimuovi", Servizio::nessuno},
    Facolta{"menu.rimuovi_in", Servizio::nessuno},
    Facolta{"menu.voci", Servizio::nessuno},
    Facolta{"menu.voce", Servizio::nessuno},
    Facolta{"menu.apri_a_comparsa", Servizio::nessuno},
    Facolta{"menu.testo", Servizio::nessuno},
    Facolta{"menu.imposta_testo", Servizio::nessuno},
    Facolta{"menu.abilitata", Servizio::nessuno},
    Facolta{"menu.imposta_abilitata", Servizio::nessuno},
    Facolta{"menu.spuntata", Servizio::nessuno},
    Facolta{"menu.imposta_spuntata", Servizio::nessuno},
    Facolta{"menu.imposta_acceleratore", Servizio::nessuno},
    Facolta{"menu.imposta_icona", Servizio::nessuno},
    Facolta{"menu.come_menu_app", Servizio::nessuno},
    Facolta{"menu.come_menu_finestra", Servizio::nessuno},
    Facolta{"menu.come_menu_aiuto", Servizio::nessuno},
    Facolta{"menu.come_menu_finestre", Servizio::nessuno},
    // paths
    Facolta{"percorsi.cartella_base", Servizio::cartelle},
    Facolta{"percorsi.risolvi", Servizio::applicazione},
    Facolta{"percorsi.normalizza", Servizio::applicazione},
    Facolta{"percorsi.unisci", Servizio::applicazione},
    Facolta{"percorsi.cartella", Servizio::applicazione},
    Facolta{"percorsi.estensione", Servizio::applicazione},
    Facolta{"percorsi.nome_base", Servizio::applicazione},
    Facolta{"percorsi.assoluto", Servizio::applicazione},
    // resources
    Facolta{"risorse.chiudi", Servizio::nessuno},
    // tray
    Facolta{"vassoio.nuovo", Servizio::nessuno},
    Facolta{"vassoio.prendi", Servizio::nessuno},
    Facolta{"vassoio.rimuovi", Servizio::nessuno},
    Facolta{"vassoio.imposta_icona", Servizio::nessuno},
    Facolta{"vassoio.icona_modello", Servizio::nessuno},
    Facolta{"vassoio.imposta_menu", Servizio::nessuno},
    Facolta{"vassoio.imposta_suggerimento", Servizio::nessuno},
    Facolta{"vassoio.imposta_titolo", Servizio::nessuno},
    Facolta{"vassoio.imposta_visibile", Servizio::nessuno},
    Facolta{"vassoio.menu_clic_sinistro", Servizio::nessuno},
    Facolta{"vassoio.cartella_temporanea", Servizio::nessuno},
    // web views
    Facolta{"viste.elenco", Servizio::finestra},
    Facolta{"viste.posizione", Servizio::finestra},
    Facolta{"viste.dimensione", Servizio::finestra},
    Facolta{"viste.strumenti_sviluppo", Servizio::finestra},
    // windows: reads, and the one change granted (the title bar's double click)
    Facolta{"finestre.elenco", Servizio::finestra},
    Facolta{"finestre.fattore_scala", Servizio::finestra},
    Facolta{"finestre.posizione_interna", Servizio::finestra},
    Facolta{"finestre.posizione_esterna", Servizio::finestra},
    Facolta{"finestre.dimensione_interna", Servizio::finestra},
    Facolta{"finestre.dimensione_esterna", Servizio::finestra},
    Facolta{"finestre.titolo", Servizio::finestra},
    Facolta{"finestre.tema", Servizio::finestra},
    Facolta{"finestre.posizione_cursore", Servizio::finestra},
    Facolta{"finestre.monitor_corrente", Servizio::finestra},
    Facolta{"finestre.monitor_principale", Servizio::finestra},
    Facolta{"finestre.monitor_disponibili", Servizio::finestra},
    Facolta{"finestre.monitor_in_punto", Servizio::finestra},
    Facolta{"finestre.visibile", Servizio::finestra},
    Facolta{"finestre.con_focus", Servizio::finestra},
    Facolta{"finestre.abilitata", Servizio::finestra},
    Facolta{"finestre.decorata", Servizio::finestra},
    Facolta{"finestre.ridimensionabile", Servizio::finestra},
    Facolta{"finestre.massimizzabile", Servizio::finestra},
    Facolta{"finestre.minimizzabile", Servizio::finestra},
    Facolta{"finestre.chiudibile", Servizio::finestra},
    Facolta{"finestre.massimizzata", Servizio::finestra},
    Facolta{"finestre.minimizzata", Servizio::finestra},
    Facolta{"finestre.schermo_intero", Servizio::finestra},
    Facolta{"finestre.sempre_in_primo_piano", Servizio::finestra},
    Facolta{"finestre.nome_attivita", Servizio::finestra},
    Facolta{"finestre.nome_scena", Servizio::finestra},
    Facolta{"finestre.alterna_massimizza", Servizio::finestra},
};

// The table's names copied into an array of their own, since a span of string_view needs them side
// by side and the rows hold a Servizio between one name and the next. Length and order follow the
// table: entry 0 is "app.nome", as in row 0. A new row therefore needs no second edit here.
constexpr auto nomi = [] {
    std::array<std::string_view, facolta_ammesse.size()> elenco;
    for (std::size_t i = 0; i < facolta_ammesse.size(); ++i)
        elenco[i] = facolta_ammesse[i].nome;
    return elenco;
}();

} // namespace

// The span looks into a constant that lasts for the whole run, so a caller may keep it, or the
// views in it, without copying.
std::span<const std::string_view> nomi_facolta() {
    return nomi;
}

// Compares whole names, case included, from the top of the table down. The prefix does not decide
// the part: "app.ascolta" goes to eventi while "app.nome" goes to applicazione, and
// "percorsi.cartella_base" goes to cartelle while "percorsi.risolvi" goes to applicazione. Names
// must stay unique: of two rows with the same name only the first would be found here, while the
// list of names would carry both.
Servizio servizio_facolta(std::string_view nome) {
    const auto voce = std::ranges::find(facolta_ammesse, nome, &Facolta::nome);
    // The same answer covers a name that is not in the table and one listed with
    // Servizio::nessuno, so this result cannot tell whether a name is admitted; that is what
    // nomi_facolta is for.
    return voce == facolta_ammesse.end() ? Servizio::nessuno : voce->servizio;
}

} // namespace orvane::shell
