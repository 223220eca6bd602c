// The bridge's time limits against real relays: an opening that never gets
// to "ready", pings on a silent channel, and a relay that has gone without
// ending TCP. The limits are shortened; each case waits several of them.
#include "ponte/ponte.hpp"
#include "ponte/vita.hpp"
#include "supporto/campo_prova.hpp"
#include "supporto/esegui.hpp"
#include "supporto/relay_prova.hpp"
#include "supporto/rete.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <thread>
#include <utility>
#include <vector>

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
// a ping or hand over a frame well within them. The opening gets a loaded
// machine's margin too, except in the tests of its own limit: a relay thread
// slow to take the attach message must not pass for a silent relay.
const Tempi brevi{.ping = 1s, .silenzio = 3s, .apertura = 10s};
const Tempi apertura_breve{.ping = 1s, .silenzio = 3s, .apertura = 2s};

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

// The local client sends pieces of `pezzo` bytes as fast as it can while the
// test waits for the end of what the bridge sends it: what it received, and
// after how many seconds the end came.
std::pair<std::string, double> inviando_a_pieno(Presa& cliente, std::size_t pezzo,
                                                std::chrono::seconds limite) {
    std::atomic<bool> basta{false};
    std::thread invio([&] {
        const std::string dati(pezzo, 'u');
        try {
            while (!basta)
                cliente.invia(dati);
        } catch (const std::exception&) {
        }
    });
    const auto inizio = Orologio::now();
    std::string ricevuto;
    EXPECT_NO_THROW(ricevuto = cliente.ricevi_fino_alla_fine(limite));
    const auto durata = secondi_da(inizio);
    basta = true;
    cliente.chiudi_invio();
    invio.join();
    return {ricevuto, durata};
}

bool finita(const json::value& connessione) {
    return connessione.as_object().at("finito").as_bool();
}

// --- The liveness policy, without I/O ---------------------------------------

// A timeline at whole seconds, with the policy's real limits: the relay's
// frames and the local client's pace as events, and how the pings fare.
struct Evento {
    int secondo;
    enum { arriva, sospendi, riprendi } cosa;
};

struct Relay {
    std::optional<int> scrittura; // seconds from a ping's request to its write
    std::optional<int> pong;      // seconds from a ping's request to its pong
    std::vector<Evento> eventi;
};

struct Passo {
    int secondo;
    AzioneVita azione;
    bool operator==(const Passo&) const = default;
};

void PrintTo(const Passo& p, std::ostream* os) {
    *os << p.secondo << (p.azione == AzioneVita::ping ? " ping" : " fine");
}

// Decides at every second, as a timer that fires early or late may; returns
// each decision that was not "nothing", up to the first "end".
std::vector<Passo> percorri(Relay relay, int fino_a) {
    const auto zero = Orologio::time_point{} + 1h;
    const auto a = [&](int s) { return zero + std::chrono::seconds(s); };
    auto v = inizio_vita(intervallo_ping, limite_silenzio, zero);
    std::multimap<int, int> scritture, pong; // second -> nothing
    std::vector<Passo> fuori;
    for (int s = 0; s <= fino_a; ++s) {
        if (scritture.erase(s) > 0)
            ping_concluso(v);
        if (pong.erase(s) > 0)
            arrivato(v, a(s));
        for (const auto& e : relay.eventi) {
            if (e.secondo != s)
                continue;
            if (e.cosa == Evento::arriva)
                arrivato(v, a(s));
            else if (e.cosa == Evento::sospendi)
                sospendi_lettura(v);
            else
                riprendi_lettura(v, a(s));
        }
        const auto d = decidi(v, a(s));
        if (d.azione == AzioneVita::nulla)
            continue;
        fuori.push_back({s, d.azione});
        if (d.azione == AzioneVita::fine)
            break;
        if (relay.scrittura == 0)
            ping_concluso(v);
        else if (relay.scrittura)
            scritture.emplace(s + *relay.scrittura, 0);
        if (relay.pong)
            pong.emplace(s + *relay.pong, 0);
    }
    return fuori;
}

std::vector<Passo> pings(int da, int passo, int fino_a) {
    std::vector<Passo> fuori;
    for (int s = da; s <= fino_a; s += passo)
        fuori.push_back({s, AzioneVita::ping});
    return fuori;
}

