// The bridge end to end, on real sockets: `avvia` against the Python relay
// (tools/relay_prova.py), a local client on the bridge's port and a far TCP
// end behind the relay standing for the customer's target.
#include "banco.hpp"
#include "ponte/ponte.hpp"
#include "supporto/esegui.hpp"
#include "supporto/relay_prova.hpp"
#include "supporto/rete.hpp"

#include <boost/asio/error.hpp>
#include <boost/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#ifdef __linux__
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>

namespace orvane::ponte {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using prova::eco;
using prova::Presa;
using prova::RelayProva;
using prova::ServerTcp;

#ifdef ORVANE_SANITIZZATO
constexpr std::size_t volume = 16u << 20;
#else
constexpr std::size_t volume = 160u << 20;
#endif

class PonteReale : public ::testing::Test {
protected:
    PonteReale() = default;
    explicit PonteReale(prova::OpzioniRelay opzioni) : relay(std::move(opzioni)) {}

    Esito<Ponte> avvia_con(const std::string& server, const std::string& id,
                           std::uint16_t porta_remota = 4321, std::uint16_t porta_locale = 0,
                           const std::string& cred = credenziale) {
        return prova::esegui(rt, avvia(server, cred, id, porta_remota, porta_locale));
    }
    // A started bridge, or the test stops.
    Ponte acceso(const std::string& id, std::uint16_t porta_remota = 4321) {
        auto p = avvia_con(relay.server(), id, porta_remota);
        if (!p)
            throw std::runtime_error("the bridge did not start: " + p.errore());
        return std::move(p).valore();
    }

    Runtime rt{2};
    RelayProva relay;
};

// --- The probe -------------------------------------------------------------

// The system's own words for a failure: the same code gives them on Linux and
// Windows, in the user's language on Windows.
std::string testo_di(boost::asio::error::basic_errors e) {
    return boost::asio::error::make_error_code(e).message();
}

// Wine at times reports a reset from the peer as an orderly end of the
// stream, where Linux and Windows always report the reset.
::testing::Matcher<std::string> dopo_reset(const std::string& reset, const std::string& fine) {
    if (prova::sotto_wine())
        return ::testing::AnyOf(reset, fine);
    return reset;
}

TEST_F(PonteReale, GliEsitiDellaSondaDannoIlLoroTesto) {
    const std::string credenziale_rifiutata =
        "il server ha rifiutato la credenziale della console: ricarica la pagina (Ctrl+F5) e "
        "riprova a condividere il disco.";
    struct Caso {
        std::string server;
        std::string cred;
        std::string id;
        std::optional<::testing::Matcher<std::string>> errore; // none: the start succeeds
    };
    const Caso casi[] = {
        {relay.server(), credenziale, "pronto", std::nullopt},
        {relay.server(), credenziale, "entrambi", std::nullopt},
        {relay.server(), credenziale, "pronto+rumore", std::nullopt},
        {relay.server(), credenziale, "rifiuta",
         "il PC rifiuta non risponde sulla porta 4321: il disco non e' piu' condiviso, oppure il "
         "PC si e' scollegato. Riprova a premere Condividi. "
         "({\"t\":\"chiuso\",\"motivo\":\"porta non condivisa\"})"},
        {relay.server(), credenziale, "chiudi", "il server ha chiuso senza rispondere"},
        {relay.server(), credenziale, "reset",
         dopo_reset("il collegamento e' caduto: " + testo_di(boost::asio::error::connection_reset),
                    "il server ha chiuso senza rispondere")},
        {relay.server(), "sbagliata", "pronto", credenziale_rifiutata},
        {relay.server() + "/stato/403", credenziale, "pronto",
         "non riesco ad arrivare al server: HTTP error: 403 Forbidden"},
        {relay.server() + "/stato/503", credenziale, "pronto",
         "non riesco ad arrivare al server: HTTP error: 503 Service Unavailable"},
        {"http://127.0.0.1:" + std::to_string(prova::porta_libera()), credenziale, "pronto",
         "non riesco ad arrivare al server: " + testo_di(boost::asio::error::connection_refused)},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.server + " " + c.id);
        auto p = avvia_con(c.server, c.id, 4321, 0, c.cred);
        if (c.errore) {
            ASSERT_FALSE(p.ok());
            EXPECT_THAT(p.errore(), *c.errore);
        } else {
            ASSERT_TRUE(p.ok()) << p.errore();
            EXPECT_EQ(p->id, c.id);
            EXPECT_NE(p->porta, 0);
            EXPECT_FALSE(p->ultimo_errore->copia());
        }
    }
}

