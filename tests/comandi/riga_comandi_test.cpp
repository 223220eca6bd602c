/*
 * Checks how one line of input becomes a call and how an answer line is written back.
 * leggi_chiamata_riga yields either the call, with its id, name and arguments, or a reason in
 * words, which risposta_errore must carry as valid JSON. The id may be a nested value and has to
 * come back unchanged, so the answer can be matched to its call.
 */
#include "comandi/riga_comandi.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace orvane {
namespace {

namespace json = boost::json;

TEST(RigaComandi, LeggeLeChiamateERifiutaIlRestoColSuoMotivo) {
    struct Caso {
        const char* riga;
        const char* rifiuto; // nullptr: a call
    };
    // rifiuto is only the start of the expected text, since details may follow, as after "la riga
    // non e' JSON: ". "AAE" has three characters, and padded base64 comes in fours, so it is
    // refused where "AAEC" passes. A closing \r is accepted.
    const Caso casi[] = {
        {R"({"id":1,"cmd":"ponte_stato"})", nullptr},
        {R"({"id":[1,{"a":2.5}],"cmd":"x","args":"AAEC"})", nullptr},
        {"{\"id\":null,\"cmd\":\"ponte_ferma\",\"args\":null}\r", nullptr},
        {"non json", "la riga non e' JSON: "},
        {"[1]", "la riga non e' un oggetto JSON"},
        {R"({"id":1,"cmd":5})", "manca \"cmd\""},
        {R"({"cmd":"ponte_stato"})", "manca \"id\""},
        {R"({"id":1,"cmd":"x","args":"AAE"})", "\"args\" come stringa deve essere base64"},
        {R"({"id":1,"cmd":"x","args":5})", "\"args\" deve essere"},
        // Past a double's range: the echoed id would be no JSON at all.
        {R"({"id":1.5e400,"cmd":"ponte_stato"})", "la riga ha un numero troppo grande per JSON"},
        {R"({"id":[-1e999],"cmd":"ponte_stato"})", "la riga ha un numero troppo grande per JSON"},
        {R"({"id":1,"cmd":"ponte_avvia","args":{"portaRemota":1e309}})",
         "la riga ha un numero troppo grande per JSON"},
    };
    for (const auto& c : casi) {
        const auto letta = leggi_chiamata_riga(c.riga);
        if (!c.rifiuto) {
            EXPECT_TRUE(letta) << c.riga << ": " << (letta ? "" : letta.errore());
            continue;
        }
        ASSERT_FALSE(letta) << c.riga;
        const auto& rifiuto = letta.errore();
        EXPECT_TRUE(rifiuto.starts_with(c.rifiuto)) << c.riga << ": " << rifiuto;
        // The refusal travels in an answer line that is JSON with id null.
        const auto risposta = json::parse(risposta_errore(nullptr, rifiuto));
        EXPECT_TRUE(risposta.at("id").is_null());
        EXPECT_EQ(risposta.at("err").as_string(), rifiuto);
    }
}

TEST(RigaComandi, LaChiamataTieneIdNomeEArgomenti) {
    auto letta =
        leggi_chiamata_riga(R"({"args":{"iqn":"iqn.x"},"id":{"n":[1,"a"]},"cmd":"disco_attacca"})");
    ASSERT_TRUE(letta) << letta.errore();
    const auto& c = letta.valore();
    EXPECT_EQ(c.nome, "disco_attacca");
    EXPECT_EQ(c.id, json::parse(R"({"n":[1,"a"]})"));
    EXPECT_FALSE(c.argomenti.payload_byte);
    // Compared as parsed values, so spacing in the kept text does not count.
    EXPECT_EQ(json::parse(c.argomenti.json), json::parse(R"({"iqn":"iqn.x"})"));
    // The result is inserted as JSON, not as a string: null comes out bare, and the nested id
    // returns as it came.
    EXPECT_EQ(risposta_ok(c.id, "null"), R"({"id":{"n":[1,"a"]},"ok":null})");

    auto byte = leggi_chiamata_riga(R"({"id":7,"cmd":"ponte_avvia","args":"AAEC"})");
    ASSERT_TRUE(byte) << byte.errore();
    EXPECT_TRUE(byte->argomenti.payload_byte);
    EXPECT_TRUE(riga_vuota(" \t\r"));
    EXPECT_FALSE(riga_vuota(" x"));
}

} // namespace
} // namespace orvane
