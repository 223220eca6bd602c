/*
 * Holds one compile-time table that pairs each call name the page may use with its handler. Both
 * the list given to the access rule and the lookup of a handler come from that table, so a row
 * added or removed changes the two together. The checks after it stop the build on a repeated
 * name, or on a window read without exactly one row. A new window read therefore needs its value
 * in `LetturaFinestra` and a row made by `lettura<...>`.
 */
#include "shell/core/facolta_ammesse.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace orvane::shell {

namespace {

// One row of the table. A row that is no window read gives only name and handler, and `lettura`
// stays empty; the names are views of literals, which live as long as the program.
struct Facolta {
    std::string_view nome;
    // Null for a name that is admitted but not implemented.
    Gestore gestore;
    // The window read the row answers, if it is one: named apart, because
    // handlers cannot be compared while the table is checked (a sanitized
    // build gives functions no constant address).
    std::optional<LetturaFinestra> lettura = std::nullopt;
};

// Makes the handler and the mark from one template argument, so that they cannot disagree. A read
// written by hand as a plain `Facolta` with `leggi<...>` would leave the mark empty, and the check
// on reads would count no row for it.
template <LetturaFinestra l>
constexpr Facolta lettura(std::string_view nome) {
    return {nome, leggi<l>, l};
}

// Admitted by the rule, not implemented: the call goes on to the dispatcher,
// which knows no such name, and the page hears "not found".
constexpr Gestore non_implementata = nullptr;

using L = LetturaFinestra;

// Only these names pass the access rule.
constexpr std::array facolta_ammesse{
    // application
    Facolta{"app.nome", dalla_configurazione<&Configurazione::nome_prodotto>},
    Facolta{"app.versione", dalla_configurazione<&Configurazione::versione>},
    Facolta{"app.identificativo", dalla_configurazione<&Configurazione::identificativo>},
    Facolta{"app.tipo_pacchetto", tipo_pacchetto},
    Facolta{"app.versione_shell", versione_shell},
    Facolta{"app.piu_finestre", piu_finestre},
    Facolta{"app.ascolta", ascolta_app},
    Facolta{"app.smetti", smetti_app},
    // events
    Facolta{"eventi.emetti", emetti},
    Facolta{"eventi.emetti_a", emetti_a},
    Facolta{"eventi.ascolta", ascolta_evento},
    Facolta{"eventi.smetti", smetti_evento},
    // images
    Facolta{"immagini.da_byte", non_implementata},
    Facolta{"immagini.da_file", non_implementata},
    Facolta{"immagini.da_rgba", non_implementata},
    Facolta{"immagini.rgba", non_implementata},
    Facolta{"immagini.dimensione", non_implementata},
    // menus
    Facolta{"menu.nuovo", non_implementata},
    Facolta{"menu.predefinito", non_implementata},
    Facolta{"menu.aggiungi", non_implementata},
    Facolta{"menu.anteponi", non_implementata},
    Facolta{"menu.inserisci", non_implementata},
    Facolta{"menu.rimuovi", non_implementata},
    Facolta{"menu.rimuovi_in", non_implementata},
    Facolta{"menu.voci", non_implementata},
    Facolta{"menu.voce", non_implementata},
    Facolta{"menu.apri_a_comparsa", non_implementata},
    Facolta{"menu.testo", non_implementata},
    Facolta{"menu.imposta_testo", non_implementata},
    Facolta{"menu.abilitata", non_implementata},
    Facolta{"menu.imposta_abilitata", non_implementata},
    Facolta{"menu.spuntata", non_implementata},
    Facolta{"menu.imposta_spuntata", non_implementata},
    Facolta{"menu.imposta_acceleratore", non_implementata},
    Facolta{"menu.imposta_icona", non_implementata},
    Facolta{"menu.come_menu_app", non_implementata},
    Facolta{"menu.come_menu_finestra", non_implementata},
    Facolta{"menu.come_menu_aiuto", non_implementata},
    Facolta{"menu.come_menu_finestre", non_implementata},
    // paths
    Facolta{"percorsi.cartella_base", cartella_base},
    Facolta{"percorsi.risolvi", risolvi},
    Facolta{"percorsi.normalizza", normalizza},
    Facolta{"percorsi.unisci", unisci},
    Facolta{"percorsi.cartella", cartella},
    Facolta{"percorsi.estensione", estensione},
    Facolta{"percorsi.nome_base", nome_base},
    Facolta{"percorsi.assoluto", assoluto},
    // resources
    Facolta{"risorse.chiudi", non_implementata},
    // tray
    Facolta{"vassoio.nuovo", non_implementata},
    Facolta{"vassoio.prendi", non_implementata},
    Facolta{"vassoio.rimuovi", non_implementata},
    Facolta{"vassoio.imposta_icona", non_implementata},
    Facolta{"vassoio.icona_modello", non_implementata},
    Facolta{"vassoio.imposta_menu", non_implementata},
    Facolta{"vassoio.imposta_suggerimento", non_implementata},
    Facolta{"vassoio.imposta_titolo", non_implementata},
    Facolta{"vassoio.imposta_visibile", non_implementata},
    Facolta{"vassoio.menu_clic_sinistro", non_implementata},
    Facolta{"vassoio.cartella_temporanea", non_implementata},
    // web views
    Facolta{"viste.elenco", elenco_viste},
    lettura<L::posizione_vista>("viste.posizione"),
    lettura<L::dimensione_vista>("viste.dimensione"),
    lettura<L::strumenti_sviluppo>("viste.strumenti_sviluppo"),
    // windows: reads, and the one change granted (the title bar's double click)
    Facolta{"finestre.elenco", elenco_finestre},
    lettura<L::fattore_scala>("finestre.fattore_scala"),
    lettura<L::posizione_interna>("finestre.posizione_interna"),
    lettura<L::posizione_esterna>("finestre.posizione_esterna"),
    lettura<L::dimensione_interna>("finestre.dimensione_interna"),
    lettura<L::dimensione_esterna>("finestre.dimensione_esterna"),
    lettura<L::titolo>("finestre.titolo"),
    lettura<L::tema>("finestre.tema"),
    lettura<L::posizione_cursore>("finestre.posizione_cursore"),
    lettura<L::monitor_corrente>("finestre.monitor_corrente"),
    lettura<L::monitor_principale>("finestre.monitor_principale"),
    lettura<L::monitor_disponibili>("finestre.monitor_disponibili"),
    lettura<L::monitor_in_punto>("finestre.monitor_in_punto"),
    lettura<L::visibile>("finestre.visibile"),
    lettura<L::con_focus>("finestre.con_focus"),
    lettura<L::abilitata>("finestre.abilitata"),
    lettura<L::decorata>("finestre.decorata"),
    lettura<L::ridimensionabile>("finestre.ridimensionabile"),
    lettura<L::massimizzabile>("finestre.massimizzabile"),
    lettura<L::minimizzabile>("finestre.minimizzabile"),
    lettura<L::chiudibile>("finestre.chiudibile"),
    lettura<L::massimizzata>("finestre.massimizzata"),
    lettura<L::minimizzata>("finestre.minimizzata"),
    lettura<L::schermo_intero>("finestre.schermo_intero"),
    lettura<L::sempre_in_primo_piano>("finestre.sempre_in_primo_piano"),
    Facolta{"finestre.nome_attivita", solo_mobile},
    Facolta{"finestre.nome_scena", solo_mobile},
    lettura<L::alterna_massimizza>("finestre.alterna_massimizza"),
};

// A name twice would make the second row dead, whatever it says.
static_assert([] {
    // Starting `j` after `i` compares each pair once and no row with itself. The lookup in
    // `gestore_facolta` stops at the first match, which is why a second row of the same name could
    // not be reached. The work is done by the compiler and costs nothing at run time.
    for (std::size_t i = 0; i < facolta_ammesse.size(); ++i)
        for (std::size_t j = i + 1; j < facolta_ammesse.size(); ++j)
            if (facolta_ammesse[i].nome == facolta_ammesse[j].nome)
                return false;
    return true;
}());

// Each window read under exactly one name: one left out is code the page
// never reaches, one twice a name answered by another's read.
static_assert([] {
    // Walks the enumeration by number, from 0 up to `letture_finestra`, which is counted from
    // `alterna_massimizza`. This holds while the values stay consecutive and that one stays last:
    // a read added after it would fall outside the count and go unchecked.
    for (std::size_t i = 0; i < letture_finestra; ++i) {
        // The value is wrapped in an optional to compare with the rows' marks. An empty mark
        // equals no filled one, so rows that are not window reads are never counted.
        const auto volte = std::ranges::count(facolta_ammesse, std::optional(static_cast<L>(i)),
                                              &Facolta::lettura);
        // A read left out of the table counts 0 and one listed under two names counts 2; either
        // stops the build.
        if (volte != 1)
            return false;
    }
    return true;
}());

// The rule takes a contiguous run of names, while in the table they alternate with handlers and
// marks; hence this copy of the names alone, in the table's order.
constexpr auto nomi = [] {
    // Sized from the table, so a new row needs no edit here.
    std::array<std::string_view, facolta_ammesse.size()> elenco;
    for (std::size_t i = 0; i < facolta_ammesse.size(); ++i)
        elenco[i] = facolta_ammesse[i].nome;
    return elenco;
}();

} // namespace

std::span<const std::string_view> nomi_facolta() {
    // The span points at a constant of static storage, so the configuration can keep it for the
    // whole run. It also holds the names without a handler: being listed means admitted, not
    // implemented.
    return nomi;
}

// Finds the handler by exact name: "eventi.emetti" does not match the row "eventi.emetti_a". Null
// comes back both for a name outside the table and for one not implemented, such as "menu.nuovo",
// so the result must be tested before it is called and cannot tell the two cases apart.
Gestore gestore_facolta(std::string_view nome) {
    const auto voce = std::ranges::find(facolta_ammesse, nome, &Facolta::nome);
    return voce == facolta_ammesse.end() ? non_implementata : voce->gestore;
}

} // namespace orvane::shell
