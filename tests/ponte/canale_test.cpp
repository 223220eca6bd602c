// The relay's side of a channel after the local client ended its own: the
// bridge's close frame, then the connection kept whole until the relay ends
// it, the relay falls silent or the bridge stops. The relay is Beast in this
// process, and does after the close frame what each case asks; the bridge is
// the real one on real sockets.
#include "ponte/ponte.hpp"
#include "supporto/esegui.hpp"
#include "supporto/rete.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <openssl/ssl.h>

#ifdef __linux__
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace orvane::ponte {
namespace {

#ifdef __linux__

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace std::chrono_literals;
using Orologio = std::chrono::steady_clock;
constexpr auto come_tupla = asio::as_tuple(asio::use_awaitable);
constexpr const char* credenziale = "segreto";
// Short, so that the cases that wait for it stay short, yet far above what a
// loaded machine takes for the exchanges that must end well before it.
constexpr auto silenzio = 6s;
constexpr auto margine = 10s;

// Whether this process still holds a socket bound to 127.0.0.1:porta: the
// bridge's end of a relay connection is there until the channel closes it,
// also after a reset, when the connection itself is already gone.
bool presa_aperta(std::uint16_t porta) {
    std::error_code ec;
    for (const auto& voce : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::stoi(voce.path().filename().string());
        sockaddr_in a{};
        socklen_t n = sizeof a;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0 &&
            a.sin_family == AF_INET && ntohs(a.sin_port) == porta)
            return true;
    }
    return false;
}

// What the relay does once the bridge's close frame has come.
enum class Dopo {
    come_beast,    // its close frame, then its end (FIN; TLS: close_notify, then waits for ours)
    aspetta_fine,  // its close frame, then reads until the bridge ends TCP
    ping_poi_fine, // a ping, 1 s, then as come_beast
    key_update,    // (TLS) a KeyUpdate that asks for the bridge's, a ping, 1 s, then as come_beast
    biglietto,     // (TLS) a new session ticket, a ping, 1 s, then as come_beast
    ping_continui, // a ping every 100 ms, never its close frame
    dati_continui, // a 1 KiB binary frame every 100 ms, never its close frame
    spazzatura,    // bytes that are no frame (over TLS no record), never its close frame
    azzera,        // a reset
    chiude_prima,  // at 1 MiB of upload its own close frame, then as come_beast
};

// One channel's connection as the relay saw it.
struct Visto {
    std::uint16_t porta_ponte = 0;                // the bridge's end of the connection
    std::size_t byte_caricati = 0;                // binary payload before the close frame
    std::optional<Orologio::time_point> chiusura; // the bridge's close frame
    std::optional<Orologio::time_point> risposta; // the relay's own close frame
    std::optional<Orologio::time_point> fine;     // the bridge's end of the connection
    boost::system::error_code come_finita;        // the relay's last read at that end
    // After the close frame: over ws the bytes read, over wss the application
    // records, which OpenSSL drops unread while the relay's shutdown waits.
    std::size_t dati_dopo = 0;
    std::size_t record_prima = 0;     // (TLS) application records before: the count works
    std::optional<bool> aperta_prima; // the bridge's socket, just before garbage or reset
};

class RelayAMano {
public:
    explicit RelayAMano(Dopo dopo, bool tls)
        : dopo_(dopo), tls_(tls), contesto_(asio::ssl::context::tls_server) {
        if (tls_) {
            contesto_.use_certificate_chain_file(fmt::format("{}/relay.pem", ORVANE_CA_PROVA));
            contesto_.use_private_key_file(fmt::format("{}/relay.key", ORVANE_CA_PROVA),
                                           asio::ssl::context::pem);
        }
        ascolto_.open(tcp::v4());
        ascolto_.bind({asio::ip::address_v4::loopback(), 0});
        ascolto_.listen();
        porta_ = ascolto_.local_endpoint().port();
        asio::co_spawn(io_, accetta(), asio::detached);
        filo_ = std::thread([this] { io_.run(); });
    }
    ~RelayAMano() {
        io_.stop();
        filo_.join();
    }
    std::string server() const {
        return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", porta_);
    }
    // The channels' connections (the probe's left out), once `n` of them
    // satisfy `condizione` or time runs out.
    std::vector<Visto> aspetta(std::size_t n, bool (*condizione)(const Visto&),
                               Orologio::duration limite) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, limite, [&] {
            return static_cast<std::size_t>(
                       std::count_if(visti_.begin(), visti_.end(), condizione)) >= n;
        });
        return visti_;
    }
    Visto primo(bool (*condizione)(const Visto&), Orologio::duration limite) {
        auto v = aspetta(1, condizione, limite);
        return v.empty() ? Visto{} : v.front();
    }

