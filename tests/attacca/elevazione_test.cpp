// The helper script as the program carries it, the run secret, and the IQN
// as the elevation request passes it on.
#include "attacca/elevazione.hpp"
#include "impostazioni.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>

namespace orvane::attacca {
namespace {

std::string leggi(const std::string& percorso) {
    std::ifstream f(percorso, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(Risorsa, EIlSorgenteColPrefissoDelProduttore) {
    std::string atteso =
        leggi(std::string(ORVANE_SORGENTI) + "/src/attacca/" + std::string(nome_aiutante));
    // leggi returns an empty string for a file it can't open, so a wrong source path shows up here
    // and not as a long text difference.
    ASSERT_FALSE(atteso.empty());
    const std::string segnaposto = "@ORVANE_DOMINIO_ROVESCIATO@";
    const auto dove = atteso.find(segnaposto);
    ASSERT_NE(dove, std::string::npos);
    // Only the first placeholder is replaced, so the comparison below expects any later one to be
    // embedded unchanged.
    atteso.replace(dove, segnaposto.size(), impostazioni::dominio_rovesciato);
    EXPECT_EQ(script_aiutante, atteso);
    // Looks for the finished IQN prefix between single quotes, which ties the placeholder to its
    // place in the script as well as to its value.
    EXPECT_NE(script_aiutante.find("'iqn.2026-01." + std::string(impostazioni::dominio_rovesciato) +
                                   ".orvane:disco'"),
              std::string::npos);
}

TEST(Risorsa, RigheCrlfSenzaBomEAsciiFuoriDaiCommenti) {
    const std::string_view s = script_aiutante;
    // On a shorter text, size() - 2 would wrap around and the substr below would throw.
    ASSERT_GE(s.size(), 2u);
    EXPECT_NE(s.substr(0, 3), "\xef\xbb\xbf");
    EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
    std::size_t inizio = 0, numero = 1;
    while (inizio < s.size()) {
        const auto fine = s.find('\n', inizio);
        // The last line needs its newline too. This must be fatal: with npos, fine + 1 wraps to 0
        // and the loop would start over without end.
        ASSERT_NE(fine, std::string_view::npos);
        const auto riga = s.substr(inizio, fine - inizio);
        SCOPED_TRACE("riga " + std::to_string(numero));
        ASSERT_FALSE(riga.empty());
        EXPECT_EQ(riga.back(), '\r');
        // The carriage return before the newline is cut off first, so any other one found is a
        // stray inside the line.
        EXPECT_EQ(riga.substr(0, riga.size() - 1).find('\r'), std::string_view::npos);
        for (std::size_t i = 0; i < riga.size(); ++i)
            if (static_cast<unsigned char>(riga[i]) >= 0x80) {
                // A byte outside ASCII is accepted only after a '#' on the same line. Checking the
                // first such byte is enough, since that '#' also precedes the later ones.
                EXPECT_NE(riga.substr(0, i).find('#'), std::string_view::npos);
                break;
            }
        inizio = fine + 1;
        ++numero;
    }
}

TEST(Elevazione, IlSegretoE128BitCasualiInEsadecimale) {
    const auto a = nuovo_segreto(), b = nuovo_segreto();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // 128 bits are 16 bytes, and two hexadecimal digits for each make 32 characters.
    EXPECT_EQ(a.valore().size(), 32u);
    EXPECT_EQ(a.valore().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.valore(), b.valore());
}

TEST(Elevazione, LIqnPerdeSoloLeVirgoletteSingole) {
    // PowerShell also takes U+2018 to U+201B as single quotes, so any of them could end a quoted
    // string and all must go. Double quotes, the prime U+2032 and accented letters can't do that
    // and stay.
    const std::pair<std::string, std::string> casi[] = {
        {"iqn.2026-01.example.produttore.orvane:disco7",
         "iqn.2026-01.example.produttore.orvane:disco7"},
        {"iqn.x:d'isco", "iqn.x:disco"},
        {"\u2018iqn\u2019.x\u201a:\u201bdisco''", "iqn.x:disco"},
        {"iqn.x:\u201cdisco\u201d\u2032\u00e8", "iqn.x:\u201cdisco\u201d\u2032\u00e8"},
        {"", ""},
    };
    for (const auto& [dato, atteso] : casi)
        EXPECT_EQ(senza_virgolette(dato), atteso) << dato;
}

} // namespace
} // namespace orvane::attacca
