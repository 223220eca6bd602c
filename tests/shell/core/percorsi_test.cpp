// The page's path operations with names outside ASCII, as many users' own
// folders are: on Windows each text crosses into a path as UTF-16 and comes
// back as the same UTF-8, with Windows' own separator.

#include "banco_facolta.hpp"
#include "shell/core/facolta.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvane::shell {
namespace {

struct Caso {
    std::string_view nome;
    std::string argomenti;
    std::string atteso;
};

void verifica(const Piattaforma& piattaforma, std::initializer_list<Caso> casi) {
    for (const auto& caso : casi) {
        BancoFacolta banco;
        banco.piattaforma = piattaforma;
        auto esito = banco.chiama(caso.nome, Argomenti{false, caso.argomenti});
        ASSERT_TRUE(esito) << caso.nome;
        ASSERT_TRUE(*esito) << caso.nome << " " << caso.argomenti << ": " << esito->errore();
        EXPECT_EQ(esito->valore(), caso.atteso) << caso.nome << " " << caso.argomenti;
    }
}

#ifdef _WIN32

TEST(PercorsiDellaPagina, IlTestoUtf8DiventaIlPercorsoUtf16) {
    EXPECT_EQ(percorso_utf8("C:\\Dati\\città\\perché.img").native(),
              L"C:\\Dati\\citt\u00e0\\perch\u00e9.img");
    EXPECT_EQ(percorso_utf8("C:\\数据\\Документы").native(), L"C:\\\u6570\u636e\\\u0414\u043e"
                                                             L"\u043a\u0443\u043c\u0435\u043d"
                                                             L"\u0442\u044b");
    EXPECT_EQ(testo_utf8(std::filesystem::path(L"C:\\Utenti\\Jos\u00e9\\\u65e5\u672c")),
              "C:\\Utenti\\José\\日本");
}

TEST(PercorsiDellaPagina, NomiAccentatiENonLatiniSuWindows) {
    const Piattaforma piattaforma{"prova", std::filesystem::path(L"C:\\Utenti\\Jos\u00e9\\"
                                                                 L"\u0414\u043e\u043a")};
    verifica(
        piattaforma,
        {
            {"percorsi.normalizza", R"({"percorso":"C:\\Dati\\città\\perché.img"})",
             R"("C:\\Dati\\città\\perché.img")"},
            {"percorsi.normalizza", R"({"percorso":"a\\b\\.."})", R"("a")"},
            {"percorsi.normalizza", R"({"percorso":"C:/Dati/città/../日本語/"})",
             R"("C:\\Dati\\日本語")"},
            {"percorsi.normalizza", R"({"percorso":"C:\\"})", R"("C:\\")"},
            {"percorsi.cartella", R"({"percorso":"C:\\Dati\\città\\perché.img"})",
             R"("C:\\Dati\\città")"},
            {"percorsi.cartella", R"({"percorso":"C:\\Dati\\città\\"})", R"("C:\\Dati")"},
            {"percorsi.nome_base", R"({"percorso":"C:\\Dati\\città\\perché.img"})",
             R"("perché.img")"},
            {"percorsi.nome_base",
             R"({"percorso":"C:\\Dati\\città\\perché.img","estensione":".img"})", R"("perché")"},
            {"percorsi.estensione", R"({"percorso":"D:\\архив.tär"})", R"("tär")"},
            {"percorsi.unisci", R"({"percorsi":["C:\\Dati","città","Ελληνικά.img"]})",
             R"("C:\\Dati\\città\\Ελληνικά.img")"},
            {"percorsi.risolvi", R"({"percorsi":["..","perché"]})",
             R"("C:\\Utenti\\José\\perché")"},
            {"percorsi.risolvi", R"({"percorsi":[]})", R"("C:\\Utenti\\José\\Док")"},
            {"percorsi.assoluto", R"({"percorso":"C:\\città"})", "true"},
            {"percorsi.assoluto", R"({"percorso":"città\\perché"})", "false"},
        });
}

#else

TEST(PercorsiDellaPagina, NomiAccentatiENonLatini) {
    const Piattaforma piattaforma{"prova", std::filesystem::path("/home/josé/Док")};
    verifica(
        piattaforma,
        {
            {"percorsi.normalizza", R"({"percorso":"/dati/città/./perché.img"})",
             R"("/dati/città/perché.img")"},
            {"percorsi.normalizza", R"({"percorso":"a/b/.."})", R"("a")"},
            {"percorsi.normalizza", R"({"percorso":"/dati/città/../日本語/"})",
             R"("/dati/日本語")"},
            {"percorsi.cartella", R"({"percorso":"/dati/città/perché.img"})", R"("/dati/città")"},
            {"percorsi.nome_base", R"({"percorso":"/dati/città/perché.img","estensione":".img"})",
             R"("perché")"},
            {"percorsi.estensione", R"({"percorso":"/архив.tär"})", R"("tär")"},
            {"percorsi.unisci", R"({"percorsi":["/dati","città","Ελληνικά.img"]})",
             R"("/dati/città/Ελληνικά.img")"},
            {"percorsi.risolvi", R"({"percorsi":["..","perché"]})", R"("/home/josé/perché")"},
        });
}

#endif

} // namespace
} // namespace orvane::shell