TEST_F(PonteReale, LaSondaMandaSoloLeIntestazioniElencateEChiudeSenzaStato) {
    relay.cambia_credenziale("orvk_chiave");
    for (const std::string id : {"pronto", "rifiuta"}) {
        SCOPED_TRACE(id);
        // The probe is the same whether the relay then lets the start through or not.
        EXPECT_EQ(avvia_con(relay.server(), id, 3260, 0, "orvk_chiave").ok(), id == "pronto");
        const auto c = relay.aspetta(id, ultima_finita);
        ASSERT_EQ(c.size(), 1u) << json::serialize(relay.connessioni());
        const auto& v = ultima(c);
        EXPECT_EQ(v.at("percorso").as_string(), "/ws/bridge?key=orvk_chiave");
        EXPECT_EQ(v.at("attacco").as_string(),
                  "{\"t\":\"attach\",\"id\":\"" + id + "\",\"porta\":3260,\"host\":\"127.0.0.1\"}");
        std::multiset<std::string> nomi;
        for (const auto& h : v.at("intestazioni").as_array()) {
            const auto& coppia = h.as_array();
            std::string nome(coppia[0].as_string()), valore(coppia[1].as_string());
            for (auto& ch : nome)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            nomi.insert(nome);
            if (nome == "host") {
                EXPECT_EQ(valore, "127.0.0.1:" + std::to_string(relay.porta()));
            }
            if (nome == "sec-websocket-version") {
                EXPECT_EQ(valore, "13");
            }
            if (nome == "sec-websocket-key") {
                EXPECT_EQ(valore.size(), 24u);
            }
            if (nome == "upgrade") {
                EXPECT_EQ(valore, "websocket");
            }
        }
        EXPECT_EQ(nomi, (std::multiset<std::string>{"host", "connection", "upgrade",
                                                    "sec-websocket-version", "sec-websocket-key"}));
        // The probe's own close frame carries no status code.
        EXPECT_TRUE(v.at("chiusura_ricevuta").as_bool());
        EXPECT_EQ(v.at("codice_chiusura"), json::value(1005));
    }
}

// --- Channel openings --------------------------------------------------------

TEST_F(PonteReale, LeApertureFalliteSonoNumerateESoloLUltimaResta) {
    auto ponte = acceso("pronto/rifiuta/chiudi/reset/pronto");
    const auto prova_canale = [&](const ::testing::Matcher<std::string>& atteso) {
        auto cliente = Presa::connetti(ponte.porta);
        ASSERT_TRUE(cliente.valida());
        // Released without a byte written to it.
        EXPECT_EQ(cliente.ricevi_fino_alla_fine(), "");
        EXPECT_THAT(aspetta_errore(ponte, atteso), ::testing::Optional(atteso));
    };
    prova_canale("canale 1: il PC del cliente ha rifiutato:   "
                 "{\"t\":\"chiuso\",\"motivo\":\"porta non condivisa\"}  ");
    prova_canale("canale 2: il relay ha chiuso senza rispondere");
    prova_canale(
        dopo_reset("canale 3: canale caduto: " + testo_di(boost::asio::error::connection_reset),
                   "canale 3: il relay ha chiuso senza rispondere"));
    // The relay stops accepting the credential: only the probe would name it.
    relay.cambia_credenziale("un'altra");
    prova_canale(
        "canale 4: non riesco ad aprire il canale sul relay: HTTP error: 401 Unauthorized");

    // A new bridge counts from 1 again, with a new, empty slot.
    relay.cambia_credenziale(credenziale);
    ponte = acceso("pronto/chiudi");
    EXPECT_FALSE(ponte.ultimo_errore->copia());
    prova_canale("canale 1: il relay ha chiuso senza rispondere");
}

// --- The byte pump -----------------------------------------------------------

// Sends `quanti` pseudo-random bytes from seed `seme` on `p`.
void invia_casuali(Presa& p, std::uint64_t seme, std::size_t quanti) {
    prova::Sorgente s(seme);
    std::vector<char> pezzo(1 << 16);
    while (quanti > 0) {
        const auto n = std::min(quanti, pezzo.size());
        s.riempi(pezzo.data(), n);
        p.invia({pezzo.data(), n});
        quanti -= n;
    }
}

// For sending threads: a failure shows up as a wrong digest on the other side.
void invia_senza_eccezioni(Presa& p, std::uint64_t seme, std::size_t quanti) {
    try {
        invia_casuali(p, seme, quanti);
    } catch (const std::exception&) {
    }
}

