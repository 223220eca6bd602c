#include "banco.hpp"
#include "supporto/esegui.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace orvane::prova {

namespace fs = std::filesystem;

// The IQN is taken by value so that the coroutine owns it while suspended, whatever becomes of the
// caller's string.
boost::asio::awaitable<std::optional<Esito<attacca::DiscoAttaccato>>>
attacca_in_compito(std::uint16_t porta_ponte, std::string iqn, std::chrono::milliseconds attesa,
                   std::chrono::milliseconds presentazione) {
    co_return co_await attacca::attacca(porta_ponte, std::move(iqn), attesa, presentazione);
}

void BancoAttacco::SetUp() {
    cartella =
        fs::temp_directory_path() / fmt::format("orvane-attacca-{:08x}", std::random_device{}());
    // create_directory gives false for a folder that already exists, so a name clash stops the
    // test before its body runs.
    ASSERT_TRUE(fs::create_directory(cartella));
    temporanea = cartella / "tmp";
    fs::create_directories(temporanea);
    usa_temporanea(temporanea);
#ifndef _WIN32
    // On Windows the stand-in "powershell" is where Windows keeps Windows
    // PowerShell (the test prefix's system folder; see wine.sh), the only
    // place the console ever starts it from.
    fs::create_directories(cartella / "bin");
    fs::create_symlink(ORVANE_FINTO_POWERSHELL, cartella / "bin" / "powershell");
    const char* path = std::getenv("PATH");
    imposta("PATH", (cartella / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
#endif
    imposta("ORVANE_FINTO_CARTELLA", cartella.string());
    for (const char* nome : {"ORVANE_FINTO_CONSENSO", "ORVANE_FINTO_PASSI", "ORVANE_FINTO_PWSH",
                             "ORVANE_FINTO_AIUTANTE", "ORVANE_FINTO_MANOMETTI"})
        imposta(nome, std::nullopt);
}

void BancoAttacco::TearDown() {
    ambiente_.ripristina();
    std::error_code ignorato;
    // The error_code form keeps a failed deletion from throwing out of TearDown.
    fs::remove_all(cartella, ignorato);
}

void BancoAttacco::imposta(const std::string& nome, std::optional<std::string> valore) {
    ambiente_.imposta(nome, valore);
}

void BancoAttacco::usa_temporanea(const fs::path& c) {
#ifdef _WIN32
    imposta("TMP", c.string());
    imposta("TEMP", c.string());
#else
    imposta("TMPDIR", c.string());
#endif
}

Esito<attacca::DiscoAttaccato> BancoAttacco::attacca_ora(std::string iqn,
                                                         std::chrono::milliseconds attesa,
                                                         std::uint16_t porta_ponte,
                                                         std::chrono::seconds limite,
                                                         std::chrono::milliseconds presentazione) {
    // The dereference unwraps the optional that attacca_in_compito puts around the result.
    return *esegui(rt, attacca_in_compito(porta_ponte, std::move(iqn), attesa, presentazione),
                   limite);
}

void BancoAttacco::stacca_ora(attacca::DiscoAttaccato d, std::chrono::milliseconds attesa) {
    esegui(rt, attacca::stacca(std::move(d), attesa));
}

std::string BancoAttacco::registro() const {
    return contenuto(cartella / "registro.txt");
}

std::string contenuto(const fs::path& file) {
    std::ifstream f(file, std::ios::binary);
    std::ostringstream s;
    // A file that can't be opened yields an empty string, so registro can be called before the
    // first note exists.
    s << f.rdbuf();
    return s.str();
}

bool entro(std::chrono::milliseconds limite, const std::function<bool()>& condizione) {
    const auto fine = std::chrono::steady_clock::now() + limite;
    while (!condizione()) {
        // A last check after the deadline counts a condition that came true during the final
        // sleep. With a limit of 50 ms the checks fall near 0, 20, 40 and 60 ms, and the one at 60
        // is repeated before giving up.
        if (std::chrono::steady_clock::now() >= fine)
            return condizione();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace orvane::prova
