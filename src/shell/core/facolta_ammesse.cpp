#include "shell/core/facolta_ammesse.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace orvane::shell {

namespace {

struct Facolta {
    std::string_view nome;
    Gestore gestore;
};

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
    Facolta{"viste.posizione", leggi<L::posizione_vista>},
    Facolta{"viste.dimensione", leggi<L::dimensione_vista>},
    Facolta{"viste.strumenti_sviluppo", leggi<L::strumenti_sviluppo>},
    // windows: reads, and the one change granted (the title bar's double click)
    Facolta{"finestre.elenco", elenco_finestre},
    Facolta{"finestre.fattore_scala", leggi<L::fattore_scala>},
    Facolta{"finestre.posizione_interna", leggi<L::posizione_interna>},
    Facolta{"finestre.posizione_esterna", leggi<L::posizione_esterna>},
    Facolta{"finestre.dimensione_interna", leggi<L::dimensione_interna>},
    Facolta{"finestre.dimensione_esterna", leggi<L::dimensione_esterna>},
    Facolta{"finestre.titolo", leggi<L::titolo>},
    Facolta{"finestre.tema", leggi<L::tema>},
    Facolta{"finestre.posizione_cursore", leggi<L::posizione_cursore>},
    Facolta{"finestre.monitor_corrente", leggi<L::monitor_corrente>},
    Facolta{"finestre.monitor_principale", leggi<L::monitor_principale>},
    Facolta{"finestre.monitor_disponibili", leggi<L::monitor_disponibili>},
    Facolta{"finestre.monitor_in_punto", leggi<L::monitor_in_punto>},
    Facolta{"finestre.visibile", leggi<L::visibile>},
    Facolta{"finestre.con_focus", leggi<L::con_focus>},
    Facolta{"finestre.abilitata", leggi<L::abilitata>},
    Facolta{"finestre.decorata", leggi<L::decorata>},
    Facolta{"finestre.ridimensionabile", leggi<L::ridimensionabile>},
    Facolta{"finestre.massimizzabile", leggi<L::massimizzabile>},
    Facolta{"finestre.minimizzabile", leggi<L::minimizzabile>},
    Facolta{"finestre.chiudibile", leggi<L::chiudibile>},
    Facolta{"finestre.massimizzata", leggi<L::massimizzata>},
    Facolta{"finestre.minimizzata", leggi<L::minimizzata>},
    Facolta{"finestre.schermo_intero", leggi<L::schermo_intero>},
    Facolta{"finestre.sempre_in_primo_piano", leggi<L::sempre_in_primo_piano>},
    Facolta{"finestre.nome_attivita", solo_mobile},
    Facolta{"finestre.nome_scena", solo_mobile},
    Facolta{"finestre.alterna_massimizza", leggi<L::alterna_massimizza>},
};

// A name twice would make the second row dead, whatever it says.
static_assert([] {
    for (std::size_t i = 0; i < facolta_ammesse.size(); ++i)
        for (std::size_t j = i + 1; j < facolta_ammesse.size(); ++j)
            if (facolta_ammesse[i].nome == facolta_ammesse[j].nome)
                return false;
    return true;
}());

// Each window read under exactly one name: one left out is code the page
// never reaches, one twice a name answered by another's read.
template <std::size_t... i>
constexpr bool letture_una_volta(std::index_sequence<i...>) {
    const auto volte = [](Gestore lettura) {
        return std::ranges::count(facolta_ammesse, lettura, &Facolta::gestore);
    };
    return ((volte(leggi<static_cast<L>(i)>) == 1) && ...);
}
static_assert(letture_una_volta(std::make_index_sequence<letture_finestra>()));

constexpr auto nomi = [] {
    std::array<std::string_view, facolta_ammesse.size()> elenco;
    for (std::size_t i = 0; i < facolta_ammesse.size(); ++i)
        elenco[i] = facolta_ammesse[i].nome;
    return elenco;
}();

} // namespace

std::span<const std::string_view> nomi_facolta() {
    return nomi;
}

Gestore gestore_facolta(std::string_view nome) {
    const auto voce = std::ranges::find(facolta_ammesse, nome, &Facolta::nome);
    return voce == facolta_ammesse.end() ? non_implementata : voce->gestore;
}

} // namespace orvane::shell