std::string impronta_casuali(std::uint64_t seme, std::size_t quanti) {
    prova::Sorgente s(seme);
    prova::Impronta h;
    std::vector<char> pezzo(1 << 16);
    while (quanti > 0) {
        const auto n = std::min(quanti, pezzo.size());
        s.riempi(pezzo.data(), n);
        h.aggiungi(pezzo.data(), n);
        quanti -= n;
    }
    return h.esadecimale();
}

std::string impronta_ricevuti(Presa& p, std::size_t quanti) {
    prova::Impronta h;
    std::vector<char> pezzo(1 << 16);
    while (quanti > 0) {
        const auto n = p.leggi(pezzo.data(), std::min(quanti, pezzo.size()));
        if (n <= 0)
            return "stream ended " + std::to_string(quanti) + " bytes early";
        h.aggiungi(pezzo.data(), static_cast<std::size_t>(n));
        quanti -= static_cast<std::size_t>(n);
    }
    return h.esadecimale();
}

// Both ends send `quanti` bytes at the same time; each checks what it got by
// its SHA-256, and the far end reports its own digest back at the end.
class Scambio {
public:
    explicit Scambio(std::size_t quanti)
        : quanti_(quanti), lontano_([this](Presa p) {
              std::thread invio([&] { invia_senza_eccezioni(p, 2, quanti_); });
              const auto ricevuto = impronta_ricevuti(p, quanti_);
              invio.join();
              p.invia(ricevuto);
              p.chiudi_invio();
          }) {}
    std::uint16_t porta_lontano() const { return lontano_.porta(); }

    void verifica(std::uint16_t porta_ponte) {
        auto cliente = Presa::connetti(porta_ponte);
        ASSERT_TRUE(cliente.valida());
        cliente.limite_attesa(60s);
        std::thread invio([&] { invia_senza_eccezioni(cliente, 1, quanti_); });
        const auto dal_lontano = impronta_ricevuti(cliente, quanti_);
        invio.join();
        EXPECT_EQ(dal_lontano, impronta_casuali(2, quanti_));
        EXPECT_EQ(cliente.ricevi_fino_alla_fine(60s), impronta_casuali(1, quanti_));
    }

private:
    std::size_t quanti_;
    ServerTcp lontano_;
};

TEST_F(PonteReale, IByteArrivanoInteriNeiDueSensiInsieme) {
    Scambio scambio(volume);
    auto ponte = acceso("pronto/inoltra", scambio.porta_lontano());
    scambio.verifica(ponte.porta);
    const auto c = relay.connessioni_di("pronto/inoltra");
    ASSERT_EQ(c.size(), 2u);
    const auto& v = ultima(c);
    EXPECT_EQ(v.at("binari").as_int64(), static_cast<std::int64_t>(volume));
    // Each local read went out as one whole frame: none split into fragments,
    // none beyond one full read, and a sender this fast fills whole reads.
    EXPECT_EQ(v.at("frammenti").as_int64(), 0);
    EXPECT_EQ(v.at("frame_massimo").as_int64(), 65536);
}

TEST_F(PonteReale, UnaLetturaLocaleEUnFrameDiEsattamenteQueiByte) {
    ServerTcp lontano(eco);
    const std::string id = "pronto/inoltra";
    auto ponte = acceso(id, lontano.porta());
    auto cliente = Presa::connetti(ponte.porta);
    // Each piece is sent alone and echoed before the next, so no read of the
    // bridge can hold the end of one piece and the start of the next.
    const std::vector<std::size_t> pezzi{1, 1000, 60000};
    for (const auto n : pezzi) {
        const std::string dati(n, 'z');
        cliente.invia(dati);
        ASSERT_EQ(cliente.ricevi(n), dati);
    }
    const auto c = relay.connessioni_di(id);
    ASSERT_EQ(c.size(), 2u);
    // Under load the kernel may hand the largest piece over in two reads
    // (seen: 35328 + 24672); each read is still its own frame, and no frame
    // may join the end of one piece to the next.
    std::vector<std::size_t> per_pezzo;
    std::size_t somma = 0;
    for (const auto& d : ultima(c).at("prime_dimensioni").as_array()) {
        somma += static_cast<std::size_t>(d.as_int64());
        if (per_pezzo.size() < pezzi.size() && somma == pezzi[per_pezzo.size()]) {
            per_pezzo.push_back(somma);
            somma = 0;
        }
    }
    EXPECT_EQ(somma, 0u) << "a frame crosses the end of a piece";
    EXPECT_EQ(per_pezzo, pezzi);
}

