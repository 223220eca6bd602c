/*
 * Decides, case by case, which window and page may have a named shell operation carried out, and
 * pins the configuration the shell starts with. A caller is a plain value (window label, document
 * address, top document's address, opaque-origin flag) given to rifiuto_accesso, which returns
 * nothing for a call that may go on and a text for a refused one. Navigation is played through
 * nuovo_documento, whose changes to a DocumentoPrincipale settle whether events and answers may
 * still be delivered. The last two tests read configurazione(); the rule's names must equal a full
 * list written here, so changing one side alone fails.
 */
#include "impostazioni.hpp"
#include "shell/accesso.hpp"
#include "shell/configurazione.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace orvane {
namespace {

// A std::string, so that a literal + host concatenates; the expected addresses follow the constant
// if it changes.
const std::string host = impostazioni::host_servizio;

std::string maiuscolo(std::string s) {
    // std::toupper is undefined for a negative char, hence the unsigned char parameter; digits,
    // dots and hyphens come back unchanged.
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// The document and the top document get the same address in each row, so only the window label and
// that address can sway the verdict.
TEST(Accesso, SoloLePagineDellaConsoleNellaFinestraPrincipale) {
    struct Caso {
        std::string finestra;
        std::string indirizzo;
        bool ammesso;
    };
    // Scheme and host match in any letter case, the path is free, and :443 equals no port because
    // it is the https default, while :8443 is another origin. The host must match whole: a
    // subdomain, a longer name and a trailing dot all differ. In the row with an @, what precedes
    // it is user information, so the host is evil.example. The window label is case-sensitive:
    // "Main" is refused.
    const Caso casi[] = {
        {"main", "https://" + host + "/console/", true},
        {"main", "https://" + host + "/altro/percorso?x=1#y", true},
        {"main", "https://" + host, true},
        {"main", "https://" + host + ":443/console/", true},
        {"main", "https://" + maiuscolo(host) + "/console/", true},
        {"main", "HTTPS://" + host + "/console/", true},
        {"main", "http://" + host + "/console/", false},
        {"main", "https://altro.example/console/", false},
        {"main", "https://sotto." + host + "/console/", false},
        {"main", "https://" + host + ".evil.example/console/", false},
        {"main", "https://" + host + "@evil.example/", false},
        {"main", "https://evil.example/" + host, false},
        {"main", "https://" + host + ":8443/console/", false},
        {"main", "orvane://localhost/index.html", false},
        {"main", "about:blank", false},
        {"main", "blob:https://" + host + "/1234", false},
        {"main", "", false},
        {"main", "https://" + host + "./console/", false},
        {"secondaria", "https://" + host + "/console/", false},
        {"Main", "https://" + host + "/console/", false},
    };
    for (const auto& c : casi) {
        // Two commands and one facility: the 20 rows give 60 verdicts, and the kind of name must
        // not change any of them.
        for (std::string_view nome : {"ponte_avvia", "disco_attacca", "finestre.titolo"}) {
            // The opaque-origin flag is left out here; the rows that expect acceptance hold only
            // if it then counts as false.
            const auto r = rifiuto_accesso({c.finestra, c.indirizzo, c.indirizzo}, nome);
            EXPECT_EQ(!r.has_value(), c.ammesso) << c.finestra << " " << c.indirizzo << " " << nome;
            if (r) {
                // The text is compared whole, for example "Command ponte_avvia not allowed by
                // ACL"; it does not tell whether the window or the address failed.
                EXPECT_EQ(*r, "Command " + std::string(nome) + " not allowed by ACL");
            }
        }
    }
}

TEST(Accesso, ContanoAncheIlDocumentoInCimaEUnOrigineVera) {
    const std::string console = "https://" + host + "/console/";
    const std::string cornice = "https://" + host + "/cornice.html";
    struct Caso {
        std::string documento, principale;
        // Set for a document whose origin is opaque, as in a sandboxed frame: its address may
        // still look like the service's, so the address alone cannot decide.
        bool opaca;
        bool ammesso;
    };
    // One row of eight passes: both addresses must qualify and the flag must be false. In the last
    // row both are the console's own address, so the flag alone causes the refusal.
    const Caso casi[] = {
        {cornice, console, false, true},
        // the service framed by a foreign page, or by a page of its own host
        // that the rule does not cover
        {cornice, "https://estraneo.example/", false, false},
        {cornice, "http://" + host + "/console/", false, false},
        {cornice, "about:blank", false, false},
        {cornice, "", false, false},
        // a foreign frame inside the console
        {"https://estraneo.example/", console, false, false},
        // the service's own address in a sandboxed frame
        {cornice, console, true, false},
        {console, console, true, false},
    };
    for (const auto& c : casi) {
        const Chiamante chiamante{"main", c.documento, c.principale, c.opaca};
        // With the window fixed to "main" and a name under the rule, the document check and the
        // full verdict must agree on each row.
        EXPECT_EQ(documento_ammesso(chiamante), c.ammesso)
            << c.documento << " in " << c.principale << (c.opaca ? " (opaca)" : "");
        EXPECT_EQ(!rifiuto_accesso(chiamante, "ponte_stato"), c.ammesso) << c.documento;
        // names outside the rule are never judged here
        EXPECT_FALSE(rifiuto_accesso(chiamante, "ponte_statoo")) << c.documento;
    }
}

TEST(Accesso, EventiERisposteSeguonoIlDocumentoInCima) {
    DocumentoPrincipale documento;
    EXPECT_FALSE(eventi_consegnabili("main", documento)); // nothing committed yet
    nuovo_documento(documento, "https://" + host + "/console/");
    // A copy of the number, as a pending call would keep it; it stays behind when the document
    // moves on.
    const auto chiamata = documento.generazione;
    EXPECT_TRUE(eventi_consegnabili("main", documento));
    // Events need the right window as well as the right document: the same document under another
    // label gets none.
    EXPECT_FALSE(eventi_consegnabili("altra", documento));
    EXPECT_TRUE(risposta_consegnabile(documento, chiamata));

    // A new top document, even at the same address, did not make the call.
    nuovo_documento(documento, "https://" + host + "/console/");
    // The match is on the generation, not the address, so an answer meant for the earlier page
    // cannot reach the one that replaced it.
    EXPECT_FALSE(risposta_consegnabile(documento, chiamata));
    EXPECT_TRUE(risposta_consegnabile(documento, documento.generazione));
    nuovo_documento(documento, "https://estraneo.example/");
    EXPECT_FALSE(eventi_consegnabili("main", documento));
}

// This caller has a wrong window and a wrong address, so only the name can explain the missing
// refusal. Names match exactly: a capital letter, or the bare group "app", puts one outside the
// rule. No refusal here means only that the rule has no say.
TEST(Accesso, INomiFuoriDallaRegolaPassanoAlloSmistatore) {
    for (std::string_view nome : {"comando_ignoto", "Ponte_avvia", "PONTE_STATO", "", "app"})
        EXPECT_FALSE(
            rifiuto_accesso({"altra", "http://evil.example/", "http://evil.example/"}, nome)
                .has_value())
            << nome;
}

// Exactly the four commands and the 91 facility operations, group by group,
// and nothing else: in particular nothing that moves, resizes, retitles,
// hides or closes the window or opens another one.
TEST(Accesso, LaRegolaCopreIComandiELInsiemeDelleFacoltaENullAltro) {
    // Adding an operation to the configuration means adding it here too and raising the total
    // below. The group labels are for the reader; no check uses them.
    const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> gruppi = {
        {"commands", {"ponte_avvia", "ponte_stato", "ponte_ferma", "disco_attacca"}},
        // product name, version, identifier, packaging kind, shell version,
        // several windows, application-event listener on and off
        {"application",
         {"app.nome", "app.versione", "app.identificativo", "app.tipo_pacchetto",
          "app.versione_shell", "app.piu_finestre", "app.ascolta", "app.smetti"}},
        {"events", {"eventi.emetti", "eventi.emetti_a", "eventi.ascolta", "eventi.smetti"}},
        // from bytes, from a file path, from RGBA; its RGBA data and size
        {"images",
         {"immagini.da_byte", "immagini.da_file", "immagini.da_rgba", "immagini.rgba",
          "immagini.dimensione"}},
        {"menus",
         {"menu.nuovo",
          "menu.predefinito",
          "menu.aggiungi",
          "menu.anteponi",
          "menu.inserisci",
          "menu.rimuovi",
          "menu.rimuovi_in",
          "menu.voci",
          "menu.voce",
          "menu.apri_a_comparsa",
          "menu.testo",
          "menu.imposta_testo",
          "menu.abilitata",
          "menu.imposta_abilitata",
          "menu.spuntata",
          "menu.imposta_spuntata",
          "menu.imposta_acceleratore",
          "menu.imposta_icona",
          "menu.come_menu_app",
          "menu.come_menu_finestra",
          "menu.come_menu_aiuto",
          "menu.come_menu_finestre"}},
        {"paths",
         {"percorsi.cartella_base", "percorsi.risolvi", "percorsi.normalizza", "percorsi.unisci",
          "percorsi.cartella", "percorsi.estensione", "percorsi.nome_base", "percorsi.assoluto"}},
        {"resources", {"risorse.chiudi"}},
        {"tray",
         {"vassoio.nuovo", "vassoio.prendi", "vassoio.rimuovi", "vassoio.imposta_icona",
          "vassoio.icona_modello", "vassoio.imposta_menu", "vassoio.imposta_suggerimento",
          "vassoio.imposta_titolo", "vassoio.imposta_visibile", "vassoio.menu_clic_sinistro",
          "vassoio.cartella_temporanea"}},
        {"web views",
         {"viste.elenco", "viste.posizione", "viste.dimensione", "viste.strumenti_sviluppo"}},
        {"windows",
         {"finestre.elenco",
          "finestre.fattore_scala",
          "finestre.posizione_interna",
          "finestre.posizione_esterna",
          "finestre.dimensione_interna",
          "finestre.dimensione_esterna",
          "finestre.titolo",
          "finestre.tema",
          "finestre.posizione_cursore",
          "finestre.monitor_corrente",
          "finestre.monitor_principale",
          "finestre.monitor_disponibili",
          "finestre.monitor_in_punto",
          "finestre.visibile",
          "finestre.con_focus",
          "finestre.abilitata",
          "finestre.decorata",
          "finestre.ridimensionabile",
          "finestre.massimizzabile",
          "finestre.minimizzabile",
          "finestre.chiudibile",
          "finestre.massimizzata",
          "finestre.minimizzata",
          "finestre.schermo_intero",
          "finestre.sempre_in_primo_piano",
          "finestre.nome_attivita",
          "finestre.nome_scena",
          "finestre.alterna_massimizza"}},
    };
    std::set<std::string_view> attesi;
    for (const auto& [gruppo, nomi] : gruppi)
        attesi.insert(nomi.begin(), nomi.end());
    // Checks this list itself before it is used: a name written twice would collapse in the set
    // and leave 94 instead of 95.
    ASSERT_EQ(attesi.size(), 4u + 91u);

    const auto& regola = configurazione().accesso;
    std::set<std::string_view> nella_regola(regola.comandi.begin(), regola.comandi.end());
    nella_regola.insert(regola.facolta.begin(), regola.facolta.end());
    // Equality works both ways: a name missing from the rule fails, and so does an extra one.
    EXPECT_EQ(nella_regola, attesi);
    // The set hides repeats, the lengths do not: a name held twice, or in both lists, would make
    // 96 against 95.
    EXPECT_EQ(regola.comandi.size() + regola.facolta.size(), attesi.size()) << "a name twice";
    // Asks the lookup itself, which the comparison of the lists above does not exercise.
    for (const auto nome : attesi)
        EXPECT_TRUE(sotto_regola(nome)) << nome;
}

TEST(Configurazione, IdentitaEFinestraPrincipale) {
    const auto& c = configurazione();
    EXPECT_EQ(c.nome_prodotto, "Orvane Console");
    EXPECT_EQ(c.versione, "1.2.0");
    EXPECT_EQ(c.identificativo, std::string(impostazioni::dominio_rovesciato) + ".orvane.console");
    // The three escaped bytes are the UTF-8 form of an em dash. The space after them matters: a
    // hex escape runs on through hex digits, and the C of "Console" is one.
    EXPECT_EQ(c.finestra.titolo, "Orvane \xe2\x80\x94 Console");
    // The same address as the first accepted row of the access test, so the page the window opens
    // with passes the rule.
    EXPECT_EQ(c.finestra.indirizzo, "https://" + host + "/console/");
    // Whole numbers like these are exact in a double, so plain equality needs no tolerance.
    EXPECT_EQ(c.finestra.larghezza, 1500.0);
    EXPECT_EQ(c.finestra.altezza, 950.0);
    EXPECT_EQ(c.finestra.larghezza_minima, 900.0);
    EXPECT_EQ(c.finestra.altezza_minima, 600.0);
    EXPECT_EQ(c.finestra.sfondo.rosso, 11);
    EXPECT_EQ(c.finestra.sfondo.verde, 15);
    EXPECT_EQ(c.finestra.sfondo.blu, 19);
    EXPECT_EQ(c.finestra.sfondo.alfa, 255);
    // Compared as one string: the order of the switches and the single space between them count
    // too.
    EXPECT_EQ(c.argomenti_browser,
              "--disable-features=msWebOOUI,msPdfOOUI --autoplay-policy=no-user-gesture-required");
}

} // namespace
} // namespace orvane
