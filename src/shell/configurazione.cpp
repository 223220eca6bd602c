/*
 * Builds the single configuration object that `configurazione()` hands out: product names, the
 * main window, the browser arguments and the access rule. The two name tables go into the rule and
 * decide which calls it judges. The window's start address and the rule's host both come from
 * `impostazioni::host_servizio`, so the page opened first and the pages admitted stay on the same
 * host.
 */
#include "shell/configurazione.hpp"

#include "impostazioni.hpp"

#include <array>
#include <string>

namespace orvane {

namespace {

using namespace std::string_view_literals;

// The array's length is deduced from its elements, which must all have one type, so each name
// needs the `sv` suffix. A name listed here or in `facolta` is judged by the page rule; one in
// neither list gets no refusal from `rifiuto_accesso`, so a new native command has to be added
// here to be judged at all.
constexpr std::array comandi{"disco_attacca"sv, "ponte_avvia"sv, "ponte_ferma"sv, "ponte_stato"sv};

// Every shell facility the console page may reach, one name per operation.
// Only these names pass the access rule; the shell implements some of them.
constexpr std::array facolta{
    // application
    "app.nome"sv, "app.versione"sv, "app.identificativo"sv, "app.tipo_pacchetto"sv,
    "app.versione_shell"sv, "app.piu_finestre"sv, "app.ascolta"sv, "app.smetti"sv,
    // events
    "eventi.emetti"sv, "eventi.emetti_a"sv, "eventi.ascolta"sv, "eventi.smetti"sv,
    // images
    "immagini.da_byte"sv, "immagini.da_file"sv, "immagini.da_rgba"sv, "immagini.rgba"sv,
    "immagini.dimensione"sv,
    // menus
    "menu.nuovo"sv, "menu.predefinito"sv, "menu.aggiungi"sv, "menu.anteponi"sv, "menu.inserisci"sv,
    "menu.rimuovi"sv, "menu.rimuovi_in"sv, "menu.voci"sv, "menu.voce"sv, "menu.apri_a_comparsa"sv,
    "menu.testo"sv, "menu.imposta_testo"sv, "menu.abilitata"sv, "menu.imposta_abilitata"sv,
    "menu.spuntata"sv, "menu.imposta_spuntata"sv, "menu.imposta_acceleratore"sv,
    "menu.imposta_icona"sv, "menu.come_menu_app"sv, "menu.come_menu_finestra"sv,
    "menu.come_menu_aiuto"sv, "menu.come_menu_finestre"sv,
    // paths
    "percorsi.cartella_base"sv, "percorsi.risolvi"sv, "percorsi.normalizza"sv, "percorsi.unisci"sv,
    "percorsi.cartella"sv, "percorsi.estensione"sv, "percorsi.nome_base"sv, "percorsi.assoluto"sv,
    // resources
    "risorse.chiudi"sv,
    // tray
    "vassoio.nuovo"sv, "vassoio.prendi"sv, "vassoio.rimuovi"sv, "vassoio.imposta_icona"sv,
    "vassoio.icona_modello"sv, "vassoio.imposta_menu"sv, "vassoio.imposta_suggerimento"sv,
    "vassoio.imposta_titolo"sv, "vassoio.imposta_visibile"sv, "vassoio.menu_clic_sinistro"sv,
    "vassoio.cartella_temporanea"sv,
    // web views
    "viste.elenco"sv, "viste.posizione"sv, "viste.dimensione"sv, "viste.strumenti_sviluppo"sv,
    // windows: reads, and the one change granted (the title bar's double click)
    "finestre.elenco"sv, "finestre.fattore_scala"sv, "finestre.posizione_interna"sv,
    "finestre.posizione_esterna"sv, "finestre.dimensione_interna"sv,
    "finestre.dimensione_esterna"sv, "finestre.titolo"sv, "finestre.tema"sv,
    "finestre.posizione_cursore"sv, "finestre.monitor_corrente"sv, "finestre.monitor_principale"sv,
    "finestre.monitor_disponibili"sv, "finestre.monitor_in_punto"sv, "finestre.visibile"sv,
    "finestre.con_focus"sv, "finestre.abilitata"sv, "finestre.decorata"sv,
    "finestre.ridimensionabile"sv, "finestre.massimizzabile"sv, "finestre.minimizzabile"sv,
    "finestre.chiudibile"sv, "finestre.massimizzata"sv, "finestre.minimizzata"sv,
    "finestre.schermo_intero"sv, "finestre.sempre_in_primo_piano"sv, "finestre.nome_attivita"sv,
    "finestre.nome_scena"sv, "finestre.alterna_massimizza"sv};

// Starting from a std::string makes the + a concatenation: a setting of `it.esempio` gives
// `it.esempio.orvane.console`.
const std::string identificativo =
    std::string(impostazioni::dominio_rovesciato) + ".orvane.console";
// The host setting must be a bare host name. The access rule compares the same setting with the
// host part of a parsed address, which leaves out any port, so a setting with a port in it would
// match no page.
const std::string indirizzo_console =
    std::string("https://") + impostazioni::host_servizio + "/console/";

} // namespace

// The object is built on the first call, once even if several threads arrive together, and every
// call returns a reference to that same object. The first call must come after the strings above
// are initialised, so not from another source file's static initialiser.
const Configurazione& configurazione() {
    // Designated initialisers must keep the order in which the fields are declared, or the code
    // does not compile. The label of `finestra` and the `finestra` of `accesso` must stay equal:
    // `documento_ammesso` compares the caller's window with the latter, so renaming only one would
    // shut the console's own window out.
    static const Configurazione c{
        .nome_prodotto = "Orvane Console",
        .versione = "1.2.0",
        .identificativo = identificativo,
        .descrizione_pacchetto = "Orvane - console del tecnico",
        .nome_pacchetto = "orvane-console",
        .autore = impostazioni::nome_produttore,
        .finestra =
            {
                .etichetta = "main",
                .titolo = "Orvane \u2014 Console",
                .indirizzo = indirizzo_console,
                .larghezza = 1500.0,
                .altezza = 950.0,
                .larghezza_minima = 900.0,
                .altezza_minima = 600.0,
                .ridimensionabile = true,
                .massimizzabile = true,
                .minimizzabile = true,
                .chiudibile = true,
                .decorata = true,
                .visibile = true,
                .con_focus = true,
                .tema_scuro = true,
                .sfondo = {11, 15, 19, 255},
                .profilo_persistente = true,
                .tasti_zoom = false,
                .script_attivi = true,
            },
        .argomenti_browser =
            "--disable-features=msWebOOUI,msPdfOOUI --autoplay-policy=no-user-gesture-required",
        .cartella_pagine = "./ui",
        .accesso =
            {
                .finestra = "main",
                .schema = "https",
                .host = impostazioni::host_servizio,
                .comandi = comandi,
                .facolta = facolta,
            },
    };
    return c;
}

} // namespace orvane