TEST_F(PonteReale, IlLatoLocaleCheChiudePrimaMandaIlFrameDiChiusura) {
    std::promise<std::string> al_lontano;
    ServerTcp lontano([&](Presa p) {
        al_lontano.set_value(p.ricevi_fino_alla_fine());
        // Too late: the channel has already ended.
        p.invia("tardi");
    });
    const std::string id = "pronto/inoltra";
    auto ponte = acceso(id, lontano.porta());
    auto cliente = Presa::connetti(ponte.porta);
    cliente.invia("prima riga\n");
    cliente.invia("seconda riga\n");
    cliente.chiudi_invio();
    // The far end gets every byte, then end of stream.
    auto ricevuto = al_lontano.get_future();
    ASSERT_EQ(ricevuto.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ricevuto.get(), "prima riga\nseconda riga\n");
    // The channel is over; the local connection ends as well.
    EXPECT_EQ(cliente.ricevi_fino_alla_fine(), "");
    const auto c = relay.aspetta(id, ultima_finita);
    EXPECT_TRUE(ultima(c).at("chiusura_ricevuta").as_bool());
    EXPECT_EQ(ultima(c).at("codice_chiusura"), json::value(1005));
}

TEST_F(PonteReale, UnaChiusuraLocaleDuranteLAperturaSiNotaNellaFaseDati) {
    // The relay takes half a second to answer: the client is long gone by then.
    const std::string id = "pronto/pronto+lento";
    auto ponte = acceso(id);
    Presa::connetti(ponte.porta).chiudi();
    const auto c =
        relay.aspetta(id, [](const json::array& v) { return v.size() == 2 && ultima_finita(v); });
    ASSERT_EQ(c.size(), 2u);
    EXPECT_TRUE(ultima(c).at("chiusura_ricevuta").as_bool());
    EXPECT_EQ(ultima(c).at("codice_chiusura"), json::value(1005));
    EXPECT_FALSE(ponte.ultimo_errore->copia());
}

TEST_F(PonteReale, IlLatoLontanoCheChiudePrimaFinisceIlVersoDiInvioLocale) {
    // The relay reports the far end's close with "chiuso"; the console shuts
    // the local sending direction after the last byte and sends no close frame.
    std::promise<std::string> al_lontano;
    ServerTcp lontano([&](Presa p) {
        p.invia(std::string(100000, 'x'));
        p.invia("fine");
        p.chiudi_invio();
        al_lontano.set_value(p.ricevi_fino_alla_fine());
    });
    const std::string id = "pronto/inoltra";
    auto ponte = acceso(id, lontano.porta());
    auto cliente = Presa::connetti(ponte.porta);
    EXPECT_EQ(cliente.ricevi_fino_alla_fine(), std::string(100000, 'x') + "fine");
    const auto c =
        relay.aspetta(id, [](const json::array& v) { return v.size() == 2 && ultima_finita(v); });
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(ultima(c).at("testi").as_array().size(), 0u);
    EXPECT_FALSE(ultima(c).at("chiusura_ricevuta").as_bool());
    auto ricevuto = al_lontano.get_future();
    ASSERT_EQ(ricevuto.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ricevuto.get(), "");
}

TEST_F(PonteReale, ChiusoSubitoDopoProntoFinisceIlCanale) {
    auto ponte = acceso("pronto/pronto+chiuso");
    auto cliente = Presa::connetti(ponte.porta);
    EXPECT_EQ(cliente.ricevi_fino_alla_fine(), "");
    const auto c = relay.aspetta("pronto/pronto+chiuso", [](const json::array& v) {
        return v.size() == 2 && ultima_finita(v);
    });
    EXPECT_FALSE(ultima(c).at("chiusura_ricevuta").as_bool());
    EXPECT_FALSE(ponte.ultimo_errore->copia());
}

TEST_F(PonteReale, UnClienteCheNonChiudeMaiIlSuoLatoVieneLasciatoDopoUnPo) {
    auto ponte = acceso("pronto/pronto+chiuso");
    auto cliente = Presa::connetti(ponte.porta);
    EXPECT_EQ(cliente.ricevi_fino_alla_fine(), "");
    // The bridge drops what the client still sends, but not for ever.
    const auto inizio = std::chrono::steady_clock::now();
    bool lasciato = false;
    try {
        while (std::chrono::steady_clock::now() - inizio < 20s) {
            cliente.invia(std::string(4096, 'x'));
            std::this_thread::sleep_for(10ms);
        }
    } catch (const std::exception&) {
        lasciato = true;
    }
    EXPECT_TRUE(lasciato);
}

