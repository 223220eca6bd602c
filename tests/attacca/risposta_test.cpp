// Reading the helper's answer strictly, and the attached disk's JSON form.
#include "attacca/attacca.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvane::attacca {
namespace {

// Fields missing from the answer must come out as "" or 0, so each case spells out the whole
// expected structure and all five fields are compared.
TEST(Risposta, LeggeLeFormeValide) {
    struct Caso {
        std::string riga;
        RispostaAttacco attesa;
    };
    // The numbers reach both ends of a signed 32-bit disk number and the top of an unsigned 64-bit
    // size. That top, 18446744073709551615, would lose digits if it passed through a double. The
    // repeated "y" sits inside an ignored key's value and is accepted, unlike a repeated key at
    // the top level.
    const Caso casi[] = {
        {R"({"ok":true})", {true, "", 0, "", 0}},
        {R"({"ok":false,"errore":"no"})", {false, "no", 0, "", 0}},
        {R"({"ok":true,"disco":3,"nome":"Msft Virtual Disk","byte":10737418240,"stato":"Online","partizioni":"RAW"})",
         {true, "", 3, "Msft Virtual Disk", 10737418240u}},
        // key order is free; unknown keys are ignored whatever they hold
        {R"({"byte":5,"altro":{"x":[null,{"y":1,"y":2}]},"nome":"n","disco":-1,"ok":true})",
         {true, "", -1, "n", 5}},
        {R"({"ok":true,"disco":2147483647,"byte":18446744073709551615})",
         {true, "", std::numeric_limits<std::int32_t>::max(), "",
          std::numeric_limits<std::uint64_t>::max()}},
        {R"({"ok":true,"disco":-2147483648})",
         {true, "", std::numeric_limits<std::int32_t>::min(), "", 0}},
        {R"({"ok":true,"nome":"\u00e8 l\u0027ora"})", {true, "", 0, "\u00e8 l'ora", 0}},
        // the array form: fields in order, trailing ones optional
        {R"([true])", {true, "", 0, "", 0}},
        {R"([false,"e"])", {false, "e", 0, "", 0}},
        {R"([true,"",7,"n",9])", {true, "", 7, "n", 9}},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.riga);
        const auto r = leggi_risposta(c.riga);
        // Fatal, because the lines below dereference the result.
        ASSERT_TRUE(r) << r.errore();
        EXPECT_EQ(r->ok, c.attesa.ok);
        EXPECT_EQ(r->errore, c.attesa.errore);
        EXPECT_EQ(r->disco, c.attesa.disco);
        EXPECT_EQ(r->nome, c.attesa.nome);
        EXPECT_EQ(r->byte, c.attesa.byte);
    }
}

TEST(Risposta, RifiutaLeFormeStorte) {
    struct Caso {
        std::string riga;
        // An empty text is found in any description, so such a case only asks for a refusal with
        // some description.
        std::string nel_testo; // what the description must point at
    };
    const Caso casi[] = {
        {"", ""},
        {"non json", ""},
        {R"({"ok":true)", ""},
        {R"({"ok":true} x)", ""},
        {R"({"ok":true}{})", ""},
        {R"({"ok":true,"ok":true})", "`ok`"},
        {R"({"ok":true,"nome":"a","nome":"a"})", "`nome`"},
        {R"({"ok":true,"n\u006fme":"a","nome":"b"})", "`nome`"},
        {R"({"ok":true,"stato":1,"stato":2})", "`stato`"},
        {R"({"disco":1})", "`ok`"},
        {R"({})", "`ok`"},
        {R"({"ok":null})", "`ok`"},
        {R"({"ok":1})", "`ok`"},
        {R"({"ok":"true"})", "`ok`"},
        {R"({"ok":true,"errore":null})", "`errore`"},
        {R"({"ok":true,"nome":5})", "`nome`"},
        {R"({"ok":true,"disco":null})", "`disco`"},
        {R"({"ok":true,"disco":"1"})", "`disco`"},
        {R"({"ok":true,"disco":2147483648})", "`disco`"},
        {R"({"ok":true,"disco":-2147483649})", "`disco`"},
        {R"({"ok":true,"disco":1.5})", "`disco`"},
        {R"({"ok":true,"byte":-1})", "`byte`"},
        {R"({"ok":true,"byte":18446744073709551616})", "`byte`"},
        {R"({"ok":true,"byte":true})", "`byte`"},
        {R"([])", ""},
        {R"([true,"",0,"",0,0])", ""},
        {R"([null])", "`ok`"},
        {R"([true,"",0,null])", "`nome`"},
        {"true", ""},
        {"null", ""},
        {R"("ok")", ""},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.riga);
        const auto r = leggi_risposta(c.riga);
        // Fatal as well, since the description is read only from a failed result.
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.errore().empty());
        EXPECT_NE(r.errore().find(c.nel_testo), std::string::npos) << r.errore();
    }
}

TEST(Risposta, IlDiscoSiScriveConTreChiaviInOrdine) {
    DiscoAttaccato d;
    d.disco = -1;
    // The name mixes what JSON must escape, quotes and a newline, with a letter that is expected
    // to stay as it is.
    d.nome = "collegato, \"ma\" \u00e8\n";
    d.byte = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(json_disco(d), R"({"disco":-1,"nome":"collegato, \"ma\" )"
                             "\u00e8"
                             R"(\n","byte":18446744073709551615})");
}

} // namespace
} // namespace orvane::attacca
