// The text helpers on the inputs where they can go wrong: UTF-8 that is
// overlong, a surrogate, past U+10FFFF or cut short; base64's padding; a
// known SHA-256; white space of every kind.

#include "comune/testo.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {
namespace {

using namespace std::string_literals;

TEST(Testo, Utf8ValidoSoloPerSequenzeBenFormate) {
    const std::pair<std::string, bool> casi[] = {
        {"", true},
        {"iqn.2026-01:disco", true},
        {"\xc3\xa8", true},              // U+00E8
        {"\xe2\x80\x98", true},          // U+2018
        {"\xf0\x9f\x98\x80", true},      // U+1F600
        {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF, the last code point
        {"\xc0\x80", false},             // U+0000 in two bytes
        {"\xc1\xbf", false},             // U+007F in two bytes
        {"\xe0\x9f\xbf", false},         // U+07FF in three bytes
        {"\xf0\x8f\xbf\xbf", false},     // U+FFFF in four bytes
        {"\xed\xa0\x80", false},         // U+D800, a surrogate
        {"\xed\xbf\xbf", false},         // U+DFFF, a surrogate
        {"\xf4\x90\x80\x80", false},     // U+110000
        {"\xe2\x80", false},             // cut short at the end
        {"\xf0\x9f\x98 ", false},        // cut short by an ASCII byte
        {"a\x80", false},                // a continuation byte alone
        {"\xf8\x88\x80\x80\x80", false}, // the old five-byte form
        {"\xff", false},
        {"ok\0ok"s, true},
    };
    for (const auto& [testo, valido] : casi)
        EXPECT_EQ(utf8_valido(testo), valido) << testing::PrintToString(testo);
}

TEST(Testo, OgniSequenzaColSuoPuntoEIByteStortiDaSoli) {
    std::vector<std::pair<std::string, std::optional<char32_t>>> visti;
    per_ogni_sequenza("a\xff\xe2\x80\x98\xe2\x80",
                      [&](std::string_view pezzo, std::optional<char32_t> punto) {
                          visti.emplace_back(std::string(pezzo), punto);
                      });
    const std::vector<std::pair<std::string, std::optional<char32_t>>> attesi = {
        {"a", U'a'},
        {"\xff", std::nullopt},
        {"\xe2\x80\x98", U'\u2018'},
        {"\xe2", std::nullopt},
        {"\x80", std::nullopt},
    };
    EXPECT_EQ(visti, attesi);
}

TEST(Testo, Utf16leConCoppieSurrogateEUfffdPerIByteStorti) {
    const std::pair<std::string, std::string> casi[] = {
        {"", ""},
        {"A", "A\0"s},
        {"\xc3\xa8", "\xe8\x00"s},
        {"\xe6\x97\xa5", "\xe5\x65"s},                 // U+65E5
        {"\xf0\x9f\x98\x80", "\x3d\xd8\x00\xde"s},     // U+1F600: D83D DE00
        {"\xf4\x8f\xbf\xbf", "\xff\xdb\xff\xdf"s},     // U+10FFFF: DBFF DFFF
        {"\xff", "\xfd\xff"s},                         // U+FFFD
        {"\xed\xa0\x80", "\xfd\xff\xfd\xff\xfd\xff"s}, // each byte of a surrogate
        {"\xe2\x80'", "\xfd\xff\xfd\xff'\0"s},         // a quote after a cut sequence stays
    };
    for (const auto& [utf8, atteso] : casi)
        EXPECT_EQ(utf16le(utf8), atteso) << testing::PrintToString(utf8);
}

TEST(Testo, Base64ConLaSuaImbottitura) {
    const std::pair<std::string, std::string> casi[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\0\xff\xfe"s, "AP/+"},
        {"utente:pass word", "dXRlbnRlOnBhc3Mgd29yZA=="},
    };
    for (const auto& [dati, atteso] : casi)
        EXPECT_EQ(in_base64(dati), atteso) << testing::PrintToString(dati);
}

TEST(Testo, ImprontaSha256EsadecimaleMinuscola) {
    EXPECT_EQ(impronta_sha256(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(impronta_sha256("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const unsigned char byte[] = {0x00, 0x0f, 0xf0, 0xff, 0xa5};
    EXPECT_EQ(esadecimale(byte, sizeof byte), "000ff0ffa5");
    EXPECT_EQ(esadecimale(byte, 0), "");
}

TEST(Testo, SpuntataTogliOgniBiancoAiDueCapi) {
    const std::pair<std::string, std::string> casi[] = {
        {"", ""},           {" \t\r\n\v\f", ""},
        {"a", "a"},         {" \t segreto \r\n", "segreto"},
        {"\va b\f", "a b"}, {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"}, // U+00A0 is no ASCII blank
    };
    for (const auto& [riga, attesa] : casi)
        EXPECT_EQ(spuntata(riga), attesa) << testing::PrintToString(riga);
}

} // namespace
} // namespace orvane