TEST_F(PonteReale, PingFrameVuotiEAltriTestiNonCambianoNulla) {
    ServerTcp lontano(eco);
    // Noise while waiting for "ready", and more right after it.
    auto ponte = acceso("pronto/inoltra+rumore+extra", lontano.porta());
    auto cliente = Presa::connetti(ponte.porta);
    cliente.invia("ciao");
    EXPECT_EQ(cliente.ricevi(4), "ciao");
    cliente.invia("ancora");
    EXPECT_EQ(cliente.ricevi(6), "ancora");
    cliente.chiudi_invio();
    EXPECT_EQ(cliente.ricevi_fino_alla_fine(), "");
    EXPECT_FALSE(ponte.ultimo_errore->copia());
}

TEST_F(PonteReale, UnRelayCheCadeAMetaFlussoFinisceLaConnessioneLocale) {
    ServerTcp lontano([](Presa p) {
        p.invia("primi byte");
        p.ricevi_fino_alla_fine();
    });
    auto ponte = acceso("pronto/inoltra+caduta", lontano.porta());
    auto cliente = Presa::connetti(ponte.porta);
    EXPECT_EQ(cliente.ricevi_fino_alla_fine(), "primi byte");
    EXPECT_FALSE(ponte.ultimo_errore->copia());
}

TEST_F(PonteReale, FermaFinisceSubitoLaFaseDatiSenzaFrameDiChiusura) {
    ServerTcp lontano(eco);
    const std::string id = "pronto/inoltra";
    std::optional<Ponte> ponte = acceso(id, lontano.porta());
    const auto porta = ponte->porta;
    auto cliente = Presa::connetti(porta);
    cliente.invia("uno");
    ASSERT_EQ(cliente.ricevi(3), "uno");

    const auto inizio = std::chrono::steady_clock::now();
    ponte.reset();
    EXPECT_EQ(cliente.ricevi_fino_alla_fine(5s), "");
    EXPECT_LT(std::chrono::steady_clock::now() - inizio, 2s);
    const auto c =
        relay.aspetta(id, [](const json::array& v) { return v.size() == 2 && ultima_finita(v); });
    ASSERT_TRUE(ultima_finita(c));
    EXPECT_FALSE(ultima(c).at("chiusura_ricevuta").as_bool());
    // The listener has closed its port as well.
    EXPECT_TRUE(prova::rifiutata_entro(porta, 5s));
}

TEST_F(PonteReale, DueCanaliInsiemeRestanoSeparati) {
    ServerTcp lontano(eco);
    auto ponte = acceso("pronto/inoltra", lontano.porta());
    auto a = Presa::connetti(ponte.porta);
    auto b = Presa::connetti(ponte.porta);
    for (int giro = 0; giro < 20; ++giro) {
        const auto per_a = "a" + std::to_string(giro) + std::string(1000 + giro, 'A');
        const auto per_b = "b" + std::to_string(giro) + std::string(3000 - giro, 'B');
        a.invia(per_a);
        b.invia(per_b);
        EXPECT_EQ(b.ricevi(per_b.size()), per_b);
        EXPECT_EQ(a.ricevi(per_a.size()), per_a);
    }
    EXPECT_EQ(lontano.accettate(), 2);
    EXPECT_EQ(relay.connessioni_di("pronto/inoltra").size(), 3u);
}

// --- Listening -----------------------------------------------------------------

TEST_F(PonteReale, LaPortaZeroAscoltaSullaPortaSceltaFinoAlRilascio) {
    std::optional<Ponte> ponte = acceso("pronto");
    const auto porta = ponte->porta;
    ASSERT_NE(porta, 0);
    EXPECT_TRUE(Presa::connetti(porta).valida());
    ponte.reset();
    EXPECT_TRUE(prova::rifiutata_entro(porta, 5s));
}

