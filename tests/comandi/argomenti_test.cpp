/*
 * Pins the exact texts that LettoreArgomenti gives when a command's arguments cannot be read. Each
 * case builds an Argomenti, either JSON text or a bytes payload, reads keys from it one at a time
 * and compares the error word for word, since key, command and cause all stand in that text.
 * Reading order matters: the first bad key decides the answer, so the helper stops there and later
 * keys go unread.
 */
#include "comandi/argomenti.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Reads ponte_avvia's arguments in its order and returns the first failure,
// or "" when all were read.
std::string prima_causa(const Argomenti& a) {
    // The command name given here comes back in the error texts, so it must match the expected
    // strings below.
    LettoreArgomenti l("ponte_avvia", a);
    if (auto v = l.stringa("server"); !v)
        return v.errore();
    if (auto v = l.stringa("credenziale"); !v)
        return v.errore();
    if (auto v = l.stringa("id"); !v)
        return v.errore();
    if (auto v = l.porta("portaRemota"); !v)
        return v.errore();
    // Unlike portaRemota, this key may be missing or null; a value that is present must still fit
    // u16, as the 70000 and true cases show.
    if (auto v = l.porta_facoltativa("portaLocale"); !v)
        return v.errore();
    return "";
}

// With {"credenziale":"c"} server, id and portaRemota are all missing, yet the error names server,
// because it is read first.
TEST(Argomenti, DecideLaPrimaChiaveSbagliataInOrdine) {
    const std::string frame = "invalid args `{}` for command `ponte_avvia`: ";
    struct Caso {
        const char* json;
        std::string atteso;
    };
    // The accepted rows cover both ends of the range, 0 and 65535, and an unknown key x that is
    // ignored. Keys match by case, so "Server" leaves server missing. A required key set to null
    // is a type error, not a missing key. A whole number outside u16, such as 65536 or -1, is an
    // invalid value, while 1.5 or "3260" is an invalid type.
    const Caso casi[] = {
        {R"({"server":"s","credenziale":"c","id":"i","portaRemota":3260})", ""},
        {R"({"server":"s","credenziale":"c","id":"i","portaRemota":0,"portaLocale":null})", ""},
        {R"({"server":"s","credenziale":"c","id":"i","portaRemota":65535,"portaLocale":0,"x":1})",
         ""},
        {R"({})", "invalid args `server` for command `ponte_avvia`: command ponte_avvia missing "
                  "required key server"},
        {R"({"credenziale":"c"})", "invalid args `server` for command `ponte_avvia`: command "
                                   "ponte_avvia missing required key server"},
        {R"({"Server":"s","credenziale":"c","id":"i","portaRemota":1})",
         "invalid args `server` for command `ponte_avvia`: command ponte_avvia missing required "
         "key server"},
        {R"({"server":null,"credenziale":"c"})",
         "invalid args `server` for command `ponte_avvia`: invalid type: null, expected a string"},
        {R"({"server":5})",
         "invalid args `server` for command `ponte_avvia`: invalid type: integer `5`, expected a "
         "string"},
        {R"({"server":"s","credenziale":"c","id":"i"})",
         "invalid args `portaRemota` for command `ponte_avvia`: command ponte_avvia missing "
         "required key portaRemota"},
        {R"({"server":"s","credenziale":"c","id":"i","portaRemota":65536})",
         "invalid args `portaRemota` for command `ponte_avvia`: invalid value: integer `65536`, "
         "expected u16"},
        {R"({"server":"s","credenziale":"c","id":"i","portaRemota":-1})",
         "invalid args `portaRemota` for command `ponte_avvia`: invalid value: integer `-1`, "
         "expected u16"},
        {R"({"server":"s","credenziale":"c","id":"i","portaRemota":"3260"})",
         "invalid args `portaRemota` for command `ponte_avvia`: invalid type: string \"3260\", "
         "expected u16"},
        {R"({"server":"s","credenziale":"c","id":"i","portaRemota":null})",
         "invalid args `portaRemota` for command `ponte_avvia`: invalid type: null, expected u16"},
        {R"({"server":"s","credenziale":"c","id":"i","portaRemota":1.5})",
         "invalid args `portaRemota` for command `ponte_avvia`: invalid type: floating point "
         "`1.5`, expected u16"},
        {R"({"server":"s","credenziale":"c","id":"i","portaRemota":1,"portaLocale":true})",
         "invalid args `portaLocale` for command `ponte_avvia`: invalid type: boolean `true`, "
         "expected u16"},
        {R"({"server":"s","credenziale":"c","id":"i","portaRemota":1,"portaLocale":70000})",
         "invalid args `portaLocale` for command `ponte_avvia`: invalid value: integer `70000`, "
         "expected u16"},
    };
    for (const auto& c : casi)
        EXPECT_EQ(prima_causa(Argomenti{false, c.json}), c.atteso) << c.json;
}

TEST(Argomenti, IlCaricoDiByteNominaLaPrimaChiaveLetta) {
    EXPECT_EQ(prima_causa(Argomenti{true, ""}),
              "invalid args `server` for command `ponte_avvia`: command ponte_avvia expected a "
              "value for key server but the IPC call used a bytes payload");
    // An optional key fails too on a bytes payload: it does not count as absent.
    LettoreArgomenti l("disco_attacca", Argomenti{true, ""});
    EXPECT_EQ(l.stringa_facoltativa("iqn").errore(),
              "invalid args `iqn` for command `disco_attacca`: command disco_attacca expected a "
              "value for key iqn but the IPC call used a bytes payload");
}

TEST(Argomenti, UnTestoFacoltativoAssenteONulloEVuoto) {
    // A missing key and an explicit null must look the same to the command: both read well and
    // give an empty optional.
    for (const char* json : {R"({})", R"({"iqn":null})"}) {
        LettoreArgomenti l("disco_attacca", Argomenti{false, json});
        auto v = l.stringa_facoltativa("iqn");
        ASSERT_TRUE(v.ok()) << json;
        EXPECT_FALSE(v.valore().has_value());
    }
    // Optional covers only absence and null: an array is still refused, and the cause calls it a
    // sequence.
    LettoreArgomenti l("disco_attacca", Argomenti{false, R"({"iqn":["x"]})"});
    EXPECT_EQ(l.stringa_facoltativa("iqn").errore(),
              "invalid args `iqn` for command `disco_attacca`: invalid type: sequence, expected a "
              "string");
}

} // namespace
} // namespace orvane
