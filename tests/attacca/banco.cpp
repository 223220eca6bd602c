#include "banco.hpp"
#include "supporto/esegui.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvane::prova {

namespace fs = std::filesystem;

boost::asio::awaitable<std::optional<Esito<attacca::DiscoAttaccato>>>
attacca_in_compito(std::uint16_t porta_ponte, std::string iqn, std::chrono::milliseconds attesa,
                   std::chrono::milliseconds presentazione) {
    co_return co_await attacca::attacca(porta_ponte, std::move(iqn), attesa, presentazione);
}

void BancoAttacco::SetUp() {
    std::string modello = (fs::temp_directory_path() / "orvane-attacca-XXXXXX").string();
    ASSERT_NE(::mkdtemp(modello.data()), nullptr);
    cartella = modello;
    temporanea = cartella / "tmp";
    fs::create_directories(temporanea);
    fs::create_directories(cartella / "bin");
    fs::create_symlink(ORVANE_FINTO_POWERSHELL, cartella / "bin" / "powershell");

    const char* path = std::getenv("PATH");
    imposta("PATH", (cartella / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    imposta("TMPDIR", temporanea.string());
    imposta("ORVANE_FINTO_CARTELLA", cartella.string());
    for (const char* nome : {"ORVANE_FINTO_CONSENSO", "ORVANE_FINTO_PASSI", "ORVANE_FINTO_PWSH",
                             "ORVANE_FINTO_AIUTANTE", "ORVANE_FINTO_MANOMETTI"})
        imposta(nome, std::nullopt);
}

void BancoAttacco::TearDown() {
    for (const auto& [nome, valore] : vecchi_) {
        if (valore)
            ::setenv(nome.c_str(), valore->c_str(), 1);
        else
            ::unsetenv(nome.c_str());
    }
    std::error_code ignorato;
    fs::remove_all(cartella, ignorato);
}

void BancoAttacco::imposta(const std::string& nome, std::optional<std::string> valore) {
    if (!vecchi_.count(nome)) {
        const char* v = std::getenv(nome.c_str());
        vecchi_[nome] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    if (valore)
        ::setenv(nome.c_str(), valore->c_str(), 1);
    else
        ::unsetenv(nome.c_str());
}

Esito<attacca::DiscoAttaccato> BancoAttacco::attacca_ora(std::string iqn,
                                                         std::chrono::milliseconds attesa,
                                                         std::uint16_t porta_ponte,
                                                         std::chrono::seconds limite,
                                                         std::chrono::milliseconds presentazione) {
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
    s << f.rdbuf();
    return s.str();
}

bool entro(std::chrono::milliseconds limite, const std::function<bool()>& condizione) {
    const auto fine = std::chrono::steady_clock::now() + limite;
    while (!condizione()) {
        if (std::chrono::steady_clock::now() >= fine)
            return condizione();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace orvane::prova