TEST_F(PonteReale, LaPortaTornaLiberaSubitoDopoFermaMentreIClientiTengonoIlLoroLato) {
    // The relay ends these channels, so the bridge ends its side of each
    // local connection first; these clients never end theirs.
    const std::string id = "pronto/pronto+chiuso";
    std::optional<Ponte> ponte = acceso(id);
    const auto porta = ponte->porta;
    std::vector<Presa> clienti;
    for (int i = 0; i < 3; ++i) {
        clienti.push_back(Presa::connetti(porta));
        EXPECT_EQ(clienti.back().ricevi_fino_alla_fine(), "");
    }
    relay.aspetta(id, [](const json::array& v) { return v.size() == 4 && ultima_finita(v); });
    // While it listens, nobody else gets the port.
    auto secondo = avvia_con(relay.server(), "pronto", 4321, porta);
    EXPECT_FALSE(secondo.ok());
    // The stop closes the listener and the channels' sockets a moment later;
    // a connection left half open would hold the port for a minute or more.
    ponte.reset();
    ASSERT_TRUE(prova::rifiutata_entro(porta, 10s));
    auto di_nuovo = avvia_con(relay.server(), "pronto", 4321, porta);
    for (int i = 0; i < 20 && !di_nuovo.ok(); ++i) {
        std::this_thread::sleep_for(100ms);
        di_nuovo = avvia_con(relay.server(), "pronto", 4321, porta);
    }
    ASSERT_TRUE(di_nuovo.ok()) << di_nuovo.errore();
    EXPECT_TRUE(Presa::connetti(porta).valida());
}

TEST_F(PonteReale, LaPortaOccupataHaIlSuoTesto) {
    prova::PortaOccupata occupata;
    auto p = avvia_con(relay.server(), "pronto", 4321, occupata.porta);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.errore(), "la porta " + std::to_string(occupata.porta) +
                              " e' gia' occupata: c'e' un altro ponte acceso, oppure e' "
                              "rimasto aperto quello di prima. Stacca il disco e riprova.");
}

#ifdef __linux__
// Linux lets only threads holding CAP_NET_BIND_SERVICE bind ports below
// ip_unprivileged_port_start: a run time whose threads lack it cannot listen
// on port 1, and that failure is not "address in use".
bool togli_bind_privilegiato() {
    __user_cap_header_struct testa{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct dati[2]{};
    if (::syscall(SYS_capget, &testa, dati) != 0)
        return false;
    dati[CAP_NET_BIND_SERVICE / 32].effective &= ~(1u << (CAP_NET_BIND_SERVICE % 32));
    return ::syscall(SYS_capset, &testa, dati) == 0;
}

TEST_F(PonteReale, UnAltroFallimentoDAscoltoNominaPortaETestoDelSistema) {
    int inizio_libere = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> inizio_libere;
    if (inizio_libere <= 1)
        GTEST_SKIP() << "port 1 can be bound by anyone here";
    std::optional<Esito<Ponte>> esito;
    // Capabilities are per thread and inherited: the run time is built on a
    // thread that has dropped the capability, and so are its workers.
    std::thread senza_privilegi([&] {
        ASSERT_TRUE(togli_bind_privilegiato());
        Runtime ridotto(2);
        esito = prova::esegui(ridotto, avvia(relay.server(), credenziale, "pronto", 4321, 1));
    });
    senza_privilegi.join();
    ASSERT_TRUE(esito);
    ASSERT_FALSE(esito->ok());
    EXPECT_EQ(esito->errore(), "non riesco ad aprire la porta 1: Permission denied");
}
#else
// Provoked through Linux itself, by a capability dropped per thread. The code
// it reaches is the same on Windows.
TEST_F(PonteReale, UnAltroFallimentoDAscoltoNominaPortaETestoDelSistema) {
    GTEST_SKIP() << "provoked by dropping a Linux capability";
}
#endif

// --- Ends of a channel, against a relay written by hand ---------------------

class PonteGrezzo : public PonteReale {
protected:
    PonteGrezzo() : PonteReale(prova::OpzioniRelay{credenziale, "", "", "relay_grezzo.py"}) {}
};

#ifdef __linux__
// The test process's open descriptors, as "fd -> what", but `tranne` and the
// listing's own.
std::set<std::string> descrittori(int tranne = -1) {
    std::set<std::string> elenco;
    for (const auto& voce : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto cosa = std::filesystem::read_symlink(voce.path(), ec).string();
        if (voce.path().filename() != std::to_string(tranne) && cosa.rfind("/proc/", 0) != 0)
            elenco.insert(voce.path().filename().string() + " -> " + cosa);
    }
    return elenco;
}

// Those open now that were not in `prima`.
std::vector<std::string> nuovi_descrittori(const std::set<std::string>& prima) {
    std::vector<std::string> nuovi;
    for (const auto& d : descrittori())
        if (!prima.contains(d))
            nuovi.push_back(d);
    return nuovi;
}

// Those still open, not in `prima`, once they are gone or `attesa` has passed:
// a channel's sockets close just after its local connection ends.
std::vector<std::string> nuovi_descrittori_dopo(const std::set<std::string>& prima,
                                                std::chrono::milliseconds attesa) {
    const auto fine = std::chrono::steady_clock::now() + attesa;
    while (!nuovi_descrittori(prima).empty() && std::chrono::steady_clock::now() < fine)
        std::this_thread::sleep_for(20ms);
    return nuovi_descrittori(prima);
}
#endif

TEST_F(PonteGrezzo, LaSondaMandaIlSuoFrameDiChiusuraTranneSeHaRispostoAQuelloDelRelay) {
    struct Caso {
        std::string id;
        json::array chiusure; // close codes the relay received
    };
    const Caso casi[] = {
        {"fine", {1005}},   // TCP ended without a close frame: the probe sends its own
        {"chiudi", {1000}}, // the relay's close frame, answered; nothing after it
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.id);
        auto p = avvia_con(relay.server(), c.id);
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.errore(), "il server ha chiuso senza rispondere");
        const auto v = relay.aspetta(c.id, ultima_finita);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(ultima(v).at("chiusure").as_array(), c.chiusure);
    }
}

