// The shell's own facilities, each called by its name through the facility
// table: the application's identity, the path operations, how their
// arguments are read, and what the window facilities do before the engine.

#include "banco_facolta.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::shell {
namespace {

Esito<std::string> chiama(std::string_view nome, std::string json, bool byte = false) {
    BancoFacolta banco;
    auto esito = banco.chiama(nome, Argomenti{byte, std::move(json)});
    if (!esito)
        return fallimento("nessuna facolta");
    return *esito;
}

TEST(FacoltaComuni, IdentitaDellApplicazioneDallaConfigurazione) {
    EXPECT_EQ(chiama("app.nome", "{}").valore(), R"("Orvane Console")");
    EXPECT_EQ(chiama("app.versione", "{}").valore(), R"("1.2.0")");
    EXPECT_EQ(chiama("app.identificativo", "{}").valore(),
              "\"" + std::string(configurazione().identificativo) + "\"");
    EXPECT_EQ(chiama("app.versione_shell", "{}").valore(), R"("WebKitGTK 9.9.9")");
    EXPECT_EQ(chiama("app.piu_finestre", "{}").valore(), "true");
    EXPECT_EQ(chiama("app.tipo_pacchetto", "{}").valore(), "null");
    // A command, a name that is nobody's, and a facility the rule admits but
    // the shell does not implement have no handler: they go on to the
    // dispatcher.
    for (std::string_view nome : {"ponte_stato", "app", "App.nome", "menu.nuovo", "vassoio.nuovo"})
        EXPECT_EQ(gestore_facolta(nome), nullptr) << nome;
}

TEST(FacoltaComuni, OperazioniSuiPercorsi) {
#ifdef _WIN32
    GTEST_SKIP()
        << "the table is written in POSIX forms; the Windows forms are in percorsi_test.cpp";
#endif
    struct Caso {
        std::string_view nome;
        std::string argomenti;
        std::string atteso;
    };
    const Caso casi[] = {
        {"percorsi.normalizza", R"({"percorso":"/a/./b/../c/"})", R"("/a/c")"},
        {"percorsi.normalizza", R"({"percorso":"a/.."})", R"(".")"},
        {"percorsi.normalizza", R"({"percorso":"../x//y"})", R"("../x/y")"},
        {"percorsi.unisci", R"({"percorsi":["a","b/../c","d.txt"]})", R"("a/c/d.txt")"},
        {"percorsi.unisci", R"({"percorsi":["a","/radice","b"]})", R"("/radice/b")"},
        {"percorsi.risolvi", R"({"percorsi":["x","../y"]})", R"("/casa/tecnico/lavoro/y")"},
        {"percorsi.risolvi", R"({"percorsi":["/etc","ssl"]})", R"("/etc/ssl")"},
        {"percorsi.risolvi", R"({"percorsi":[]})", R"("/casa/tecnico/lavoro")"},
        {"percorsi.cartella", R"({"percorso":"/a/b/c.txt"})", R"("/a/b")"},
        {"percorsi.cartella", R"({"percorso":"/a/b/"})", R"("/a")"},
        {"percorsi.cartella", R"({"percorso":"c.txt"})", R"(".")"},
        {"percorsi.estensione", R"({"percorso":"/a/archivio.tar.gz"})", R"("gz")"},
        {"percorsi.estensione", R"({"percorso":"/a/LEGGIMI"})", R"("")"},
        {"percorsi.nome_base", R"({"percorso":"/a/b/c.txt"})", R"("c.txt")"},
        {"percorsi.nome_base", R"({"percorso":"/a/b/c.txt","estensione":".txt"})", R"("c")"},
        {"percorsi.nome_base", R"({"percorso":"/a/.txt","estensione":".txt"})", R"(".txt")"},
        {"percorsi.assoluto", R"({"percorso":"/a"})", "true"},
        {"percorsi.assoluto", R"({"percorso":"a/b"})", "false"},
    };
    for (const auto& caso : casi) {
        auto esito = chiama(caso.nome, caso.argomenti);
        ASSERT_TRUE(esito) << caso.nome << " " << caso.argomenti << ": " << esito.errore();
        EXPECT_EQ(esito.valore(), caso.atteso) << caso.nome << " " << caso.argomenti;
    }
}

TEST(FacoltaComuni, ArgomentiSbagliatiNelloStessoSchemaDeiComandi) {
    struct Caso {
        std::string_view nome;
        std::string argomenti;
        bool byte;
        std::string atteso;
    };
    const Caso casi[] = {
        {"percorsi.normalizza", "{}", false,
         "invalid args `percorso` for command `percorsi.normalizza`: command "
         "percorsi.normalizza missing required key percorso"},
        {"percorsi.normalizza", R"({"percorso":null})", false,
         "invalid args `percorso` for command `percorsi.normalizza`: invalid type: null, "
         "expected a string"},
        {"percorsi.normalizza", R"({"percorso":5})", false,
         "invalid args `percorso` for command `percorsi.normalizza`: invalid type: integer `5`, "
         "expected a string"},
        {"percorsi.unisci", R"({"percorsi":"a"})", false,
         "invalid args `percorsi` for command `percorsi.unisci`: invalid type: string \"a\", "
         "expected a sequence of strings"},
        {"percorsi.unisci", R"({"percorsi":["a",3]})", false,
         "invalid args `percorsi` for command `percorsi.unisci`: invalid type: integer `3`, "
         "expected a string"},
        {"percorsi.assoluto", "{}", true,
         "invalid args `percorso` for command `percorsi.assoluto`: command percorsi.assoluto "
         "expected a value for key percorso but the IPC call used a bytes payload"},
        {"percorsi.assoluto", "[1]", false,
         "invalid args `percorso` for command `percorsi.assoluto`: command percorsi.assoluto "
         "missing required key percorso"},
    };
    for (const auto& caso : casi) {
        auto esito = chiama(caso.nome, caso.argomenti, caso.byte);
        ASSERT_FALSE(esito) << caso.nome << " " << caso.argomenti;
        EXPECT_EQ(esito.errore(), caso.atteso);
    }
}

// The window facilities the core answers alike for every engine, and the
// reads it hands the engine, each as the read its name says.
TEST(FacoltaFinestra, PrimaLEtichettaPoiLaLetturaGiustaDelMotore) {
    using L = LetturaFinestra;
    struct Caso {
        std::string_view nome;
        std::string argomenti;
        std::string risposta;
        std::vector<L> letture; // what reached the engine
    };
    const std::vector<Caso> casi = {
        // The lists are the core's, whatever label the call names.
        {"finestre.elenco", R"({"etichetta":"altra"})", R"(["main"])", {}},
        {"viste.elenco", "{}", R"([{"etichetta":"main","finestra":"main"}])", {}},
        // The names a web view and a window share each reach their own read;
        // the two the page most easily confuses with another stay apart.
        {"finestre.titolo", "{}", R"("letta")", {L::titolo}},
        {"finestre.titolo", R"({"etichetta":"main"})", R"("letta")", {L::titolo}},
        {"viste.posizione", "{}", R"("letta")", {L::posizione_vista}},
        {"viste.dimensione", "{}", R"("letta")", {L::dimensione_vista}},
        {"finestre.dimensione_interna", "{}", R"("letta")", {L::dimensione_interna}},
        {"finestre.massimizzabile", "{}", R"("letta")", {L::massimizzabile}},
        {"finestre.ridimensionabile", "{}", R"("letta")", {L::ridimensionabile}},
        {"finestre.alterna_massimizza", "{}", R"("letta")", {L::alterna_massimizza}},
        // Another window's label, or one that is no text, reaches nothing.
        {"finestre.alterna_massimizza",
         R"({"etichetta":"altra"})",
         "!nessuna finestra con etichetta altra",
         {}},
        {"viste.posizione",
         R"({"etichetta":7})",
         "!invalid args `etichetta` for command `viste.posizione`: invalid type: integer `7`, "
         "expected a string",
         {}},
        // Names only mobile systems have: the label is judged first.
        {"finestre.nome_attivita",
         "{}",
         "!finestre.nome_attivita esiste solo sui sistemi mobili",
         {}},
        {"finestre.nome_scena",
         R"({"etichetta":"altra"})",
         "!nessuna finestra con etichetta altra",
         {}},
    };
    for (const auto& caso : casi) {
        BancoFacolta banco;
        EXPECT_EQ(banco.testo(caso.nome, caso.argomenti), caso.risposta)
            << caso.nome << " " << caso.argomenti;
        EXPECT_EQ(banco.motore.letture, caso.letture) << caso.nome << " " << caso.argomenti;
    }
}

// The point `monitor_in_punto` names: both platforms' screen coordinates are
// 32-bit integers, and nothing else reaches them.
TEST(FacoltaFinestra, IlPuntoDelMonitorEntroGliInteriDelloSchermo) {
    const std::string fuori =
        "for command `finestre.monitor_in_punto`: number out of range -2147483648..2147483647";
    struct Caso {
        std::string argomenti;
        std::string atteso; // "x,y" or the failure
    };
    const Caso casi[] = {
        {R"({"x":10.5,"y":-3})", "10,-3"},
        {R"({"x":2147483647,"y":-2147483648})", "2147483647,-2147483648"},
        {R"({"x":2147483648,"y":0})", "invalid args `x` " + fuori},
        {R"({"x":0,"y":-2147483649})", "invalid args `y` " + fuori},
        {R"({"x":1e300,"y":0})", "invalid args `x` " + fuori},
        {R"({"x":0})", "invalid args `y` for command `finestre.monitor_in_punto`: command "
                       "finestre.monitor_in_punto missing required key y"},
    };
    for (const auto& caso : casi) {
        const auto punto = punto_chiesto(
            LettoreArgomenti("finestre.monitor_in_punto", Argomenti{.json = caso.argomenti}));
        EXPECT_EQ(punto ? std::to_string(punto->x) + "," + std::to_string(punto->y)
                        : punto.errore(),
                  caso.atteso)
            << caso.argomenti;
    }
}

} // namespace
} // namespace orvane::shell
