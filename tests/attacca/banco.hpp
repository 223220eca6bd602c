#pragma once
// Fixture of the attach tests: a private folder whose stand-in "powershell"
// comes first on PATH, a temporary folder of the console's own, and a run
// time. Environment changes last for one test only; gtest runs the tests of
// one program one after the other, and ctest gives each its own process.

#include "attacca/attacca.hpp"
#include "comune/runtime.hpp"
#include "supporto/ambiente.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvane::prova {

using namespace std::chrono_literals;

class BancoAttacco : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sets (or with nullopt removes) an environment variable until TearDown.
    void imposta(const std::string& nome, std::optional<std::string> valore);
    // Makes `c` the folder that the console takes as temporary until TearDown.
    void usa_temporanea(const std::filesystem::path& c);

    Esito<attacca::DiscoAttaccato>
    attacca_ora(std::string iqn, std::chrono::milliseconds attesa, std::uint16_t porta_ponte = 3260,
                std::chrono::seconds limite = 60s,
                std::chrono::milliseconds presentazione = attacca::attesa_presentazione);
    void stacca_ora(attacca::DiscoAttaccato d, std::chrono::milliseconds attesa);

    // The stand-in helper's notes so far.
    std::string registro() const;
    std::filesystem::path script() const { return temporanea / "orvane-attacca-disco.ps1"; }

    std::filesystem::path cartella;   // everything of this test
    std::filesystem::path temporanea; // what the console takes as temporary folder
    Runtime rt{2};

private:
    AmbienteProvvisorio ambiente_;
};

std::string contenuto(const std::filesystem::path& file);

// The attach as a task whose result can travel through a future.
boost::asio::awaitable<std::optional<Esito<attacca::DiscoAttaccato>>>
attacca_in_compito(std::uint16_t porta_ponte, std::string iqn, std::chrono::milliseconds attesa,
                   std::chrono::milliseconds presentazione = attacca::attesa_presentazione);

// Polls until the condition holds or the time is over; gives the last answer.
bool entro(std::chrono::milliseconds limite, const std::function<bool()>& condizione);

} // namespace orvane::prova
