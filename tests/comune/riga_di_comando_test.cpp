// A Windows program gets one command line; what it splits back must be the
// arguments the console meant, whatever the user's folder names hold.
#include "comune/riga_di_comando.hpp"
#include "comune/utf16.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

namespace orvane {
namespace {

struct Caso {
    std::vector<std::string> argomenti;
    std::string riga;
};

const std::vector<Caso> casi = {
    {{"powershell", "-NoProfile"}, "powershell -NoProfile"},
    {{"a b", "c"}, R"("a b" c)"},
    {{""}, R"("")"},
    {{"x", "", "y"}, R"(x "" y)"},
    {{R"(di "lui")"}, R"("di \"lui\"")"},
    {{R"(C:\Utenti\O'Brien Zoë\Temp\)"}, R"("C:\Utenti\O'Brien Zoë\Temp\\")"},
    {{R"(a\\b)"}, R"(a\\b)"},
    {{R"(a\"b)"}, R"("a\\\"b")"},
    {{R"(fine\\)", "tab\tqui"}, "fine\\\\ \"tab\tqui\""},
    {{R"(\\server\cartella con spazi\\)"}, R"("\\server\cartella con spazi\\\\")"},
};

TEST(RigaDiComando, VirgoletteSoloDoveLaDivisioneLeRichiede) {
    for (const auto& c : casi) {
        SCOPED_TRACE(c.riga);
        EXPECT_EQ(riga_di_comando(c.argomenti), c.riga);
    }
}

#ifdef _WIN32

// The system's own splitter gives back every argument, byte for byte. A
// program name goes first: CommandLineToArgvW reads the first token by
// simpler rules, as Windows does for the program's path.
TEST(RigaDiComando, CommandLineToArgvWRestituisceGliArgomenti) {
    for (const auto& c : casi) {
        SCOPED_TRACE(c.riga);
        std::vector<std::string> tutti{"C:\\Windows\\programma.exe"};
        tutti.insert(tutti.end(), c.argomenti.begin(), c.argomenti.end());
        int quanti = 0;
        LPWSTR* divisi = ::CommandLineToArgvW(in_utf16(riga_di_comando(tutti)).c_str(), &quanti);
        ASSERT_NE(divisi, nullptr);
        ASSERT_EQ(quanti, static_cast<int>(tutti.size()));
        for (int i = 0; i < quanti; ++i)
            EXPECT_EQ(std::wstring(divisi[i]), in_utf16(tutti[static_cast<std::size_t>(i)]));
        ::LocalFree(divisi);
    }
}

#endif

} // namespace
} // namespace orvane