// The relay sends 8 MiB and then ends the channel while the local client is
// still sending and reads slowly: every byte arrives, then a clean end of
// stream right after the last one, and the relay gets no close frame back.
TEST_F(PonteGrezzo, OgniByteDelRelayArrivaComunqueFiniscaIlCanale) {
    for (const std::string fine : {"chiuso", "chiusura", "fine"}) {
        SCOPED_TRACE(fine);
        const auto id = "pronto/pronto+raffica+" + fine;
        auto ponte = acceso(id);
        auto cliente = Presa::connetti(ponte.porta);
        std::thread invio([&] { invia_senza_eccezioni(cliente, 3, std::size_t{1} << 30); });
        prova::Impronta h;
        std::size_t ricevuti = 0;
        std::vector<char> pezzo(32 * 1024);
        long n;
        auto ultimo_byte = std::chrono::steady_clock::now();
        while ((n = cliente.leggi(pezzo.data(), pezzo.size())) > 0) {
            ultimo_byte = std::chrono::steady_clock::now();
            h.aggiungi(pezzo.data(), static_cast<std::size_t>(n));
            ricevuti += static_cast<std::size_t>(n);
            std::this_thread::sleep_for(1ms);
        }
        const int errore = n < 0 ? errno : 0;
        const auto attesa_fine = std::chrono::steady_clock::now() - ultimo_byte;
        cliente.chiudi_invio(); // wakes the sender
        invio.join();
        EXPECT_EQ(errore, 0) << std::strerror(errore);
        EXPECT_EQ(ricevuti, std::size_t{8} << 20);
        // A relay that sent a close frame keeps TCP open for 4 s: the local
        // end of stream may not wait for it.
        EXPECT_LT(attesa_fine, 2s);
        const auto c = relay.aspetta(
            id, [](const json::array& v) { return v.size() == 2 && ultima_finita(v); });
        ASSERT_EQ(c.size(), 2u);
        EXPECT_EQ(json::value(h.esadecimale()), ultima(c).at("impronta_inviati"));
        EXPECT_EQ(ultima(c).at("chiusure").as_array(), json::array());
    }
}

// The relay resets TCP while both directions carry data: a send fails, and
// the channel ends at once, its local connection and relay connection closed,
// without waiting for the bridge's stop. Repeated: the send that fails is at
// times one already waiting on full buffers, at times a new one, and the read
// side fails first at other times.
TEST_F(PonteGrezzo, IlCanaleFinisceQuandoIlRelayAzzeraLaConnessioneDuranteLInvio) {
    const std::string id = "pronto/pronto+reset";
    auto ponte = acceso(id);
    relay.aspetta(id, ultima_finita);
#ifdef __linux__
    const auto prima = descrittori();
#endif
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        {
            auto cliente = Presa::connetti(ponte.porta);
            std::thread invio([&] { invia_senza_eccezioni(cliente, 4, std::size_t{1} << 30); });
            EXPECT_NO_THROW(cliente.ricevi_fino_alla_fine(5s));
            cliente.chiudi_invio(); // wakes the sender
            invio.join();
        }
#ifdef __linux__
        EXPECT_EQ(nuovi_descrittori_dopo(prima, 3s), std::vector<std::string>());
#endif
    }
}

