// The bridge in the field, with the ordinary time limits, against real peers
// over minutes: an initiator that keeps talking to a relay that has frozen,
// and an upload that saturates a slow link, each straight and through a real
// squid, so that the bridge's liveness is proved with a proxy in between too.
#include "ponte/ponte.hpp"
#include "supporto/bersaglio_iscsi.hpp"
#include "supporto/campo_prova.hpp"
#include "supporto/esegui.hpp"
#include "supporto/processo.hpp"
#include "supporto/relay_prova.hpp"
#include "supporto/rete.hpp"
#include "supporto/squid_prova.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

namespace orvane::ponte {
namespace {

#ifndef _WIN32

namespace json = boost::json;
using namespace std::chrono_literals;
using Orologio = std::chrono::steady_clock;
using prova::esegui_comando;
using prova::secondi_da;

constexpr const char* credenziale = "segreto";
const std::string id = "pronto/inoltra";

// squid in front of the relay, named by http_proxy (https_proxy for a TLS
// relay) as on a Linux desktop, or no proxy variable at all.
struct Strada {
    explicit Strada(bool attraverso_squid, bool tls = false) {
        if (attraverso_squid) {
            squid.emplace();
            variabili.emplace(std::initializer_list<std::pair<std::string, std::string>>{
                {tls ? "https_proxy" : "http_proxy",
                 fmt::format("http://127.0.0.1:{}", squid->porta())}});
        } else {
            variabili.emplace(std::initializer_list<std::pair<std::string, std::string>>{});
        }
    }
    std::optional<prova::SquidProva> squid;
    std::optional<prova::VariabiliProxy> variabili;
};

constexpr const char* senza_squid = "squid is missing: install it with "
                                    "scripts/installa-dipendenze.sh";

// --- A frozen relay while the initiator talks ----------------------------------------

constexpr std::uintmax_t dimensione_disco = 8u << 20;

class CampoIscsi : public prova::ConBersaglioIscsi {
protected:
    CampoIscsi()
        : ConBersaglioIscsi(std::filesystem::temp_directory_path(), "disco-campo",
                            dimensione_disco) {}

    void SetUp() override {
        if (!prova::SessioneIscsi::disponibile())
            GTEST_SKIP() << "built without libiscsi's headers (libiscsi-dev): no session to freeze";
        ConBersaglioIscsi::SetUp();
    }

