// The bridge's time limits against real relays: an opening that never gets
// to "ready", pings on a silent channel, and a relay that has gone without
// ending TCP. The limits are shortened; each case waits several of them.
#include "ponte/ponte.hpp"
#include "supporto/esegui.hpp"
#include "supporto/relay_prova.hpp"
#include "supporto/rete.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace orvane::ponte {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Orologio = std::chrono::steady_clock;
using prova::eco;
using prova::Presa;
using prova::RelayProva;
using prova::ServerTcp;

constexpr const char* credenziale = "segreto";

// Short enough for a test, long enough for a loaded 2-core machine to answer
// a ping or hand over a frame well within them.
const Tempi brevi{.ping = 1s, .silenzio = 3s, .apertura = 2s};

class PonteVita : public ::testing::Test {
protected:
    PonteVita() = default;
    explicit PonteVita(prova::OpzioniRelay opzioni) : relay(std::move(opzioni)) {}

    Esito<Ponte> avvia_con(const std::string& server, const std::string& id, Tempi tempi,
                           std::uint16_t porta_remota = 4321) {
        return prova::esegui(rt, avvia(server, credenziale, id, porta_remota, 0, tempi));
    }
    Ponte acceso(const std::string& id, Tempi tempi, std::uint16_t porta_remota = 4321) {
        auto p = avvia_con(relay.server(), id, tempi, porta_remota);
        if (!p)
            throw std::runtime_error("the bridge did not start: " + p.errore());
        return std::move(p).valore();
    }

    Runtime rt{2};
    RelayProva relay;
};

class PonteVitaGrezzo : public PonteVita {
protected:
    PonteVitaGrezzo() : PonteVita(prova::OpzioniRelay{credenziale, "", "", "relay_grezzo.py"}) {}
};

double secondi_da(Orologio::time_point inizio) {
    return std::chrono::duration<double>(Orologio::now() - inizio).count();
}

std::optional<std::string> aspetta_errore(const Ponte& p, std::chrono::milliseconds limite) {
    const auto fine = Orologio::now() + limite;
    while (!p.ultimo_errore->copia() && Orologio::now() < fine)
        std::this_thread::sleep_for(10ms);
    return p.ultimo_errore->copia();
}

bool finita(const json::value& connessione) {
    return connessione.as_object().at("finito").as_bool();
}

// --- Openings ------------------------------------------------------------------

TEST_F(PonteVita, UnaSondaSenzaRispostaInTempoFallisceColSuoTesto) {
    // A relay that takes the attach message and never answers it, and a
    // listening socket whose backlog takes the connection and never accepts:
    // no handshake answer at all.
    prova::PortaOccupata muta;
    const std::string testo = "il server non ha risposto entro 2 secondi: riprova a premere "
                              "Condividi.";
    for (const auto& server : {relay.server(), "http://127.0.0.1:" + std::to_string(muta.porta)}) {
        SCOPED_TRACE(server);
        const auto inizio = Orologio::now();
        auto p = avvia_con(server, "muto", brevi);
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.errore(), testo);
        EXPECT_GE(secondi_da(inizio), 1.9);
        EXPECT_LT(secondi_da(inizio), 20);
    }
    // The probe's connection was released, not left to the relay.
    const auto c =
        relay.aspetta("muto", [](const json::array& v) { return v.size() == 1 && finita(v[0]); });
    ASSERT_EQ(c.size(), 1u);
    EXPECT_TRUE(finita(c[0]));
}

TEST_F(PonteVita, UnCanaleSenzaRispostaInTempoVieneAnnotatoELiberato) {
    auto ponte = acceso("pronto/muto", brevi);
    auto cliente = Presa::connetti(ponte.porta);
    ASSERT_TRUE(cliente.valida());
    const auto inizio = Orologio::now();
    EXPECT_EQ(cliente.ricevi_fino_alla_fine(30s), "");
    EXPECT_GE(secondi_da(inizio), 1.5);
    EXPECT_EQ(aspetta_errore(ponte, 10s), "canale 1: il relay non ha risposto entro 2 secondi");
    const auto c = relay.aspetta(
        "pronto/muto", [](const json::array& v) { return v.size() == 2 && finita(v[1]); });
    ASSERT_EQ(c.size(), 2u);
    EXPECT_TRUE(finita(c[1]));
}

// The limit is the ordinary 30 s: the stop ends the opening long before it.
TEST_F(PonteVita, FermaFinisceUnCanaleAncoraInApertura) {
    std::optional<Ponte> ponte = acceso("pronto/muto", Tempi{});
    auto cliente = Presa::connetti(ponte->porta);
    ASSERT_TRUE(cliente.valida());
    auto c = relay.aspetta("pronto/muto", [](const json::array& v) { return v.size() == 2; });
    ASSERT_EQ(c.size(), 2u);
    const auto inizio = Orologio::now();
    ponte.reset();
    EXPECT_EQ(cliente.ricevi_fino_alla_fine(25s), "");
    c = relay.aspetta(
        "pronto/muto", [](const json::array& v) { return finita(v[1]); }, 25s);
    EXPECT_TRUE(finita(c[1]));
    EXPECT_LT(secondi_da(inizio), 20);
}

