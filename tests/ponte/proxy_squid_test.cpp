// The bridge behind a real HTTP proxy: Debian's squid (tools/squid_prova.py),
// one instance per case, between the bridge and the Python relay. The route
// comes from the environment as on a Linux desktop; what squid saw is read
// from its own access log.
#include "ponte/ponte.hpp"
#include "supporto/esegui.hpp"
#include "supporto/relay_prova.hpp"
#include "supporto/rete.hpp"
#include "supporto/squid_prova.hpp"

#include <boost/asio/error.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

namespace orvane::ponte {
namespace {

#ifndef _WIN32

using namespace std::chrono_literals;
using prova::eco;
using prova::Presa;
using prova::RelayProva;
using prova::ServerTcp;
using prova::SquidProva;
using prova::VariabiliProxy;

constexpr const char* credenziale = "segreto-del-relay";

prova::OpzioniRelay opzioni_relay(bool tls, std::string certificato = "relay") {
    prova::OpzioniRelay o;
    o.credenziale = credenziale;
    if (tls) {
        o.certificato = fmt::format("{}/{}.pem", ORVANE_CA_PROVA, certificato);
        o.chiave = fmt::format("{}/{}.key", ORVANE_CA_PROVA, certificato);
    }
    return o;
}

std::string server_di(const RelayProva& relay, bool tls, const std::string& percorso = "") {
    return fmt::format("{}://127.0.0.1:{}{}", tls ? "https" : "http", relay.porta(), percorso);
}

std::string indirizzo_proxy(std::uint16_t porta, const std::string& credenziali = "") {
    return fmt::format("http://{}{}127.0.0.1:{}", credenziali, credenziali.empty() ? "" : "@",
                       porta);
}

class PonteProxy : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SquidProva::disponibile())
            GTEST_FAIL() << "squid or htpasswd is missing: install them with "
                            "scripts/installa-dipendenze.sh";
    }
    Esito<Ponte> avvia_verso(const std::string& server, const std::string& id,
                             std::uint16_t porta_remota = 4321) {
        return prova::esegui(rt, avvia(server, credenziale, id, porta_remota, 0));
    }
    Runtime rt{2};
};

TEST_F(PonteProxy, SondaECanaliAttraversanoSquidSuWsEWss) {
    struct Caso {
        bool tls;
        std::string basic;      // squid's user:password; empty: no authentication
        std::string nel_url;    // the same, as the proxy variable writes it
        std::string utente_log; // squid's log names the user
    };
    const Caso casi[] = {
        {false, "", "", "-"},
        {true, "tecnico:p@ss w:rd", "tecnico:p%40ss%20w%3Ard", "tecnico"},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.tls ? "wss" : "ws");
        SquidProva squid({.basic = c.basic});
        RelayProva relay(opzioni_relay(c.tls));
        ServerTcp lontano(eco);
        VariabiliProxy variabili(
            {{c.tls ? "https_proxy" : "http_proxy", indirizzo_proxy(squid.porta(), c.nel_url)}});

        auto ponte = avvia_verso(server_di(relay, c.tls), "pronto/inoltra", lontano.porta());
        ASSERT_TRUE(ponte.ok()) << ponte.errore();
        {
            auto cliente = Presa::connetti(ponte->porta);
            cliente.invia("attraverso il proxy");
            EXPECT_EQ(cliente.ricevi(19), "attraverso il proxy");
            cliente.chiudi_invio();
            EXPECT_EQ(cliente.ricevi_fino_alla_fine(), "");
        }
        EXPECT_FALSE(ponte->ultimo_errore->copia());
        ponte = fallimento("fermato");

        // squid writes a tunnel's line when it ends: the probe's and the
        // channel's, each a CONNECT to the relay; the relay's address and
        // credential travelled inside the tunnel, out of squid's sight.
        const auto destinazione = fmt::format("127.0.0.1:{}", relay.porta());
        EXPECT_EQ(squid.aspetta_tunnel(destinazione, c.utente_log, 2), 2u) << squid.accessi();
        EXPECT_EQ(squid.accessi().find(credenziale), std::string::npos) << squid.accessi();
        if (!c.tls) { // the relay's record is read over plain HTTP only
            EXPECT_EQ(relay.connessioni_di("pronto/inoltra").size(), 2u);
        }
    }
}

std::string testo_di(boost::asio::error::basic_errors e) {
    return boost::asio::error::make_error_code(e).message();
}

