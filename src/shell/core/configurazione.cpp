/*
 * Assembles the program's configuration once, on the first call of `configurazione()`, and hands
 * out that same constant object from then on. Its text fields are views, so the characters behind
 * them must live as long as it does; the two joined strings are kept at namespace scope for that.
 * Call it only once those are initialised, not from another file's static initialiser.
 */
#include "shell/core/configurazione.hpp"

#include "comandi/comandi.hpp"
#include "impostazioni.hpp"
#include "shell/core/facolta_ammesse.hpp"

#include <string>

namespace orvane {

namespace {

// Joined text needs an owner: a view of the temporary would dangle. A domain of "it.esempio" gives
// "it.esempio.orvane.console".
const std::string identificativo =
    std::string(impostazioni::dominio_rovesciato) + ".orvane.console";
// The access rule below names the same scheme and host, so the two change together.
const std::string indirizzo_console =
    std::string("https://") + impostazioni::host_servizio + "/console/";

} // namespace

// The label "main" stands in both `.finestra` and `.accesso`, and must stay equal.
const Configurazione& configurazione() {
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
                .comandi = nomi_comandi(),
                .facolta = shell::nomi_facolta(),
            },
    };
    return c;
}

} // namespace orvane
