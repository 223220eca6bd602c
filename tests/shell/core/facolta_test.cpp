// The window-less facilities: the application's identity, the path
// operations, and how their arguments are read.

#include "shell/configurazione.hpp"
#include "shell/core/facolta.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::shell {
namespace {

Esito<std::string> chiama(std::string_view nome, std::string json, bool byte = false) {
    const Piattaforma piattaforma{"WebKitGTK 9.9.9", std::filesystem::path("/casa/tecnico/lavoro")};
    auto esito =
        facolta_comune(nome, Argomenti{byte, std::move(json)}, configurazione(), piattaforma);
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
    // Names that are the window's or nobody's are not answered here.
    const Piattaforma nessuna{"", std::filesystem::path()};
    EXPECT_FALSE(facolta_comune("finestre.titolo", {}, configurazione(), nessuna));
    EXPECT_FALSE(facolta_comune("ponte_stato", {}, configurazione(), nessuna));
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

} // namespace
} // namespace orvane::shell
