// The road to the relay: the bridge's CONNECT exchange against a proxy that
// answers by a script (tools/proxy_copione.py), with the answers a real proxy
// gives only in some setups, or never, and the route's fallback past a proxy
// that does not answer. The 407s are answered by a scripted sign-on that gives known
// tokens, so the proxy's record shows which request carried which.
#include "ponte/ascolta.hpp"
#include "ponte/entro.hpp"
#include "ponte/ponte.hpp"
#include "ponte/protocollo.hpp"
#include "ponte/relay.hpp"
#include "supporto/esegui.hpp"
#include "supporto/processo.hpp"
#include "supporto/relay_prova.hpp"
#include "supporto/rete.hpp"
#include "supporto/squid_prova.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace orvane::ponte {
namespace {

#ifndef _WIN32

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using Orologio = std::chrono::steady_clock;
using prova::Presa;
using prova::RelayProva;

constexpr const char* credenziale = "segreto";

double secondi_da(Orologio::time_point inizio) {
    return std::chrono::duration<double>(Orologio::now() - inizio).count();
}

// tools/proxy_copione.py with one script, for the length of a test.
class Copione {
public:
    explicit Copione(const std::string& passi)
        : p_({"/usr/bin/python3", ORVANE_SORGENTI "/tools/proxy_copione.py", "--copione", passi}) {
        const auto riga = p_.riga(20s);
        if (!riga || !riga->starts_with("PORTA "))
            throw std::runtime_error(
                "the scripted proxy did not report its port: " + riga.value_or("") + p_.resto(1s));
        porta_ = static_cast<std::uint16_t>(std::stoi(riga->substr(6)));
    }
    std::uint16_t porta() const { return porta_; }
    Proxy proxy() const { return {"127.0.0.1", std::to_string(porta_), "", ""}; }