private:
    asio::awaitable<void> accetta() {
        for (bool sonda = true;; sonda = false) {
            auto [ec, s] = co_await ascolto_.async_accept(come_tupla);
            if (ec)
                co_return;
            if (tls_)
                asio::co_spawn(io_, servi_tls(std::move(s), sonda), asio::detached);
            else
                asio::co_spawn(io_, servi_piano(std::move(s), sonda), asio::detached);
        }
    }
    asio::awaitable<void> servi_piano(tcp::socket s, bool sonda) {
        websocket::stream<tcp::socket> ws(std::move(s));
        co_await servi(ws, sonda, nullptr);
    }
    static void conta_record(int scritto, int, int tipo, const void* dati, std::size_t, SSL*,
                             void* record) {
        if (!scritto && tipo == SSL3_RT_INNER_CONTENT_TYPE &&
            *static_cast<const unsigned char*>(dati) == SSL3_RT_APPLICATION_DATA)
            ++*static_cast<std::size_t*>(record);
    }
    asio::awaitable<void> servi_tls(tcp::socket s, bool sonda) {
        std::size_t record = 0; // outlives the stream, whose callback counts in it
        websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(s), contesto_);
        SSL_set_msg_callback(ws.next_layer().native_handle(), conta_record);
        SSL_set_msg_callback_arg(ws.next_layer().native_handle(), &record);
        if (auto [ec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                                 come_tupla);
            ec)
            co_return;
        co_await servi(ws, sonda, &record);
    }

    void annota(std::size_t indice, auto&& f) {
        std::lock_guard lock(m_);
        f(visti_[indice]);
        cv_.notify_all();
    }

    static std::string frame(unsigned char opcode, std::string_view dati) {
        std::string f;
        f += static_cast<char>(0x80 | opcode);
        if (dati.size() < 126) {
            f += static_cast<char>(dati.size());
        } else {
            f += static_cast<char>(126);
            f += static_cast<char>(dati.size() >> 8);
            f += static_cast<char>(dati.size() & 0xff);
        }
        f += dati;
        return f;
    }
    static std::string frame_di_chiusura() { return frame(0x8, std::string("\x03\xe8", 2)); }

    // The next frame from the bridge: its opcode and payload size, or nothing
    // at the end (and `ec` why). Read by hand, so that the relay answers
    // nothing by itself.
    template <class S>
    static asio::awaitable<std::optional<std::pair<int, std::size_t>>>
    leggi_frame(S& s, boost::system::error_code& ec) {
        unsigned char testa[14];
        std::size_t n = 0;
        std::tie(ec, n) = co_await asio::async_read(s, asio::buffer(testa, 2), come_tupla);
        if (ec)
            co_return std::nullopt;
        std::size_t lunghezza = testa[1] & 0x7f, extra = 0;
        if (lunghezza == 126)
            extra = 2;
        else if (lunghezza == 127)
            extra = 8;
        std::tie(ec, n) =
            co_await asio::async_read(s, asio::buffer(testa + 2, extra + 4), come_tupla);
        if (ec)
            co_return std::nullopt;
        if (extra) {
            lunghezza = 0;
            for (std::size_t i = 0; i < extra; ++i)
                lunghezza = (lunghezza << 8) | testa[2 + i];
        }
        std::vector<char> corpo(lunghezza);
        std::tie(ec, n) = co_await asio::async_read(s, asio::buffer(corpo), come_tupla);
        if (ec)
            co_return std::nullopt;
        co_return std::pair{testa[0] & 0x0f, lunghezza};
    }

    template <class Ws>
    asio::awaitable<void> servi(Ws& ws, bool sonda, std::size_t* record) {
        if (auto [ec] = co_await ws.async_accept(come_tupla); ec)
            co_return;
        beast::flat_buffer attacco;
        if (auto [ec, _] = co_await ws.async_read(attacco, come_tupla); ec)
            co_return;
        ws.text(true);
        if (auto [ec, _] = co_await ws.async_write(
                asio::buffer(std::string_view(R"({"t":"ready"})")), come_tupla);
            ec)
            co_return;
        if (sonda) {
            for (;;) {
                attacco.clear();
                if (auto [ec, _] = co_await ws.async_read(attacco, come_tupla); ec)
                    co_return;
            }
        }
        std::size_t indice;
        {
            std::lock_guard lock(m_);
            indice = visti_.size();
            boost::system::error_code ignorato;
            visti_.emplace_back().porta_ponte =
                beast::get_lowest_layer(ws).remote_endpoint(ignorato).port();
        }
        auto& s = ws.next_layer();
        bool propria = false;
        for (;;) {
            boost::system::error_code ec;
            auto f = co_await leggi_frame(s, ec);
            if (!f) {
                annota(indice, [&](Visto& v) {
                    v.fine = Orologio::now();
                    v.come_finita = ec;
                });
                co_return;
            }
            if (f->first == 0x8)
                break;
            if (f->first != 0x2 && f->first != 0x0)
                continue;
            std::size_t finora = 0;
            annota(indice, [&](Visto& v) { finora = v.byte_caricati += f->second; });
            if (dopo_ == Dopo::chiude_prima && !propria && finora >= (1u << 20)) {
                propria = true;
                annota(indice, [&](Visto& v) { v.risposta = Orologio::now(); });
                co_await asio::async_write(s, asio::buffer(frame_di_chiusura()), come_tupla);
            }
        }
        const std::size_t prima = record ? *record : 0;
        annota(indice, [&](Visto& v) {
            v.chiusura = Orologio::now();
            v.record_prima = prima;
        });
        co_await dopo_la_chiusura(ws, indice, propria, record, prima);
    }

    template <class Ws>
    asio::awaitable<void> dopo_la_chiusura(Ws& ws, std::size_t indice, bool propria,
                                           const std::size_t* record, std::size_t prima) {
        auto& s = ws.next_layer();
        constexpr bool tls = !std::is_same_v<std::decay_t<decltype(s)>, tcp::socket>;
        asio::steady_timer t(co_await asio::this_coro::executor);
        const auto finita = [&](boost::system::error_code ec) {
            annota(indice, [&](Visto& v) {
                if (!v.fine) {
                    v.fine = Orologio::now();
                    v.come_finita = ec;
                    if (record)
                        v.dati_dopo = *record - prima;
                }
            });
        };
        const auto leggi_il_resto = [&]() -> asio::awaitable<void> {
            std::array<char, 4096> b;
            for (;;) {
                auto [ec, n] = co_await s.async_read_some(asio::buffer(b), come_tupla);
                if (!tls)
                    annota(indice, [&](Visto& v) { v.dati_dopo += n; });
                if (ec) {
                    finita(ec);
                    co_return;
                }
            }
        };
        const auto scrivi = [&](std::string dati) -> asio::awaitable<bool> {
            auto [ec, _] = co_await asio::async_write(s, asio::buffer(dati), come_tupla);
            co_return !ec;
        };
        const auto rispondi = [&]() -> asio::awaitable<void> {
            annota(indice, [&](Visto& v) { v.risposta = Orologio::now(); });
            co_await scrivi(frame_di_chiusura());
        };
        const auto come_beast = [&]() -> asio::awaitable<void> {
            if (!propria)
                co_await rispondi();
            if constexpr (tls) {
                auto [ec] = co_await s.async_shutdown(come_tupla);
                finita(ec);
            } else {
                boost::system::error_code ignorato;
                s.shutdown(tcp::socket::shutdown_send, ignorato);
                co_await leggi_il_resto();
            }
        };
        const auto pausa = [&](Orologio::duration quanto) -> asio::awaitable<void> {
            t.expires_after(quanto);
            co_await t.async_wait(come_tupla);
        };
        const auto guarda_la_presa = [&] {
            annota(indice, [&](Visto& v) { v.aperta_prima = presa_aperta(v.porta_ponte); });
        };
        using namespace asio::experimental::awaitable_operators;
        switch (dopo_) {
        case Dopo::come_beast:
        case Dopo::chiude_prima:
            co_await come_beast();
            break;
        case Dopo::aspetta_fine:
            co_await rispondi();
            co_await leggi_il_resto();
            break;
        case Dopo::key_update:
        case Dopo::biglietto:
        case Dopo::ping_poi_fine:
            if constexpr (tls) {
                if (dopo_ == Dopo::key_update)
                    SSL_key_update(s.native_handle(), SSL_KEY_UPDATE_REQUESTED);
                else if (dopo_ == Dopo::biglietto)
                    SSL_new_session_ticket(s.native_handle());
            }
            // The ping also carries out what OpenSSL holds for the next write.
            co_await scrivi(frame(0x9, "ancora"));
            co_await pausa(1s);
            co_await come_beast();
            break;
        case Dopo::ping_continui:
        case Dopo::dati_continui: {
            const auto manda = [&]() -> asio::awaitable<void> {
                const auto f = dopo_ == Dopo::ping_continui ? frame(0x9, "vivo")
                                                            : frame(0x2, std::string(1024, 'd'));
                asio::steady_timer attesa(co_await asio::this_coro::executor);
                while (co_await scrivi(f)) {
                    attesa.expires_after(100ms);
                    co_await attesa.async_wait(come_tupla);
                }
            };
            // One read and one write at a time: what asio's TLS stream allows.
            co_await (leggi_il_resto() && manda());
            break;
        }
        case Dopo::spazzatura:
            guarda_la_presa();
            if constexpr (tls)
                co_await asio::async_write(s.next_layer(), asio::buffer(std::string(64, '\x17')),
                                           come_tupla);
            else
                co_await scrivi(std::string(64, '\x00'));
            co_await leggi_il_resto();
            break;
        case Dopo::azzera: {
            co_await pausa(300ms);
            guarda_la_presa();
            auto& presa = beast::get_lowest_layer(ws);
            boost::system::error_code ignorato;
            presa.set_option(asio::socket_base::linger(true, 0), ignorato);
            presa.close(ignorato);
            break;
        }
        }
    }

    Dopo dopo_;
    bool tls_;
    asio::io_context io_;
    asio::ssl::context contesto_;
    tcp::acceptor ascolto_{io_};
    std::uint16_t porta_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Visto> visti_;
    std::thread filo_;
};

