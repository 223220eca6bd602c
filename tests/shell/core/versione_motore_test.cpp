// The engine's version against the console's minimum: the console and the
// installer refuse an older runtime as they refuse a missing one.

#include "shell/core/versione_motore.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace orvane::shell {
namespace {

constexpr std::string_view minima = "113.0.1774.30";

TEST(VersioneMotore, ConfrontataNumeroPerNumeroNonComeTesto) {
    struct Caso {
        std::string_view trovata;
        bool sufficiente;
    };
    const Caso casi[] = {
        {"113.0.1774.30", true},
        {"113.0.1774.31", true},
        {"113.0.1775.0", true},
        {"114.0.0.0", true},
        {"1000.0.0.0", true}, // as text "1000" < "113"
        {"143.0.3650.66", true},
        {"113.0.1774.29", false},
        {"113.0.999.99", false},   // as text "999" > "1774"
        {"99.0.9999.9999", false}, // as text "99" > "113"
        {"101.0.1210.39", false},
        {"113.0.1774.30 beta", true}, // preview channels name themselves after the numbers
        {"112.0.1722.64 dev", false},
    };
    for (const auto& c : casi)
        EXPECT_EQ(versione_motore_sufficiente(c.trovata, minima), c.sufficiente) << c.trovata;
}

TEST(VersioneMotore, UnaVersioneCheNonSiLeggeNonPassaMai) {
    for (std::string_view testo :
         {"", "113", "113.0.1774", "113.0.1774.30.1", "113.0.1774.x", "113..1774.30", "+114.0.0.0",
          "-1.0.0.0", " 114.0.0.0", "114.0.0.0 ", "114.0.0.0 beta extra", "99999999999.0.0.0",
          "114.0.0.0\n", "114,0,0,0"})
        EXPECT_FALSE(versione_motore_sufficiente(testo, minima)) << '"' << testo << '"';
    EXPECT_FALSE(versione_motore_sufficiente("120.0.2210.91", "minima"));
    const auto letta = leggi_versione_motore("124.0.2478.51 canary");
    ASSERT_TRUE(letta);
    EXPECT_EQ(*letta, (VersioneMotore{124, 0, 2478, 51}));
}

} // namespace
} // namespace orvane::shell