    json::object registro() const {
        return json::parse(prova::richiesta_http(porta_, "/controllo/registro")).as_object();
    }
    // (connection, Proxy-Authorization or "") of each CONNECT, in order.
    std::vector<std::pair<int, std::string>> richieste() const {
        std::vector<std::pair<int, std::string>> fuori;
        const auto tutto = registro();
        for (const auto& r : tutto.at("richieste").as_array()) {
            const auto& o = r.as_object();
            const auto& a = o.at("autorizzazione");
            fuori.emplace_back(static_cast<int>(o.at("connessione").as_int64()),
                               a.is_string() ? std::string(a.as_string()) : "");
        }
        return fuori;
    }
    std::vector<std::string> righe() const {
        std::vector<std::string> fuori;
        const auto tutto = registro();
        for (const auto& r : tutto.at("richieste").as_array())
            fuori.emplace_back(r.as_object().at("riga").as_string());
        return fuori;
    }
    // Polls until every connection the bridge made has ended, or time runs
    // out; true when they all have.
    bool tutte_finite(std::chrono::milliseconds limite = 10s) const {
        const auto fine = Orologio::now() + limite;
        for (;;) {
            bool finite = true;
            const auto r = registro();
            for (const auto& c : r.at("connessioni").as_array())
                finite = finite && c.as_object().at("finita").as_bool();
            if (finite || Orologio::now() > fine)
                return finite;
            std::this_thread::sleep_for(50ms);
        }
    }
    // Polls until the proxy has had `quante` CONNECT requests.
    bool aspetta_richieste(std::size_t quante, std::chrono::milliseconds limite = 20s) const {
        const auto fine = Orologio::now() + limite;
        while (registro().at("richieste").as_array().size() < quante) {
            if (Orologio::now() > fine)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

private:
    prova::Processo p_;
    std::uint16_t porta_ = 0;
};

// The sign-on's stand-in: for each 407 the next of "Prova 1" … "Prova
// <quanti>", then nothing; it notes every challenge it was shown.
struct Sfide {
    std::mutex m;
    std::vector<std::string> viste;
};

CreaAccesso accesso_copione(int quanti, std::shared_ptr<Sfide> sfide) {
    class Copiato final : public Accesso {
    public:
        Copiato(int quanti, std::shared_ptr<Sfide> sfide)
            : quanti_(quanti), sfide_(std::move(sfide)) {}
        std::optional<std::string> risposta(const RispostaProxy& r) override {
            {
                std::lock_guard lock(sfide_->m);
                for (const auto& s : r.sfide)
                    sfide_->viste.push_back(fmt::format("{} {} {}", r.stato, s.schema, s.dati));
            }
            if (dati_ >= quanti_)
                return std::nullopt;
            return fmt::format("Prova {}", ++dati_);
        }

    private:
        int quanti_;
        int dati_ = 0;
        std::shared_ptr<Sfide> sfide_;
    };
    return [quanti, sfide](const Proxy&, const std::string&) -> std::unique_ptr<Accesso> {
        return std::make_unique<Copiato>(quanti, sfide);
    };
}

class ProxyCopione : public ::testing::Test {
protected:
    RelayProva& relay_di(bool tls) {
        if (!tls)
            return relay;
        if (!relay_tls)
            relay_tls.emplace(prova::OpzioniRelay{credenziale, ORVANE_CA_PROVA "/relay.pem",
                                                  ORVANE_CA_PROVA "/relay.key"});
        return *relay_tls;
    }
    std::string url(bool tls = false) {
        return fmt::format("{}://127.0.0.1:{}/ws/bridge?token={}", tls ? "wss" : "ws",
                           relay_di(tls).porta(), credenziale);
    }

    // The probe as the bridge's start runs it: on a strand, raced against the
    // opening limit. Nothing when the limit ran out.
    std::optional<EsitoVuoto> sonda(const std::string& url, const std::string& id,
                                    SceltaProxy scelta, Tempi tempi) {
        auto gara =
            prova::esegui(rt,
                          asio::co_spawn(asio::make_strand(rt.esecutore()),
                                         entro(prova_relay(url, id, 4321, std::move(scelta), tempi),
                                               tempi.apertura, std::nullopt),
                                         asio::use_awaitable),
                          120s);
        return std::move(gara.valore);
    }

    Runtime rt{2};
    RelayProva relay;
    std::optional<RelayProva> relay_tls;
};

std::string testo_risposta(std::uint16_t porta, const std::string& dettaglio) {
    return fmt::format("il proxy 127.0.0.1:{} non ha dato una risposta valida: {}", porta,
                       dettaglio);
}

// Each case is one probe through its own scripted proxy; the record lists
// every CONNECT as (connection, the token it carried).
TEST_F(ProxyCopione, LeRisposteDelProxyPortanoAlRelayOADUnTestoCheLoNomina) {
    using Richieste = std::vector<std::pair<int, std::string>>;
    struct Caso {
        std::string nome;
        std::string copione;
        int gettoni = 1; // the tokens the scripted sign-on has to give
        bool tls = false;
        // None: the relay is reached. Otherwise the text for the proxy's port.
        std::function<::testing::Matcher<std::string>(const Proxy&)> errore;
        Richieste richieste;
    };
    const auto credenziali_rifiutate = [](const Proxy& p) {
        return ::testing::Matcher<std::string>(testo_proxy_credenziali(p, Credenziali::sistema));
    };
    const Caso casi[] = {
        {"407 con un corpo a pezzi sulla connessione tenuta, poi 200",
         "407chunked/200",
         1,
         false,
         {},
         {{1, ""}, {1, "Prova 1"}}},
        {"407 con Connection: close, poi 200 su una connessione nuova",
         "407chiudi/200",
         1,
         false,
         {},
         {{1, ""}, {2, "Prova 1"}}},
        {"407 in HTTP/1.0 con Proxy-Connection: keep-alive, poi 200 sulla stessa",
         "407v10ka/200",
         1,
         false,
         {},
         {{1, ""}, {1, "Prova 1"}}},
        {"lo stesso su wss", "407v10ka/200", 1, true, {}, {{1, ""}, {1, "Prova 1"}}},
        // Keep-alive said, but a body only the connection's end delimits:
        // the connection is gone once the body has been read.
        {"407 in HTTP/1.0 con Proxy-Connection: keep-alive senza lunghezza, poi 200 su una "
         "connessione nuova",
         "407v10kafine/200",
         1,
         false,
         {},
         {{1, ""}, {2, "Prova 1"}}},
        {"407 in HTTP/1.0 senza keep-alive, poi 200 su una connessione nuova",
         "407v10/200",
         1,
         false,
         {},
         {{1, ""}, {2, "Prova 1"}}},
        {"due giri di 407 sulla stessa connessione, come Negotiate",
         "407chunked/407chunked/200",
         2,
         false,
         {},
         {{1, ""}, {1, "Prova 1"}, {1, "Prova 2"}}},
        {"200 un byte alla volta", "200adagio", 0, false, {}, {{1, ""}}},
        {"200 seguito subito da dati del proxy",
         "200dati",
         0,
         false,
         [](const Proxy& p) {
             return ::testing::Matcher<std::string>(
                 testo_risposta(std::stoi(p.porta), "dati inattesi dopo la risposta"));
         },
         {{1, ""}}},
        {"un'intestazione oltre 16 KiB",
         "enorme",
         0,
         false,
         [](const Proxy& p) {
             return ::testing::Matcher<std::string>(testo_risposta(
                 std::stoi(p.porta),
                 boost::beast::http::make_error_code(boost::beast::http::error::header_limit)
                     .message()));
         },
         {{1, ""}}},
        {"i gettoni dell'accesso rifiutati: 407 anche dopo l'ultimo",
         "407chunked",
         2,
         false,
         credenziali_rifiutate,
         {{1, ""}, {1, "Prova 1"}, {1, "Prova 2"}}},
    };
    int numero = 0;
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        Copione proxy(c.copione);
        auto sfide = std::make_shared<Sfide>();
        SceltaProxy scelta{{Via{proxy.proxy()}}, {}, accesso_copione(c.gettoni, sfide)};
        const auto id = fmt::format("pronto#{}", ++numero);
        const auto esito = sonda(url(c.tls), id, scelta, Tempi{.apertura = 20s});
        ASSERT_TRUE(esito) << "the probe did not end within its opening limit";
        if (c.errore) {
            ASSERT_FALSE(esito->ok());
            EXPECT_THAT(esito->errore(), c.errore(proxy.proxy()));
        } else {
            EXPECT_TRUE(esito->ok()) << esito->errore();
        }
        EXPECT_EQ(proxy.richieste(), c.richieste);
        const auto destinazione =
            fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1", relay_di(c.tls).porta());
        for (const auto& riga : proxy.righe())
            EXPECT_EQ(riga, destinazione);
        // The sign-on saw every 407, with the challenge the proxy sent.
        std::vector<std::string> attese;
        for (std::size_t k = 1; k <= c.richieste.size(); ++k) {
            if (c.copione.starts_with("407") && (k < c.richieste.size() || c.errore))
                attese.push_back(fmt::format("407 prova sfida-{}", k));
        }
        EXPECT_EQ(sfide->viste, attese);
        // The relay's record is read over plain HTTP only.
        if (!c.tls) {
            EXPECT_EQ(relay.connessioni_di(id).size(), c.errore ? 0u : 1u);
        }
        // Nothing of the probe is left open at the proxy.
        EXPECT_TRUE(proxy.tutte_finite()) << json::serialize(proxy.registro());
    }
}

// A proxy that keeps asking however the sign-on answers: the bridge gives up
// after a few rounds rather than asking for ever.
TEST_F(ProxyCopione, UnProxyCheChiedeSenzaFineVieneLasciatoDopoPochiGiri) {
    Copione proxy("407chunked");
    auto sfide = std::make_shared<Sfide>();
    SceltaProxy scelta{{Via{proxy.proxy()}}, {}, accesso_copione(1000, sfide)};
    const auto esito = sonda(url(), "pronto", scelta, Tempi{.apertura = 20s});
    ASSERT_TRUE(esito) << "the probe did not end within its opening limit";
    ASSERT_FALSE(esito->ok());
    EXPECT_EQ(esito->errore(), testo_proxy_credenziali(proxy.proxy(), Credenziali::sistema));
    const auto richieste = proxy.richieste();
    EXPECT_GE(richieste.size(), 2u);
    EXPECT_LE(richieste.size(), 8u);
    EXPECT_TRUE(proxy.tutte_finite());
}

// A proxy that takes the connection and the CONNECT and never answers: the
// start's probe ends at its opening limit with its own text, and releases the
// connection.
TEST_F(ProxyCopione, UnProxyMutoFaScadereLaSondaAlSuoLimite) {
    Copione proxy("muto");
    prova::VariabiliProxy variabili({{"http_proxy", fmt::format("127.0.0.1:{}", proxy.porta())}});
    const auto inizio = Orologio::now();
    const auto ponte =
        prova::esegui(rt, avvia(fmt::format("http://127.0.0.1:{}", relay.porta()), credenziale,
                                "pronto", 4321, 0, Tempi{.apertura = 3s}));
    const auto durata = secondi_da(inizio);
    ASSERT_FALSE(ponte.ok());
    EXPECT_EQ(ponte.errore(), "il server non ha risposto entro 3 secondi: riprova a premere "
                              "Condividi.");
    EXPECT_GE(durata, 2.9);
    EXPECT_LT(durata, 20);
    EXPECT_EQ(proxy.richieste().size(), 1u);
    EXPECT_TRUE(proxy.tutte_finite());
}

// The bridge stops while a channel waits on a mute proxy: the opening ends at
// once, long before its ordinary 30 s limit, and lets both connections go.
TEST_F(ProxyCopione, FermaFinisceLAperturaDiUnCanaleFermaSulProxy) {
    Copione proxy("muto");
    const auto strand = asio::make_strand(rt.esecutore());
    asio::ip::tcp::acceptor presa(strand, {asio::ip::make_address("127.0.0.1"), 0});
    auto cliente = Presa::connetti(presa.local_endpoint().port());
    ASSERT_TRUE(cliente.valida());
    auto segnale = crea_segnale();
    std::optional<Fermo> acceso(std::move(segnale.first));
    const RicevitoreStop ricevitore = segnale.second;
    const SceltaProxy scelta{
        {Via{proxy.proxy()}}, {}, accesso_copione(0, std::make_shared<Sfide>())};
    const auto indirizzo = url();
    // Optional only because a task's result passed between executors must
    // have a default value.
    auto compito = [&]() -> asio::awaitable<std::optional<EsitoVuoto>> {
        auto locale = co_await presa.async_accept(asio::use_awaitable);
        co_return co_await canale(std::move(locale), indirizzo, "pronto", 4321, ricevitore, scelta,
                                  Tempi{});
    };
    auto esito = std::async(std::launch::async, [&] {
        return prova::esegui(rt, asio::co_spawn(strand, compito(), asio::use_awaitable), 120s);
    });
    ASSERT_TRUE(proxy.aspetta_richieste(1));
    const auto inizio = Orologio::now();
    acceso.reset();
    ASSERT_EQ(esito.wait_for(60s), std::future_status::ready);
    const auto durata = secondi_da(inizio);
    const auto fine = esito.get();
    ASSERT_TRUE(fine);
    ASSERT_FALSE(fine->ok());
    EXPECT_EQ(fine->errore(), "il ponte si e' fermato mentre il canale si apriva");
    EXPECT_LT(durata, 10);
    EXPECT_EQ(cliente.ricevi_fino_alla_fine(10s), "");
    EXPECT_TRUE(proxy.tutte_finite());
}

// A listening socket whose accept queue is full: the system drops further
// connection attempts, so a connect to it waits as one to a host that has
// gone from the network (a black hole), not refused.
class BucoNero {
public:
    BucoNero() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, 0) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            throw std::runtime_error("cannot listen for the black hole");
        porta_ = ntohs(a.sin_port);
        // The one connection a backlog of 0 queues; the next ones wait.
        riempito_ = Presa::connetti(porta_);
    }
    ~BucoNero() { ::close(fd_); }
    BucoNero(const BucoNero&) = delete;
    BucoNero& operator=(const BucoNero&) = delete;
    std::uint16_t porta() const { return porta_; }

