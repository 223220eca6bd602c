#pragma once
// A shell facility called by its name through the facility table, as the
// router calls it, with no router around it: an engine that only records
// what reaches it, and a working folder of the test's choosing.

#include "shell/configurazione.hpp"
#include "shell/core/ciclo_documento.hpp"
#include "shell/core/facolta.hpp"
#include "shell/core/instradamento.hpp"
#include "shell/facolta_ammesse.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace orvane::shell {

// A read in a failure message: its number in the enumeration.
inline void PrintTo(LetturaFinestra lettura, std::ostream* uscita) {
    *uscita << "lettura " << static_cast<int>(lettura);
}

struct MotoreCheRegistra final : Motore {
    std::vector<std::string> cartelle;
    std::vector<LetturaFinestra> letture;

    std::string versione_shell() override { return "non chiesta"; }
    Esito<std::string> cartella_base(std::string_view cartella) override {
        cartelle.emplace_back(cartella);
        return std::string(R"("/casa")");
    }
    Esito<std::string> facolta_finestra(LetturaFinestra lettura, const LettoreArgomenti&) override {
        letture.push_back(lettura);
        return std::string("\"letta\"");
    }
    void in_coda_ui(std::function<void()> lavoro) override { lavoro(); }
    void invia(std::string_view, std::string_view) override {}
};

struct BancoFacolta {
    Piattaforma piattaforma{"WebKitGTK 9.9.9", std::filesystem::path("/casa/tecnico/lavoro")};
    CicloDocumento ciclo;
    std::vector<std::pair<std::string, std::string>> consegnati;
    Consegna consegna = [this](std::string_view evento, std::string payload) {
        consegnati.emplace_back(evento, std::move(payload));
    };
    MotoreCheRegistra motore;

    // Empty when the table has no handler for the name.
    std::optional<Esito<std::string>> chiama(std::string_view nome, Argomenti argomenti = {}) {
        const auto gestore = gestore_facolta(nome);
        if (!gestore)
            return std::nullopt;
        const Contesto contesto{configurazione(), piattaforma, ciclo.documento,
                                "main",           consegna,    motore};
        return gestore(contesto, nome, argomenti);
    }

    // The answer of a facility the shell implements, as text: the value, or
    // "!" and the failure.
    std::string testo(std::string_view nome, std::string json = "{}", bool byte = false) {
        auto esito = chiama(nome, Argomenti{byte, std::move(json)});
        EXPECT_TRUE(esito) << nome << " has no handler";
        if (!esito)
            return {};
        return *esito ? esito->valore() : "!" + esito->errore();
    }
};

} // namespace orvane::shell
