// What becomes of a new window the page asks for: never a window; the user's
// browser for a plain web address the user asked for, nothing for the rest.

#include "shell/core/finestre_nuove.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvane::shell {
namespace {

TEST(FinestreNuove, SoloIndirizziWebChiestiDallUtenteVannoAlBrowser) {
    struct Caso {
        std::string indirizzo;
        bool fuori; // asked by the user: opens in the browser
    };
    const std::string lungo = "https://esempio.example/";
    const Caso casi[] = {
        {"https://esempio.example/", true},
        {"http://esempio.example", true},
        {"HTTPS://Esempio.Example/Percorso?a=1&b=%20#frammento", true},
        {"hTtP://esempio.example:8080/x", true},
        {"https://esempio.example?domanda", true},
        {"https://esempio.example#frammento", true},
        {"https://sotto_dominio.esempio-1.example/", true},
        {"https://127.0.0.1:65535/", true},
        {"https://[::1]/", true},
        {"https://[2001:db8::7]:443/x", true},
        {"https://xn--perch-fsa.example/", true},
        {lungo + std::string(8 * 1024 - lungo.size(), 'a'), true},
        // Over the bound.
        {lungo + std::string(8 * 1024 - lungo.size() + 1, 'a'), false},
        // Other schemes, and what only looks like a web address.
        {"file:///C:/x", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"javascript://esempio.example/%0Aalert(1)", false},
        {"data:text/html,<b>x</b>", false},
        {"about:blank", false},
        {"about://blank", false},
        {"blob:https://esempio.example/1234", false},
        {"ftp://esempio.example/", false},
        {"mailto:chi@esempio.example", false},
        {"ms-settings:privacy", false},
        {"httpx://esempio.example/", false},
        {"https:esempio.example", false},
        {"https:/esempio.example", false},
        {" https://esempio.example/", false},
        {"https ://esempio.example/", false},
        {"xhttps://esempio.example/", false},
        // No host, or no host that could be one.
        {"https://", false},
        {"https:///percorso", false},
        {"https://?x", false},
        {"https://:443/", false},
        {"https://.../", false},
        {"https://esempio.example:/", false},
        {"https://esempio.example:65536/", false},
        {"https://esempio.example:99999/", false},
        {"https://esempio.example:8o/", false},
        {"https://[]/", false},
        {"https://[::1/", false},
        {"https://[::1]x/", false},
        {"https://[fe80::1%25eth0]/", false},
        {"https://esem*pio.example/", false},
        {"https://utente:segreto@esempio.example/", false},
        {"https://banca.example@altro.example/", false},
        // What an engine never writes.
        {"https://esempio.example/a b", false},
        {"https://esempio.example/\ta", false},
        {"https://esempio.example/\na", false},
        {std::string("https://esempio.example/\0a", 26), false},
        {"https://esempio.example/\x7F", false},
        {"https://esempio.example/\xC3\xA0", false},
        {"https://esempio.example/\" --altro", false},
        {"https://esempio.example\\@altro.example/", false},
        {"", false},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(apri_nel_browser(c.indirizzo, true), c.fuori) << c.indirizzo;
        // Whatever the page asks by itself goes nowhere.
        EXPECT_FALSE(apri_nel_browser(c.indirizzo, false)) << c.indirizzo;
    }
}

} // namespace
} // namespace orvane::shell
