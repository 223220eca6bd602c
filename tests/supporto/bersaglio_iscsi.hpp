#pragma once
// A GoogleTest fixture, for the test programs only: the benchmark, which
// shares this folder, goes without GoogleTest.

#include "impostazioni.hpp"
#include "supporto/processo.hpp"
#include "supporto/tgtd_prova.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>

namespace orvane::prova {

// Tests on a real iSCSI target: tgtd serving a sparse disk of `dimensione`
// bytes as the target `nome`, from a folder of its own under `madre` that goes
// with the test. Skipped where tgtd cannot run.
class ConBersaglioIscsi : public ::testing::Test {
protected:
    ConBersaglioIscsi(std::filesystem::path madre, const std::string& nome,
                      std::uintmax_t dimensione)
        : iqn(fmt::format("iqn.2026-01.{}.orvane:{}", impostazioni::dominio_rovesciato, nome)),
          madre_(std::move(madre)), nome_(nome), dimensione_(dimensione) {}

    void SetUp() override {
        if (!TgtdProva::installato())
            GTEST_SKIP() << "tgtd is not installed (Debian package tgt): no iSCSI target to test "
                            "with";
        if (!amministratore_linux())
            GTEST_SKIP() << "tgtd needs root to run: iSCSI path not tested";
        if (!std::filesystem::exists("/usr/bin/iscsi-inq"))
            GTEST_FAIL() << "libiscsi-bin is missing: install it with "
                            "scripts/installa-dipendenze.sh";
        cartella_ = madre_ / fmt::format("orvane-{}-{:08x}", nome_, std::random_device{}());
        std::filesystem::create_directories(cartella_);
        bersaglio.emplace(cartella_, iqn, dimensione_);
        // Root and the program are there: a target that cannot be set up is
        // a fault of the test, not a reason to skip it.
        ASSERT_EQ(bersaglio->configura(), "");
    }
    void TearDown() override {
        bersaglio.reset();
        if (!cartella_.empty())
            std::filesystem::remove_all(cartella_);
    }

    std::string lun(std::uint16_t porta) const { return bersaglio->lun(porta); }

    const std::string iqn;
    std::optional<TgtdProva> bersaglio;

private:
    std::filesystem::path madre_, cartella_;
    std::string nome_;
    std::uintmax_t dimensione_;
};

} // namespace orvane::prova