// A frame that breaks the protocol is a read error: the channel ends at once,
// even though the relay keeps TCP open, and a local client that is still
// sending is not held either.
TEST_F(PonteGrezzo, UnFrameGuastoFinisceSubitoIlCanaleMentreIlRelayTieneIlTcp) {
    const std::string id = "pronto/pronto+raffica+rotto";
    auto ponte = acceso(id);
    auto cliente = Presa::connetti(ponte.porta);
    std::thread invio([&] { invia_senza_eccezioni(cliente, 3, std::size_t{1} << 30); });
    std::size_t ricevuti = 0;
    std::vector<char> pezzo(32 * 1024);
    long n;
    auto ultimo_byte = std::chrono::steady_clock::now();
    while ((n = cliente.leggi(pezzo.data(), pezzo.size())) > 0) {
        ultimo_byte = std::chrono::steady_clock::now();
        ricevuti += static_cast<std::size_t>(n);
    }
    const auto attesa_fine = std::chrono::steady_clock::now() - ultimo_byte;
    cliente.chiudi_invio();
    invio.join();
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ricevuti, std::size_t{8} << 20);
    EXPECT_LT(attesa_fine, 2s);
}

TEST_F(PonteGrezzo, FermaFinisceIlCanaleIlCuiFrameDiChiusuraNonSiPuoScrivere) {
    const std::string id = "pronto/pronto+sordo";
    std::optional<Ponte> ponte = acceso(id);
    const auto porta = ponte->porta;
    // Taken once the probe's connection is gone and the run time has made its
    // own descriptors; of the bridge's, only the listener's is open yet.
    relay.aspetta(id, ultima_finita);
#ifdef __linux__
    const auto prima = descrittori(descrittore_in_ascolto(porta));
#endif
    {
        auto cliente = Presa::connetti(porta);
        // The relay reads nothing more: the answers to its pings fill both
        // buffers, and the close frame after the local end has nowhere to go.
        const auto c = relay.aspetta(
            id,
            [](const json::array& v) { return v.size() == 2 && ultima(v).at("saturo").as_bool(); },
            30s);
        ASSERT_TRUE(c.size() == 2 && ultima(c).at("saturo").as_bool());
        cliente.chiudi_invio();
        std::this_thread::sleep_for(200ms);
        ponte.reset();
        EXPECT_EQ(cliente.ricevi_fino_alla_fine(5s), "");
    }
    EXPECT_TRUE(prova::rifiutata_entro(porta, 5s));
#ifdef __linux__
    // Nothing of the bridge is left: neither the channel's two sockets nor
    // the listener's. (Only Linux lists a process's descriptors by what they
    // are; on Windows the closed port above is what shows it.)
    EXPECT_EQ(nuovi_descrittori_dopo(prima, 5s), std::vector<std::string>());
#endif
}

// --- TLS -------------------------------------------------------------------------

class PonteTls : public ::testing::Test {
protected:
    Runtime rt{2};
};

TEST_F(PonteTls, ConLaCaDiProvaFidataIByteViaggianoPerIndirizzoEPerNome) {
    RelayProva relay({credenziale, ORVANE_CA_PROVA "/relay.pem", ORVANE_CA_PROVA "/relay.key"});
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        Scambio scambio(volume / 16);
        const auto server = "https://" + host + ":" + std::to_string(relay.porta());
        auto p = prova::esegui(
            rt, avvia(server, credenziale, "pronto/inoltra", scambio.porta_lontano(), 0));
        ASSERT_TRUE(p.ok()) << p.errore();
        scambio.verifica(p->porta);
        EXPECT_EQ(p->ultimo_errore->copia().value_or(""), "");
    }
}

TEST_F(PonteTls, UnCertificatoDiUnEmittenteNonFidatoODiUnAltroNomeERifiutato) {
    struct Caso {
        std::string certificato; // in the test CA's folder
        std::string host;
    };
    const Caso casi[] = {
        {"estraneo", "127.0.0.1"}, // self-signed, for the right names
        {"altrove", "127.0.0.1"},  // trusted issuer, valid for another name only
        {"altrove", "localhost"},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.certificato + " " + c.host);
        const std::string cartella = ORVANE_CA_PROVA;
        RelayProva relay({credenziale, cartella + "/" + c.certificato + ".pem",
                          cartella + "/" + c.certificato + ".key"});
        auto p = prova::esegui(rt, avvia("https://" + c.host + ":" + std::to_string(relay.porta()),
                                         credenziale, "pronto", 4321, 0));
        ASSERT_FALSE(p.ok());
        // The text is OpenSSL's, through the error code's message.
        EXPECT_EQ(p.errore(),
                  "non riesco ad arrivare al server: certificate verify failed (SSL routines)");
    }
}

} // namespace
} // namespace orvane::ponte
