/*
 * Tests who may call the shell's commands and facilities, whether events and answers still have
 * their document to go to, and which names the rule may hold. Callers and navigation are plain
 * values passed to the access functions. The rule's contents are checked by properties, not
 * against a full list: it must cover what nomi_comandi() returns, each facility needs a known
 * group prefix, and window-changing verbs are searched for by name. A new reading facility in a
 * known group therefore passes without a change here, while a new window-changing one fails. The
 * last test fixes the starting configuration.
 */
#include "comandi/comandi.hpp"
#include "impostazioni.hpp"
#include "shell/core/accesso.hpp"
#include "shell/core/configurazione.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace orvane {
namespace {

const std::string host = impostazioni::host_servizio;

std::string maiuscolo(std::string s) {
    // The lambda takes unsigned char because std::toupper accepts only values in that range, or
    // EOF.
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

TEST(Accesso, SoloLePagineDellaConsoleNellaFinestraPrincipale) {
    struct Caso {
        std::string finestra;
        std::string indirizzo;
        bool ammesso;
    };
    // Rows differ from an accepted address in one respect at a time: scheme, host, port or window
    // label. An empty address and one with no host, such as about:blank, are refused, and so is a
    // blob address that carries the service's origin inside it.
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
        for (std::string_view nome : {"ponte_avvia", "disco_attacca", "finestre.titolo"}) {
            const auto r = rifiuto_accesso({c.finestra, c.indirizzo, c.indirizzo}, nome);
            // An empty optional is the permission, hence the negation before comparing with
            // ammesso.
            EXPECT_EQ(!r.has_value(), c.ammesso) << c.finestra << " " << c.indirizzo << " " << nome;
            if (r) {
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
        bool opaca;
        bool ammesso;
    };
    // The first row shows that a frame may call when it and the top document are both the
    // service's; the next four spoil only the top document, the sixth only the frame, the last two
    // only the origin.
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
        EXPECT_EQ(documento_ammesso(chiamante), c.ammesso)
            << c.documento << " in " << c.principale << (c.opaca ? " (opaca)" : "");
        // Goes through the whole verdict with a name under the rule; one more letter in the name,
        // as below, and even the refused rows get no refusal.
        EXPECT_EQ(!rifiuto_accesso(chiamante, "ponte_stato"), c.ammesso) << c.documento;
        // names outside the rule are never judged here
        EXPECT_FALSE(rifiuto_accesso(chiamante, "ponte_statoo")) << c.documento;
    }
}

TEST(Accesso, EventiERisposteSeguonoIlDocumentoInCima) {
    DocumentoPrincipale documento;
    EXPECT_FALSE(eventi_consegnabili("main", documento)); // nothing committed yet
    nuovo_documento(documento, "https://" + host + "/console/");
    // Must be read before the next nuovo_documento, since it stands for the page that made the
    // call.
    const auto chiamata = documento.generazione;
    EXPECT_TRUE(eventi_consegnabili("main", documento));
    EXPECT_FALSE(eventi_consegnabili("altra", documento));
    EXPECT_TRUE(risposta_consegnabile(documento, chiamata));

    // A new top document, even at the same address, did not make the call.
    nuovo_documento(documento, "https://" + host + "/console/");
    EXPECT_FALSE(risposta_consegnabile(documento, chiamata));
    EXPECT_TRUE(risposta_consegnabile(documento, documento.generazione));
    // Same window label, but the new top document is foreign, so delivery of events stops.
    nuovo_documento(documento, "https://estraneo.example/");
    EXPECT_FALSE(eventi_consegnabili("main", documento));
}

TEST(Accesso, INomiFuoriDallaRegolaPassanoAlloSmistatore) {
    // Near misses of real names: other letter case, an empty name, and a group without its
    // operation.
    for (std::string_view nome : {"comando_ignoto", "Ponte_avvia", "PONTE_STATO", "", "app"})
        EXPECT_FALSE(
            rifiuto_accesso({"altra", "http://evil.example/", "http://evil.example/"}, nome)
                .has_value())
            << nome;
}

// The rule judges every command of the dispatcher and every facility of the
// table, each name once. The facilities stay in the console's groups, and of
// the window's and the web view's none moves, resizes, retitles, shows,
// hides or closes the window or opens another one: they read, but for the
// title bar's double click.
TEST(Accesso, LaRegolaCopreIComandiELeFacoltaENullAltroCambiaLaFinestra) {
    const auto& regola = configurazione().accesso;
    std::set<std::string_view> nella_regola(regola.comandi.begin(), regola.comandi.end());
    nella_regola.insert(regola.facolta.begin(), regola.facolta.end());
    // The set merges both lists, so its size falls below their sum if a name occurs twice in
    // either or once in both.
    EXPECT_EQ(nella_regola.size(), regola.comandi.size() + regola.facolta.size()) << "a name twice";
    // Works one way: a dispatcher command left out of the rule fails here, but a rule entry the
    // dispatcher lacks does not.
    for (const auto nome : nomi_comandi())
        EXPECT_TRUE(sotto_regola(nome)) << nome;
    for (const auto nome : nella_regola)
        EXPECT_TRUE(sotto_regola(nome)) << nome;

    const std::set<std::string_view> gruppi = {
        "app", "eventi", "immagini", "menu", "percorsi", "risorse", "vassoio", "viste", "finestre"};
    // The verbs a name that changes a window begins with.
    const std::set<std::string_view> cambiano = {
        "imposta",    "sposta",    "ridimensiona", "centra",     "mostra",   "nascondi",
        "chiudi",     "distruggi", "apri",         "crea",       "nuova",    "minimizza",
        "massimizza", "alterna",   "abilita",      "disabilita", "ricarica", "naviga",
        "porta",      "trascina",  "avvia",        "esegui"};
    std::vector<std::string_view> cambi;
    for (const auto nome : regola.facolta) {
        const auto punto = nome.find('.');
        // Stops the test at a name without a dot: npos + 1 wraps to 0, so group and operation
        // would both be the whole name.
        ASSERT_NE(punto, std::string_view::npos) << nome;
        // "finestre.alterna_massimizza" splits into "finestre" and "alterna_massimizza".
        const auto gruppo = nome.substr(0, punto), operazione = nome.substr(punto + 1);
        EXPECT_TRUE(gruppi.contains(gruppo)) << nome;
        // Verbs count only for windows and web views; in the other groups the same word, such as
        // "imposta" on a menu, is no change to a window.
        if (gruppo != "finestre" && gruppo != "viste")
            continue;
        // Compares the first word whole: "alterna_massimizza" gives "alterna", which is listed,
        // while "massimizzata" has no underscore, stays whole and differs from "massimizza", so a
        // state query is not counted. A changing verb absent from the list would go unnoticed;
        // extend it with any new one.
        if (cambiano.contains(operazione.substr(0, operazione.find('_'))))
            cambi.push_back(nome);
    }
    // Exactly this one name: a second changing operation fails, and so does removing this one.
    EXPECT_EQ(cambi, std::vector<std::string_view>{"finestre.alterna_massimizza"});
}

TEST(Configurazione, IdentitaEFinestraPrincipale) {
    const auto& c = configurazione();
    EXPECT_EQ(c.nome_prodotto, "Orvane Console");
    EXPECT_EQ(c.versione, "1.2.0");
    EXPECT_EQ(c.identificativo, std::string(impostazioni::dominio_rovesciato) + ".orvane.console");
    // The escapes spell an em dash in UTF-8, so the title is compared byte for byte.
    EXPECT_EQ(c.finestra.titolo, "Orvane \xe2\x80\x94 Console");
    EXPECT_EQ(c.finestra.indirizzo, "https://" + host + "/console/");
    EXPECT_EQ(c.finestra.larghezza, 1500.0);
    EXPECT_EQ(c.finestra.altezza, 950.0);
    // The minimum, 900 by 600, lies below the opening size of 1500 by 950, so the window can start
    // at the size asked for.
    EXPECT_EQ(c.finestra.larghezza_minima, 900.0);
    EXPECT_EQ(c.finestra.altezza_minima, 600.0);
    EXPECT_EQ(c.finestra.sfondo.rosso, 11);
    EXPECT_EQ(c.finestra.sfondo.verde, 15);
    EXPECT_EQ(c.finestra.sfondo.blu, 19);
    EXPECT_EQ(c.finestra.sfondo.alfa, 255);
    EXPECT_EQ(c.argomenti_browser,
              "--disable-features=msWebOOUI,msPdfOOUI --autoplay-policy=no-user-gesture-required");
}

} // namespace
} // namespace orvane