TEST(PoliticaVita, SoloCioCheArrivaDalRelayLoTieneInVita) {
    using enum AzioneVita;
    std::vector<Evento> ogni_10s;
    for (int s = 10; s <= 200; s += 10)
        ogni_10s.push_back({s, Evento::arriva});
    struct Caso {
        const char* nome;
        Relay relay;
        std::vector<Passo> atteso;
    };
    const auto fino = [](std::vector<Passo> p, Passo ultimo) {
        p.push_back(ultimo);
        return p;
    };
    const Caso casi[] = {
        // Whatever the local side sends reaches no event: a frozen relay's
        // kernel takes the pings and the payload alike.
        {"frozen relay", {0, std::nullopt, {}}, {{15, ping}, {30, ping}, {40, fine}}},
        {"idle relay answering every ping", {0, 1, {}}, pings(15, 16, 300)},
        {"relay sending a frame every 10 s, then falling silent",
         {0, std::nullopt, ogni_10s},
         {{215, ping}, {230, ping}, {240, fine}}},
        // A saturated slow upload: each ping waits 5 s behind a frame and
        // its pong comes long after; pings go on every 15 s meanwhile. Just
        // within the limit it holds.
        {"saturated upload, pongs 24 s late",
         {5, 24, {}},
         {{15, ping},
          {30, ping},
          {69, ping},
          {84, ping},
          {123, ping},
          {138, ping},
          {177, ping},
          {192, ping},
          {231, ping},
          {246, ping},
          {285, ping},
          {300, ping}}},
        {"saturated upload, pongs 26 s late", {5, 26, {}}, {{15, ping}, {30, ping}, {40, fine}}},
        // No second ping on top of one that cannot leave, and the end on time.
        {"ping stuck behind a frame the relay never takes",
         {std::nullopt, std::nullopt, {}},
         {{15, ping}, {40, fine}}},
        // The relay is not read while the local client takes a frame in.
        {"local client slow to take a frame",
         {0, std::nullopt, {{10, Evento::sospendi}, {70, Evento::riprendi}}},
         {{85, ping}, {100, ping}, {110, fine}}},
        {"a frame arriving late saves a channel a ping could not",
         {0, std::nullopt, {{39, Evento::arriva}}},
         fino({{15, ping}, {30, ping}, {54, ping}, {69, ping}}, {79, fine})},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(percorri(c.relay, 300), c.atteso);
    }
}

// Random sequences of events at random times, each decision checked against
// the policy's rules rather than against a copy of it.
TEST(PoliticaVita, SequenzeCasualiRispettanoLeRegole) {
    const auto seme = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seme));
    std::mt19937 caso(seme);
    const auto ping = 15s, silenzio = 40s;
    for (int giro = 0; giro < 2000; ++giro) {
        const auto zero = Orologio::time_point{} + 1h;
        auto v = inizio_vita(ping, silenzio, zero);
        auto adesso = zero;
        auto segno = zero; // last arrival or resume
        auto ultimo_ping = Orologio::time_point::min();
        bool sospesa = false, in_corso = false;
        for (int passo = 0; passo < 60; ++passo) {
            adesso += std::chrono::milliseconds(caso() % 12000);
            switch (caso() % 6) {
            case 0:
                arrivato(v, adesso);
                segno = adesso;
                break;
            case 1:
                sospendi_lettura(v);
                sospesa = true;
                break;
            case 2:
                if (sospesa) {
                    riprendi_lettura(v, adesso);
                    sospesa = false;
                    segno = adesso;
                }
                break;
            case 3:
                ping_concluso(v);
                in_corso = false;
                break;
            default:
                break; // only a decision
            }
            const auto d = decidi(v, adesso);
            const bool morto = !sospesa && adesso >= segno + silenzio;
            ASSERT_EQ(d.azione == AzioneVita::fine, morto) << giro << "/" << passo;
            if (morto)
                break;
            const bool dovuto =
                !sospesa && !in_corso && adesso >= std::max(segno, ultimo_ping) + ping;
            ASSERT_EQ(d.azione == AzioneVita::ping, dovuto) << giro << "/" << passo;
            // The next look is ahead, and never after the end is due.
            ASSERT_GT(d.prossima, adesso);
            if (!sospesa)
                ASSERT_LE(d.prossima, segno + silenzio);
            if (dovuto) {
                ultimo_ping = adesso;
                in_corso = true;
            }
        }
    }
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
        auto p = avvia_con(server, "muto", apertura_breve);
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
    auto ponte = acceso("pronto/muto", apertura_breve);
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