    // Whether a new connection still waits after `attesa`.
    bool inghiotte(std::chrono::milliseconds attesa) const {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(porta_);
        const int esito = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{s, POLLOUT, 0};
        const bool attende = esito != 0 && errno == EINPROGRESS &&
                             ::poll(&p, 1, static_cast<int>(attesa.count())) == 0;
        ::close(s);
        return attende;
    }

private:
    int fd_ = -1;
    std::uint16_t porta_ = 0;
    Presa riempito_;
};

// A route of a proxy that never answers and then the straight way (a PAC's
// "PROXY …; DIRECT"): the first attempt gets only its share of the opening
// limit, so the relay is reached straight within the limit. The proxy either
// takes the CONNECT and stays mute, or never completes TCP.
TEST_F(ProxyCopione, UnProxyCheNonRispondeLasciaIlPostoAllaViaDirettaEntroIlLimite) {
    const Tempi tempi{.apertura = 8s};
    {
        SCOPED_TRACE("proxy muto");
        Copione proxy("muto");
        const auto esito =
            sonda(url(), "pronto#muto", {{Via{proxy.proxy()}, Via{}}, {}, {}}, tempi);
        ASSERT_TRUE(esito) << "the opening limit ran out before the straight way was tried";
        EXPECT_TRUE(esito->ok()) << esito->errore();
        // The proxy was tried first, and let go.
        EXPECT_EQ(proxy.richieste().size(), 1u);
        EXPECT_TRUE(proxy.tutte_finite());
        EXPECT_EQ(relay.connessioni_di("pronto#muto").size(), 1u);
    }
    {
        SCOPED_TRACE("proxy in un buco nero");
        BucoNero buco;
        ASSERT_TRUE(buco.inghiotte(1500ms)) << "the full backlog does not hold connections back";
        const Proxy p{"127.0.0.1", std::to_string(buco.porta()), "", ""};
        const auto esito = sonda(url(), "pronto#buco", {{Via{p}, Via{}}, {}, {}}, tempi);
        ASSERT_TRUE(esito) << "the opening limit ran out before the straight way was tried";
        EXPECT_TRUE(esito->ok()) << esito->errore();
        EXPECT_EQ(relay.connessioni_di("pronto#buco").size(), 1u);
    }
}

