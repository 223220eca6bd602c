// The call path every engine shares, driven without an engine: a recording
// backend stands where WebKitGTK or WebView2 would be.

#include "impostazioni.hpp"
#include "shell/core/instradamento.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::shell {
namespace {

const std::string console = std::string("https://") + impostazioni::host_servizio + "/console/";
const std::string altrove = "https://altro.example/";

struct MotoreRegistra final : Motore {
    std::vector<LetturaFinestra> finestra_chiesta;
    std::vector<std::string> cartelle_chieste;
    std::vector<std::pair<std::string, std::string>> eventi;

    std::string versione_shell() override { return "Motore 1.0"; }
    Esito<std::string> cartella_base(std::string_view cartella) override {
        cartelle_chieste.emplace_back(cartella);
        return std::string(R"("/casa")");
    }
    Esito<std::string> facolta_finestra(LetturaFinestra lettura, const LettoreArgomenti&) override {
        finestra_chiesta.push_back(lettura);
        if (lettura == LetturaFinestra::titolo)
            return std::string(R"("Titolo")");
        return fallimento("non si legge");
    }
    void invia_evento(std::string_view evento, std::string payload_json) override {
        eventi.emplace_back(evento, std::move(payload_json));
    }
};

struct Banco {
    MotoreRegistra motore;
    std::vector<std::string> smistati;
    Instradamento instradamento{
        configurazione(),
        [this](std::string_view nome, Argomenti argomenti, Rispondi rispondi) {
            smistati.emplace_back(nome);
            if (nome != "ponte_stato")
                return false;
            rispondi(std::string("{\"comando\":" + argomenti.json + "}"));
            return true;
        },
        motore};

    Banco() { nuovo_documento(instradamento.documento(), console); }

    // The one answer the call gets, as text: the value, or "!" and the failure.
    std::string chiama(std::string_view nome, std::string json = "{}",
                       const std::string& da = console) {
        const Chiamante chiamante{"main", da, instradamento.documento().principale.indirizzo};
        std::vector<std::string> risposte;
        instradamento.chiama(chiamante, nome, Argomenti{.json = std::move(json)},
                             [&](Esito<std::string> esito) {
                                 risposte.push_back(esito ? esito.valore() : "!" + esito.errore());
                             });
        EXPECT_EQ(risposte.size(), 1u) << nome;
        return risposte.empty() ? std::string() : risposte.front();
    }
};

TEST(Instradamento, OgniChiamataTrovaChiLaServe) {
    struct Caso {
        std::string_view nome;
        std::string argomenti;
        std::string da;
        std::string risposta;
        std::vector<LetturaFinestra> finestra; // what the backend's window reads were asked
        std::vector<std::string> smistati;     // what reached the dispatcher
    };
    const std::vector<Caso> casi = {
        // A page elsewhere is refused before anything runs.
        {"ponte_stato", "{}", altrove, "!Command ponte_stato not allowed by ACL", {}, {}},
        {"finestre.titolo", "{}", altrove, "!Command finestre.titolo not allowed by ACL", {}, {}},
        // The window-less facilities answer from the configuration and the engine.
        {"app.nome", "{}", console, R"("Orvane Console")", {}, {}},
        {"app.versione_shell", "{}", console, R"("Motore 1.0")", {}, {}},
        {"percorsi.cartella_base", R"({"cartella":"home"})", console, R"("/casa")", {}, {}},
        {"percorsi.cartella_base",
         "{}",
         console,
         "!invalid args `cartella` for command `percorsi.cartella_base`: command "
         "percorsi.cartella_base missing required key cartella",
         {},
         {}},
        // The window facilities: the shared prologue first, then the backend.
        {"finestre.titolo", "{}", console, R"("Titolo")", {LetturaFinestra::titolo}, {}},
        {"finestre.elenco", "{}", console, R"(["main"])", {}, {}},
        {"finestre.titolo",
         R"({"etichetta":"altra"})",
         console,
         "!nessuna finestra con etichetta altra",
         {},
         {}},
        {"finestre.nome_scena",
         "{}",
         console,
         "!finestre.nome_scena esiste solo sui sistemi mobili",
         {},
         {}},
        // A window read the engine fails is the page's answer; a facility the
        // shell does not implement ends where any unknown name does.
        {"finestre.visibile", "{}", console, "!non si legge", {LetturaFinestra::visibile}, {}},
        {"menu.nuovo", "{}", console, "!Command menu.nuovo not found", {}, {"menu.nuovo"}},
        // Commands go to the dispatcher with their arguments.
        {"ponte_stato", R"({"a":1})", console, R"({"comando":{"a":1}})", {}, {"ponte_stato"}},
        {"comando_ignoto",
         "{}",
         altrove,
         "!Command comando_ignoto not found",
         {},
         {"comando_ignoto"}},
    };
    for (const auto& caso : casi) {
        Banco banco;
        EXPECT_EQ(banco.chiama(caso.nome, caso.argomenti, caso.da), caso.risposta) << caso.nome;
        EXPECT_EQ(banco.motore.finestra_chiesta, caso.finestra) << caso.nome;
        EXPECT_EQ(banco.smistati, caso.smistati) << caso.nome;
    }
}

TEST(Instradamento, LaRispostaVaSoloAlDocumentoCheHaChiesto) {
    Banco banco;
    auto& documento = banco.instradamento.documento();
    const auto provenienza = [&](const std::string& da) {
        return banco.instradamento.provenienza({"main", da, documento.principale.indirizzo},
                                               documento.principale.generazione);
    };
    const auto ammessa = provenienza(console);
    const auto rifiutata = provenienza(altrove);
    EXPECT_TRUE(ammessa.ammesso);
    EXPECT_FALSE(rifiutata.ammesso);
    EXPECT_TRUE(banco.instradamento.risposta_consegnabile(ammessa));
    EXPECT_TRUE(banco.instradamento.risposta_consegnabile(rifiutata));

    // The same document now at a foreign address (the history API): what an
    // admitted call brings stays back, the refusal still reaches its caller.
    documento.principale.indirizzo = altrove;
    EXPECT_FALSE(banco.instradamento.risposta_consegnabile(ammessa));
    EXPECT_TRUE(banco.instradamento.risposta_consegnabile(rifiutata));

    // Another top document, even the console again, asked for neither.
    nuovo_documento(documento, console);
    EXPECT_FALSE(banco.instradamento.risposta_consegnabile(ammessa));
    EXPECT_FALSE(banco.instradamento.risposta_consegnabile(rifiutata));
}

TEST(Instradamento, GliEventiPassanoDalMotoreSoloVersoChiAscolta) {
    Banco banco;
    EXPECT_EQ(banco.chiama("eventi.emetti", R"({"evento":"x","payload":1})"), "null");
    EXPECT_TRUE(banco.motore.eventi.empty()) << "nobody listens yet";

    EXPECT_FALSE(banco.chiama("eventi.ascolta", R"({"evento":"x"})").starts_with("!"));
    EXPECT_EQ(banco.chiama("eventi.emetti", R"({"evento":"x","payload":{"a":[1]}})"), "null");
    banco.instradamento.consegna("y", "2"); // not listened for
    using Evento = std::pair<std::string, std::string>;
    EXPECT_EQ(banco.motore.eventi, (std::vector<Evento>{{"x", R"({"a":[1]})"}}));

    // A foreign top document hears nothing, listening or not.
    banco.instradamento.documento().principale.indirizzo = altrove;
    banco.instradamento.consegna("x", "3");
    EXPECT_EQ(banco.motore.eventi.size(), 1u);
}

} // namespace
} // namespace orvane::shell