TEST_F(PonteProxy, OgniRifiutoLungoLaStradaNominaIlProxy) {
    const std::string giusta = "tecnico:giusta";
    struct Caso {
        std::string nome;
        prova::OpzioniSquid squid;
        std::string credenziali_url;
        bool tls = false;
        std::string certificato = "relay";
        std::string percorso; // before /ws/bridge on the relay
        // The text, given squid's port P and the relay's port R.
        std::function<std::string(std::uint16_t, std::uint16_t)> atteso;
    };
    const Caso casi[] = {
        {"password sbagliata",
         {.basic = giusta},
         "tecnico:sbagliata",
         false,
         "relay",
         "",
         [](auto p, auto) {
             return fmt::format("il proxy 127.0.0.1:{} vuole le credenziali (407) e non ha "
                                "accettato quelle date: controlla utente e password del proxy "
                                "e riprova.",
                                p);
         }},
        {"senza credenziali",
         {.basic = giusta},
         "",
         true,
         "relay",
         "",
         [](auto p, auto) {
             return fmt::format("il proxy 127.0.0.1:{} vuole le credenziali (407): metti utente "
                                "e password del proxy nelle impostazioni di rete e riprova.",
                                p);
         }},
        {"porta del relay vietata",
         {"", false, 443},
         "",
         true,
         "relay",
         "",
         [](auto p, auto) {
             return fmt::format("il proxy 127.0.0.1:{} non lascia passare il collegamento al "
                                "server: 403 Forbidden",
                                p);
         }},
        {"WebSocket rifiutata dietro il proxy",
         {},
         "",
         false,
         "relay",
         "/stato/403",
         [](auto p, auto) {
             return fmt::format("il server ha risposto 403 Forbidden invece di aprire la "
                                "WebSocket: il proxy 127.0.0.1:{} potrebbe bloccare le WebSocket.",
                                p);
         }},
        {"credenziale della console rifiutata dietro il proxy",
         {},
         "",
         false,
         "relay",
         "/stato/401",
         [](auto, auto) {
             return std::string(
                 "il server ha rifiutato la credenziale della console: ricarica la pagina "
                 "(Ctrl+F5) e riprova a condividere il disco.");
         }},
        {"certificato non verificabile dietro il proxy",
         {},
         "",
         true,
         "estraneo",
         "",
         [](auto p, auto) {
             return fmt::format("il certificato del server non supera la verifica (certificate "
                                "verify failed (SSL routines)): la rete passa dal proxy "
                                "127.0.0.1:{}, che potrebbe ispezionare il TLS.",
                                p);
         }},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        SquidProva squid(c.squid);
        RelayProva relay(opzioni_relay(c.tls, c.certificato));
        VariabiliProxy variabili({{c.tls ? "https_proxy" : "http_proxy",
                                   indirizzo_proxy(squid.porta(), c.credenziali_url)}});
        const auto ponte = avvia_verso(server_di(relay, c.tls, c.percorso), "pronto");
        ASSERT_FALSE(ponte.ok());
        EXPECT_EQ(ponte.errore(), c.atteso(squid.porta(), relay.porta()));
        EXPECT_EQ(ponte.errore().find("sbagliata"), std::string::npos);
        EXPECT_EQ(ponte.errore().find(credenziale), std::string::npos);
    }

    // A proxy nobody answers on: the text names it and the system's reason.
    const auto morta = prova::porta_libera();
    RelayProva relay(opzioni_relay(false));
    VariabiliProxy variabili({{"all_proxy", indirizzo_proxy(morta, "tecnico:nascosta")}});
    const auto ponte = avvia_verso(server_di(relay, false), "pronto");
    ASSERT_FALSE(ponte.ok());
    EXPECT_EQ(ponte.errore(), fmt::format("non riesco ad arrivare al proxy 127.0.0.1:{}: {}", morta,
                                          testo_di(boost::asio::error::connection_refused)));
}

// A channel that fails on the way through the proxy after the probe passed
// leaves the proxy's text in the channel error slot.
TEST_F(PonteProxy, UnCanaleRifiutatoDalProxyLasciaIlSuoTestoPerLAttacco) {
    RelayProva relay(opzioni_relay(false));
    std::optional<SquidProva> squid(std::in_place);
    const auto porta_squid = squid->porta();
    VariabiliProxy variabili({{"http_proxy", indirizzo_proxy(porta_squid)}});
    auto ponte = avvia_verso(server_di(relay, false), "pronto/pronto");
    ASSERT_TRUE(ponte.ok()) << ponte.errore();
    squid.reset();
    auto cliente = Presa::connetti(ponte->porta);
    EXPECT_EQ(cliente.ricevi_fino_alla_fine(20s), "");
    // The channel's task records its failure just after it let the client go.
    for (int i = 0; i < 200 && !ponte->ultimo_errore->copia(); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ponte->ultimo_errore->copia().value_or(""),
              fmt::format("canale 1: non riesco ad aprire il canale sul relay: non riesco ad "
                          "arrivare al proxy 127.0.0.1:{}: {}",
                          porta_squid, testo_di(boost::asio::error::connection_refused)));
}

TEST_F(PonteProxy, NoProxyToglieIlRelayDalProxy) {
    const auto morta = prova::porta_libera(); // the relay is unreachable through it
    for (const auto& [nome, lista] : std::initializer_list<std::pair<const char*, const char*>>{
             {"no_proxy", "example.org, 127.0.0.1"}, {"NO_PROXY", "*"}}) {
        SCOPED_TRACE(nome);
        RelayProva relay(opzioni_relay(true));
        ServerTcp lontano(eco);
        VariabiliProxy variabili({{"https_proxy", indirizzo_proxy(morta)}, {nome, lista}});
        auto ponte = avvia_verso(server_di(relay, true), "pronto/inoltra", lontano.porta());
        ASSERT_TRUE(ponte.ok()) << ponte.errore();
        auto cliente = Presa::connetti(ponte->porta);
        cliente.invia("diretto");
        EXPECT_EQ(cliente.ricevi(7), "diretto");
    }
}

#endif

} // namespace
} // namespace orvane::ponte