// The bridge stops while a channel's route is at one of its ways: in a
// CONNECT a proxy does not answer, in a connect to a black hole, or on the
// second way once the first has used up its share; or the opening's own limit
// runs out while the second way is still at its CONNECT. The opening ends
// with its text and lets every connection go; the attempt under way ends with
// it rather than going on over the opening's freed socket and route (which
// crashed the console, or the address sanitizer build reports).
TEST_F(ProxyCopione, UnaViaInterrottaAOgniPassoFinisceConLApertura) {
    Copione primo("muto"), secondo("muto");
    BucoNero buco;
    const Proxy nel_buco{"127.0.0.1", std::to_string(buco.porta()), "", ""};
    const std::string fermato = "il ponte si e' fermato mentre il canale si apriva";
    struct Caso {
        std::string nome;
        std::vector<Via> vie;
        Tempi tempi;
        std::function<bool()> ferma_quando; // none: the opening's limit ends it
        ::testing::Matcher<std::string> atteso;
    };
    const Caso casi[] = {
        {"CONNECT senza risposta, poi la via diretta",
         {Via{primo.proxy()}, Via{}},
         Tempi{},
         [&] { return primo.aspetta_richieste(1); },
         fermato},
        {"connect in un buco nero, poi la via diretta",
         {Via{nel_buco}, Via{}},
         Tempi{},
         [] {
             std::this_thread::sleep_for(500ms);
             return true;
         },
         fermato},
        {"la seconda via dopo la parte della prima",
         {Via{primo.proxy()}, Via{secondo.proxy()}},
         Tempi{.apertura = 6s},
         [&] { return secondo.aspetta_richieste(1); },
         fermato},
        {"il limite dell'apertura alla seconda via",
         {Via{primo.proxy()}, Via{secondo.proxy()}},
         Tempi{.apertura = 4s},
         {},
         // The last way's share ends with the limit: either may come first.
         ::testing::AnyOf(
             testo_canale_scaduto(4s),
             ::testing::StartsWith("non riesco ad aprire il canale sul relay: non riesco ad "
                                   "arrivare al proxy "))},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        const auto strand = asio::make_strand(rt.esecutore());
        asio::ip::tcp::acceptor presa(strand, {asio::ip::make_address("127.0.0.1"), 0});
        auto cliente = Presa::connetti(presa.local_endpoint().port());
        ASSERT_TRUE(cliente.valida());
        auto segnale = crea_segnale();
        std::optional<Fermo> acceso(std::move(segnale.first));
        const RicevitoreStop ricevitore = segnale.second;
        const SceltaProxy scelta{c.vie, {}, accesso_copione(0, std::make_shared<Sfide>())};
        const auto indirizzo = url();
        auto compito = [&]() -> asio::awaitable<std::optional<EsitoVuoto>> {
            auto locale = co_await presa.async_accept(asio::use_awaitable);
            co_return co_await canale(std::move(locale), indirizzo, "pronto", 4321, ricevitore,
                                      scelta, c.tempi);
        };
        const auto avvio = Orologio::now();
        auto esito = std::async(std::launch::async, [&] {
            return prova::esegui(rt, asio::co_spawn(strand, compito(), asio::use_awaitable), 120s);
        });
        if (c.ferma_quando) {
            ASSERT_TRUE(c.ferma_quando());
            acceso.reset();
        }
        const auto inizio = Orologio::now();
        ASSERT_EQ(esito.wait_for(60s), std::future_status::ready);
        const auto fine = esito.get();
        ASSERT_TRUE(fine);
        ASSERT_FALSE(fine->ok());
        EXPECT_THAT(fine->errore(), c.atteso);
        EXPECT_LT(secondi_da(inizio), 10);
        if (!c.ferma_quando) {
            EXPECT_GE(secondi_da(avvio), 3.9);
        }
        EXPECT_EQ(cliente.ricevi_fino_alla_fine(10s), "");
        // What the attempt would do once its wait ended, it would do now.
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_TRUE(primo.tutte_finite());
    EXPECT_TRUE(secondo.tutte_finite());
}

#endif

} // namespace
} // namespace orvane::ponte