// --- Pings -----------------------------------------------------------------------

// The relay (Python's websockets) answers every ping. It waits 3 s before its
// "ready" to the probe, and the data channel then stays idle for 7 s: both
// are pinged, the channel lives on and carries bytes again.
TEST_F(PonteVita, UnRelayMutoCheRispondeAiPingTieneIlSuoCanale) {
    ServerTcp lontano(eco);
    const std::string id = "pronto+attesa/inoltra";
    auto ponte = acceso(id, Tempi{.ping = 1s, .silenzio = 3s, .apertura = 10s}, lontano.porta());
    auto cliente = Presa::connetti(ponte.porta);
    cliente.invia("prima");
    ASSERT_EQ(cliente.ricevi(5), "prima");
    std::this_thread::sleep_for(7s);
    cliente.invia("dopo");
    EXPECT_EQ(cliente.ricevi(4), "dopo");

    const auto c = relay.connessioni_di(id);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_GE(c[0].as_object().at("ping_ricevuti").as_int64(), 1);
    EXPECT_GE(c[1].as_object().at("ping_ricevuti").as_int64(), 3);
    EXPECT_FALSE(ponte.ultimo_errore->copia());
}

// --- Dead relays --------------------------------------------------------------------

// A relay that goes silent without ending TCP: frozen after an 8 MiB burst,
// or reading on (the pings among what it reads) but never answering. The
// local client gets every byte the relay sent, then end of stream, a few
// silent limits later; the bridge records nothing.
TEST_F(PonteVitaGrezzo, UnRelayMutoVieneAbbandonatoDopoAverConsegnatoISuoiByte) {
    struct Caso {
        std::string id;
        std::size_t byte;
    };
    const Caso casi[] = {{"pronto/pronto+raffica+muto", 8u << 20}, {"pronto/pronto", 0}};
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.id);
        auto ponte = acceso(caso.id, brevi);
        auto cliente = Presa::connetti(ponte.porta);
        ASSERT_TRUE(cliente.valida());
        const auto inizio = Orologio::now();
        const auto ricevuto = cliente.ricevi_fino_alla_fine(40s);
        EXPECT_EQ(ricevuto.size(), caso.byte);
        EXPECT_GE(secondi_da(inizio), 2.5);
        const auto c = relay.connessioni_di(caso.id);
        ASSERT_EQ(c.size(), 2u);
        const auto& v = c[1].as_object();
        if (caso.byte > 0) {
            prova::Impronta h;
            h.aggiungi(ricevuto.data(), ricevuto.size());
            EXPECT_EQ(json::value(h.esadecimale()), v.at("impronta_inviati"));
        } else {
            EXPECT_GE(v.at("ping").as_int64(), 1);
        }
        // Ended as a relay-side end: no close frame goes back.
        EXPECT_TRUE(v.at("chiusure").as_array().empty());
        EXPECT_FALSE(ponte.ultimo_errore->copia());
    }
}

// The relay sends nothing at all, not even a pong, but reads slowly for 10 s:
// the local client's bytes keep leaving, so the channel lives on well past the
// silent limit; once the relay stops reading, it ends. (The system reports the
// socket writable again only once a good part of its send buffer has drained:
// at this pace, within a second or two.)
TEST_F(PonteVitaGrezzo, DatiCheContinuanoAUscireTengonoIlCanale) {
    const std::string id = "pronto/pronto+adagio";
    auto ponte = acceso(id, Tempi{.ping = 1s, .silenzio = 4s, .apertura = 2s});
    auto cliente = Presa::connetti(ponte.porta);
    ASSERT_TRUE(cliente.valida());
    std::atomic<bool> basta{false};
    std::thread invio([&] {
        const std::string pezzo(16384, 'u');
        try {
            while (!basta)
                cliente.invia(pezzo);
        } catch (const std::exception&) {
        }
    });
    const auto inizio = Orologio::now();
    // Neither bytes nor the end arrive while the relay reads.
    EXPECT_FALSE(cliente.pronta(7s));
    const auto letti_prima = relay.connessioni_di(id)[1].as_object().at("letti").as_int64();
    std::string ricevuto;
    EXPECT_NO_THROW(ricevuto = cliente.ricevi_fino_alla_fine(40s));
    EXPECT_EQ(ricevuto, "");
    EXPECT_GE(secondi_da(inizio), 9);
    basta = true;
    cliente.chiudi_invio();
    invio.join();
    const auto v = relay.connessioni_di(id)[1].as_object();
    EXPECT_GT(letti_prima, 2 << 20);
    EXPECT_GT(v.at("letti").as_int64(), letti_prima);
}

} // namespace
} // namespace orvane::ponte