bool chiusa(const Visto& v) {
    return v.chiusura.has_value();
}
bool finita(const Visto& v) {
    return v.fine.has_value();
}
bool guardata(const Visto& v) {
    return v.aperta_prima.has_value();
}

double secondi(Orologio::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::optional<Ponte> acceso(Runtime& rt, const RelayAMano& relay, Orologio::duration muto) {
    auto p = prova::esegui(
        rt, avvia(relay.server(), credenziale, "x", 4321, 0, Tempi{.silenzio = muto}));
    if (!p.ok()) {
        ADD_FAILURE() << p.errore();
        return std::nullopt;
    }
    return std::move(p).valore();
}

// How the relay's side must end once the relay has done its part.
enum class Atteso {
    dal_relay,   // by the relay's end, well before the silence, without a reset
    al_silenzio, // by the silence, counted from the relay's close frame
    allo_stop,   // past the silence the relay is still alive: only the stop ends it
    comunque,    // in any way, within the silence and a margin
};

struct Riga {
    const char* nome;
    Dopo dopo;
    bool tls;
    Atteso atteso;
};
void PrintTo(const Riga& r, std::ostream* os) {
    *os << r.nome;
}

class DopoLaFineLocale : public ::testing::TestWithParam<Riga> {};

TEST_P(DopoLaFineLocale, IlLatoDelRelayFiniscePerLaSuaVia) {
    const auto& r = GetParam();
    Runtime rt(2);
    RelayAMano relay(r.dopo, r.tls);
    auto ponte = acceso(rt, relay, silenzio);
    ASSERT_TRUE(ponte);
    {
        auto cliente = prova::Presa::connetti(ponte->porta);
        cliente.invia(std::string(256 * 1024, 'c'));
        cliente.chiudi_invio();
        const auto inizio = Orologio::now();
        // The local side ends with the close frame, whatever the relay then does.
        EXPECT_EQ(cliente.ricevi_fino_alla_fine(30s), "");
        EXPECT_LT(Orologio::now() - inizio, silenzio / 2);
    }
    auto v = relay.primo(chiusa, 30s);
    ASSERT_TRUE(v.chiusura) << "no close frame from the bridge";
    EXPECT_EQ(v.byte_caricati, 256u * 1024);
    if (r.tls) {
        EXPECT_GT(v.record_prima, 0u);
    }
    switch (r.atteso) {
    case Atteso::dal_relay:
        v = relay.primo(finita, silenzio + margine);
        ASSERT_TRUE(v.fine);
        EXPECT_LT(*v.fine - *v.chiusura, silenzio / 2)
            << secondi(*v.fine - *v.chiusura) << " s after the close frame";
        EXPECT_NE(v.come_finita, asio::error::connection_reset) << v.come_finita.message();
        EXPECT_EQ(v.dati_dopo, 0u);
        break;
    case Atteso::al_silenzio:
        v = relay.primo(finita, silenzio + margine);
        ASSERT_TRUE(v.fine && v.risposta);
        EXPECT_GE(*v.fine - *v.risposta, silenzio - 100ms)
            << secondi(*v.fine - *v.risposta) << " s after the relay's close frame ("
            << v.come_finita.message() << ")";
        EXPECT_EQ(v.dati_dopo, 0u);
        break;
    case Atteso::allo_stop: {
        std::this_thread::sleep_until(*v.chiusura + silenzio + 1500ms);
        v = relay.primo(chiusa, 0s);
        EXPECT_FALSE(v.fine) << secondi(*v.fine - *v.chiusura) << " s after the close frame ("
                             << v.come_finita.message() << ")";
        const auto stop = Orologio::now();
        ponte.reset();
        v = relay.primo(finita, margine);
        ASSERT_TRUE(v.fine);
        EXPECT_LT(*v.fine - stop, 5s);
        EXPECT_EQ(v.dati_dopo, 0u);
        break;
    }
    case Atteso::comunque: {
        ASSERT_TRUE(relay.primo(guardata, 30s).aperta_prima.value_or(false));
        const auto limite = *v.chiusura + silenzio + margine;
        while (presa_aperta(v.porta_ponte) && Orologio::now() < limite)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(presa_aperta(v.porta_ponte));
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Relay, DopoLaFineLocale,
    ::testing::Values(Riga{"ComeBeastWs", Dopo::come_beast, false, Atteso::dal_relay},
                      Riga{"ComeBeastWss", Dopo::come_beast, true, Atteso::dal_relay},
                      Riga{"SenzaFineTcpWs", Dopo::aspetta_fine, false, Atteso::al_silenzio},
                      Riga{"SenzaFineTcpWss", Dopo::aspetta_fine, true, Atteso::al_silenzio},
                      Riga{"UnPingPoiLaFineWs", Dopo::ping_poi_fine, false, Atteso::dal_relay},
                      Riga{"UnPingPoiLaFineWss", Dopo::ping_poi_fine, true, Atteso::dal_relay},
                      Riga{"KeyUpdateWss", Dopo::key_update, true, Atteso::dal_relay},
                      Riga{"BigliettoWss", Dopo::biglietto, true, Atteso::dal_relay},
                      Riga{"PingContinuiWss", Dopo::ping_continui, true, Atteso::allo_stop},
                      Riga{"DatiContinuiWs", Dopo::dati_continui, false, Atteso::allo_stop},
                      Riga{"SpazzaturaWs", Dopo::spazzatura, false, Atteso::comunque},
                      Riga{"SpazzaturaWss", Dopo::spazzatura, true, Atteso::comunque},
                      Riga{"AzzeraWs", Dopo::azzera, false, Atteso::comunque},
                      Riga{"AzzeraWss", Dopo::azzera, true, Atteso::comunque}),
    [](const ::testing::TestParamInfo<Riga>& riga) { return std::string(riga.param.nome); });

// The local client ends at about the moment the relay closes on its own: the
// relay's close frame, already on its way, is the answer to the bridge's, and
// the relay's end comes as soon as it has the bridge's.
TEST(DopoLaFineLocale, UnaChiusuraDelRelayNelloStessoMomentoNonAttendeIlSilenzio) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        Runtime rt(2);
        RelayAMano relay(Dopo::chiude_prima, tls);
        // Long, so that a channel that waits for it stands out.
        auto ponte = acceso(rt, relay, 20s);
        ASSERT_TRUE(ponte);
        constexpr int giri = 40;
        for (int i = 0; i < giri; ++i) {
            auto cliente = prova::Presa::connetti(ponte->porta);
            // From a little less to a little more than the relay's threshold.
            cliente.invia(std::string((1u << 20) - 64 * 1024 + i * 3 * 1024, 'c'));
            cliente.chiudi_invio();
            EXPECT_EQ(cliente.ricevi_fino_alla_fine(30s), "");
        }
        const auto v = relay.aspetta(giri, finita, 60s);
        ASSERT_EQ(v.size(), static_cast<std::size_t>(giri));
        // One line for the worst, not forty.
        int senza_fine = 0, azzerate = 0;
        Orologio::duration peggiore{};
        for (const auto& x : v) {
            if (!x.fine || !x.risposta) {
                ++senza_fine;
                continue;
            }
            peggiore = std::max(peggiore, *x.fine - *x.risposta);
            azzerate += x.come_finita == asio::error::connection_reset ? 1 : 0;
        }
        EXPECT_EQ(senza_fine, 0);
        EXPECT_EQ(azzerate, 0);
        EXPECT_LT(peggiore, 5s) << "the slowest end came " << secondi(peggiore)
                                << " s after the relay's close frame";
    }
}

#endif

} // namespace
} // namespace orvane::ponte