    // Windows' initiator keeps sending NOP-Outs on a session whose target
    // has gone quiet; the kernel of a frozen relay (or squid, in front of it)
    // takes those bytes in. The bridge gives up by its own rule, counted from
    // the relay's last frame, within the minute after which the initiator
    // would give up on the disk, and a new session works once the relay runs
    // again.
    void relay_bloccato_mentre_l_iniziatore_parla(bool attraverso_squid) {
        Runtime rt(2);
        prova::RelayProva relay;
        Strada via(attraverso_squid);
        auto ponte =
            prova::esegui(rt, avvia(relay.server(), credenziale, id, bersaglio->porta(), 0));
        ASSERT_TRUE(ponte.ok()) << ponte.errore();

        prova::SessioneIscsi sessione(lun(ponte->porta));
        ASSERT_EQ(sessione.riga(30s), "pronta");
        ASSERT_EQ(sessione.insisti(30s), "insisto");
        // A few NOP-Outs answered through the channel before the freeze.
        std::this_thread::sleep_for(5s);

        auto disgelo = prova::congela(relay.pid());
        ASSERT_TRUE(disgelo);
        const auto inizio = Orologio::now();
        const auto esito = sessione.riga(90s);
        const auto durata = secondi_da(inizio);
        disgelo.reset();
        RecordProperty("secondi_fino_alla_fine", fmt::format("{:.1f}", durata));

        int inviati = 0, risposte = 0;
        ASSERT_EQ(
            std::sscanf(esito.c_str(), "errore dopo %d invii e %d risposte", &inviati, &risposte),
            2)
            << esito;
        EXPECT_LT(durata, 55);
        // The bridge gave up on its own, not at the limit of some other wait.
        EXPECT_GT(durata, 30);
        // The initiator kept talking all through the freeze.
        EXPECT_GE(inviati - risposte, static_cast<int>(durata / 2) - 2) << esito;

        const auto inq = esegui_comando("/usr/bin/iscsi-inq " + lun(ponte->porta));
        EXPECT_EQ(inq.codice, 0) << inq.testo;
        // The probe, the frozen session and at least the inquiry's.
        EXPECT_GE(relay.connessioni_di(id).size(), 3u);
        if (via.squid) {
            EXPECT_GE(via.squid->aspetta_tunnel(fmt::format("127.0.0.1:{}", relay.porta()), "-", 3),
                      3u)
                << via.squid->accessi();
        }
    }
};

TEST_F(CampoIscsi, UnRelayBloccatoMentreLIniziatoreParlaVieneAbbandonatoDalPonte) {
    relay_bloccato_mentre_l_iniziatore_parla(false);
}

TEST_F(CampoIscsi, UnRelayBloccatoDietroSquidMentreLIniziatoreParlaVieneAbbandonatoDalPonte) {
    ASSERT_TRUE(prova::SquidProva::disponibile()) << senza_squid;
    relay_bloccato_mentre_l_iniziatore_parla(true);
}

// --- A saturated upload over a slow link ------------------------------------------------

// The far end: takes in everything until the end of the stream, then tells
// how much and its SHA-256.
class Pozzo {
public:
    Pozzo()
        : server_([this](prova::Presa p) {
              prova::Impronta h;
              std::size_t n = 0;
              std::vector<char> pezzo(1 << 16);
              p.limite_attesa(120s);
              for (;;) {
                  const auto letti = p.leggi(pezzo.data(), pezzo.size());
                  if (letti <= 0)
                      break;
                  h.aggiungi(pezzo.data(), static_cast<std::size_t>(letti));
                  n += static_cast<std::size_t>(letti);
              }
              std::lock_guard lock(m_);
              byte_ = n;
              impronta_ = h.esadecimale();
              cv_.notify_all();
          }) {}
    std::uint16_t porta() const { return server_.porta(); }
    // (bytes, SHA-256) once the first connection has ended; nothing after
    // the limit.
    std::optional<std::pair<std::size_t, std::string>> esito(std::chrono::milliseconds limite) {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, limite, [&] { return impronta_.has_value(); }))
            return std::nullopt;
        return std::pair{byte_, *impronta_};
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t byte_ = 0;
    std::optional<std::string> impronta_;
    prova::ServerTcp server_; // last: its threads use the members above
};

constexpr long banda = 1'000'000;

// The largest receive and send buffers the kernel gives a TCP socket, and one
// MiB for the programs' own, in bytes.
double buffer_massimi_del_kernel() {
    const auto massimo = [](const char* file) {
        std::ifstream f(file);
        double minimo = 0, iniziale = 0, alto = 0;
        f >> minimo >> iniziale >> alto;
        return f ? alto : double(32 << 20);
    };
    return massimo("/proc/sys/net/ipv4/tcp_rmem") + massimo("/proc/sys/net/ipv4/tcp_wmem") +
           double(1 << 20);
}

struct Carico {
    bool attraverso_squid = false;
    bool tls = false;
    std::chrono::seconds durata = 90s;
    Tempi tempi = {};
};

// A local client uploads as fast as it can for 90 s over a 1 MB/s link (the
// relay sends nothing back on its own): the channel's pings must still get
// through the full link and be answered, or the bridge would take the silent
// relay for dead. The channel is never ended, and every byte arrives.
void carico_su_collegamento_lento(const Carico& carico) {
    const auto durata_carico = carico.durata;
    Runtime rt(2);
    prova::OpzioniRelay opzioni;
    if (carico.tls) {
        opzioni.certificato = fmt::format("{}/relay.pem", ORVANE_CA_PROVA);
        opzioni.chiave = fmt::format("{}/relay.key", ORVANE_CA_PROVA);
    }
    prova::RelayProva relay(opzioni);
    Pozzo pozzo;
    // As a slow link; connections idle for 25 s end too.
    prova::Intermediario lento(relay.porta(), {.banda = banda});
    Strada via(carico.attraverso_squid, carico.tls);
    auto ponte = prova::esegui(
        rt, avvia(fmt::format("{}://127.0.0.1:{}", carico.tls ? "https" : "http", lento.porta()),
                  credenziale, id, pozzo.porta(), 0, carico.tempi));
    ASSERT_TRUE(ponte.ok()) << ponte.errore();
    auto cliente = prova::Presa::connetti(ponte->porta);
    ASSERT_TRUE(cliente.valida());
    cliente.limite_attesa(1s);

    prova::Sorgente sorgente(42);
    prova::Impronta inviato;
    std::size_t byte = 0;
    std::string errore;
    double secondi_all_errore = 0;
    std::vector<char> pezzo(1 << 16);
    const auto inizio = Orologio::now();
    const auto fine = inizio + durata_carico;
    while (errore.empty() && Orologio::now() < fine) {
        sorgente.riempi(pezzo.data(), pezzo.size());
        for (std::size_t fatti = 0; fatti < pezzo.size() && Orologio::now() < fine;) {
            const auto n = ::send(static_cast<int>(cliente.fd()), pezzo.data() + fatti,
                                  pezzo.size() - fatti, MSG_NOSIGNAL);
            if (n > 0) {
                inviato.aggiungi(pezzo.data() + fatti, static_cast<std::size_t>(n));
                fatti += static_cast<std::size_t>(n);
                byte += static_cast<std::size_t>(n);
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                errore = std::strerror(errno);
                secondi_all_errore = secondi_da(inizio);
                break;
            }
        }
    }
    // (After an end the bridge still takes in the client's input for a
    // while, at the speed of the loopback, so the count then says little.)
    EXPECT_EQ(errore, "") << "the channel ended " << secondi_all_errore << " s into the upload";
    cliente.chiudi_invio();

    // What the bridge, the link (and squid) still held drains at the link's
    // pace; then the relay ends the channel as the far end goes.
    const auto arrivato = pozzo.esito(120s);
    ASSERT_TRUE(arrivato) << "the far end did not see the end of the upload";
    EXPECT_EQ(arrivato->first, byte);
    EXPECT_EQ(arrivato->second, inviato.esadecimale());
    EXPECT_EQ(cliente.ricevi_fino_alla_fine(30s), "");
    // The link was used at about its pace, and not outrun: a slow link it was.
    // Beyond the link's share, the upload may fill the kernel's buffers on
    // the way to the link, up to their largest sizes (squid's receiving
    // socket grows to that of tcp_rmem).
    const double secondi = std::chrono::duration<double>(durata_carico).count();
    EXPECT_GT(static_cast<double>(byte), 0.5 * banda * secondi);
    EXPECT_LT(static_cast<double>(byte), 1.2 * banda * secondi + buffer_massimi_del_kernel());

    ::testing::Test::RecordProperty("byte_caricati", std::to_string(byte));
    EXPECT_FALSE(ponte->ultimo_errore->copia());
    EXPECT_EQ(lento.riga(100ms), std::nullopt);
    // The probe and the one channel, which pinged the quiet relay all along
    // (the relay's record is asked over plain HTTP: a TLS relay cannot tell).
    if (!carico.tls) {
        const auto c = relay.connessioni_di(id);
        ASSERT_EQ(c.size(), 2u);
        const auto ping = c[1].as_object().at("ping_ricevuti").as_int64();
        ::testing::Test::RecordProperty("ping_ricevuti", std::to_string(ping));
        EXPECT_GE(ping, 3) << json::serialize(c[1]);
    }
    if (via.squid) {
        EXPECT_EQ(via.squid->aspetta_tunnel(fmt::format("127.0.0.1:{}", lento.porta()), "-", 2), 2u)
            << via.squid->accessi();
    }
}

TEST(CampoLento, UnCaricoCheSaturaUnCollegamentoLentoArrivaTuttoSenzaChiudereIlCanale) {
    carico_su_collegamento_lento({});
}

TEST(CampoLento, UnCaricoCheSaturaUnCollegamentoLentoDietroSquidArrivaTuttoSenzaChiudereIlCanale) {
    ASSERT_TRUE(prova::SquidProva::disponibile()) << senza_squid;
    carico_su_collegamento_lento({.attraverso_squid = true});
}

// A proxy ends both sides of a tunnel once the client has ended its own, and
// then meets whatever the relay still sends (the answer to a ping that was
// crossing the link behind the upload's tail) with a reset that throws away
// the tail it had not yet passed on. With a ping a second, one is always
// on its way when the upload ends.
TEST(CampoLento, LaCodaDiUnCaricoDietroSquidArrivaAncheConUnPingInViaggio) {
    ASSERT_TRUE(prova::SquidProva::disponibile()) << senza_squid;
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        carico_su_collegamento_lento({.attraverso_squid = true,
                                      .tls = tls,
                                      .durata = 15s,
                                      .tempi = {.ping = 1s, .silenzio = 30s}});
    }
}

#endif

} // namespace
} // namespace orvane::ponte