// The relay sends nothing at all, not even a pong, but reads on (about
// 1 MiB/s for 10 s), and the local client keeps sending as fast as it can:
// a relay is alive only by what comes from it, so the channel ends a silent
// limit after the relay's last frame, while the relay is still reading.
TEST_F(PonteVitaGrezzo, DatiCheEsconoNonTengonoInVitaUnRelayMuto) {
    const std::string id = "pronto/pronto+adagio";
    auto ponte = acceso(id, brevi);
    auto cliente = Presa::connetti(ponte.porta);
    ASSERT_TRUE(cliente.valida());
    const auto [ricevuto, durata] = inviando_a_pieno(cliente, 16384, 40s);
    EXPECT_EQ(ricevuto, "");
    EXPECT_GE(durata, 2.5);
    // Well before the relay stops reading at 10 s.
    EXPECT_LT(durata, 9);
    const auto v = relay.connessioni_di(id)[1].as_object();
    EXPECT_GT(v.at("letti").as_int64(), 0);
}

// --- A frozen relay (SIGSTOP: its kernel still takes bytes, then holds a zero
// window), under the local client's two extremes ----------------------------

// The local client sends as fast as it can, so the channel's writes to the
// relay and the ping queued behind them all wait on a full connection: the
// silence still ends the channel.
TEST_F(PonteVita, UnRelayCongelatoFinisceIlCanaleMentreIlClienteInviaAPieno) {
    ServerTcp lontano(eco);
    const std::string id = "pronto/inoltra";
    auto ponte = acceso(id, Tempi{.ping = 1s, .silenzio = 3s, .apertura = 10s}, lontano.porta());
    auto cliente = Presa::connetti(ponte.porta);
    cliente.invia("prima");
    ASSERT_EQ(cliente.ricevi(5), "prima");
    const auto disgelo = prova::congela(relay.pid());
    ASSERT_TRUE(disgelo);
    const auto [ricevuto, durata] = inviando_a_pieno(cliente, 65536, 60s);
    EXPECT_EQ(ricevuto, "");
    EXPECT_GE(durata, 2.5);
    EXPECT_LT(durata, 20);
}

// The local client takes nothing in while the relay is frozen: the channel is
// writing a frame to it, so the relay is not being read and its silence is
// not counted. The channel lives on; the bridge's stop still ends it at once.
TEST_F(PonteVita, FermaFinisceUnCanaleIlCuiClienteNonLeggeColRelayCongelato) {
#ifdef _WIN32
    GTEST_SKIP() << "hangs under Wine 8, where the test's sender thread is not woken as on "
                    "Linux (not diagnosed further); the stop path is shared code, run on Linux";
#endif
    ServerTcp lontano(eco);
    const std::string id = "pronto/inoltra";
    std::optional<Ponte> ponte =
        acceso(id, Tempi{.ping = 1s, .silenzio = 3s, .apertura = 10s}, lontano.porta());
    auto cliente = Presa::connetti(ponte->porta);
    std::atomic<bool> basta{false};
    std::atomic<std::size_t> inviati{0};
    std::thread invio([&] {
        const std::string pezzo(65536, 'u');
        try {
            while (!basta) {
                cliente.invia(pezzo);
                inviati += pezzo.size();
            }
        } catch (const std::exception&) {
        }
    });
    // Until the echo has filled every buffer back to the client's.
    for (std::size_t prima = 0; prima != inviati || prima == 0;) {
        prima = inviati;
        std::this_thread::sleep_for(1s);
    }
    const auto disgelo = prova::congela(relay.pid());
    ASSERT_TRUE(disgelo);
    // Past the silent limit and its ping.
    std::this_thread::sleep_for(5s);
    const auto inizio = Orologio::now();
    ponte.reset();
    bool finita = false;
    try {
        std::vector<char> pezzo(1 << 20);
        const auto fine = Orologio::now() + 10s;
        while (Orologio::now() < fine && !finita) {
            if (cliente.pronta(100ms))
                finita = cliente.leggi(pezzo.data(), pezzo.size()) <= 0;
        }
    } catch (const std::exception&) {
        finita = true;
    }
    const auto durata = secondi_da(inizio);
    basta = true;
    cliente.chiudi_invio(); // wakes the sender
    invio.join();
    EXPECT_TRUE(finita);
    EXPECT_LT(durata, 10);
}

} // namespace
} // namespace orvane::ponte
