// The crossing between the program's UTF-8 and Windows' UTF-16, with texts
// outside the ANSI code page: accented, non-Latin, and beyond the Basic
// Multilingual Plane (a surrogate pair in UTF-16).

#include "comune/utf16.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32

namespace orvane {
namespace {

TEST(Utf16, OgniTestoVaETornaUguale) {
    struct Caso {
        std::string utf8;
        std::wstring utf16;
    };
    const Caso casi[] = {
        {"", L""},
        {"disco.img", L"disco.img"},
        {"C:\\Utenti\\José\\perché", L"C:\\Utenti\\Jos\u00e9\\perch\u00e9"},
        {"日本 Документы", L"\u65e5\u672c \u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b"},
        {"cartella \xf0\x9f\x92\xbe fine", L"cartella \xd83d\xdcbe fine"},
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& caso : casi) {
        EXPECT_EQ(in_utf16(caso.utf8), caso.utf16) << caso.utf8;
        EXPECT_EQ(in_utf8(caso.utf16), caso.utf8) << caso.utf8;
    }
}

} // namespace
} // namespace orvane

#endif
