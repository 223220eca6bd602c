// A relay that misbehaves on purpose, for the bridge's soak (bench/resistenza.cpp).
// It speaks the console's side of the relay channel (attach message, "ready",
// binary frames) but carries no far end: the first 64 bytes the local client
// sends through a channel are a plan (tools/guasti.hpp) naming the fault this
// relay injects on that channel and the byte streams both ends generate. The
// relay checks the client's stream, sends its own, and on channels that
// survive ends with a verdict frame and "chiuso".
//
// Before "ready" it may keep a channel waiting (up to 2 s) and send other
// texts, by a generator seeded with --seme.
//
//   orvane_relay_guasti [--credenziale X] [--fili N] [--seme X]
//
// Plain ws only. Prints "PORTA <n>" once listening on 127.0.0.1, then
// "SEME <seed>"; ends when stdin closes.
#include "credenziale.hpp"
#include "fino_al_genitore.hpp"
#include "guasti.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace orvane::guasti;
using Orologio = std::chrono::steady_clock;
constexpr auto come_tupla = asio::as_tuple(asio::use_awaitable);

namespace {

// Larger than the 16 MiB the console accepts in one frame.
constexpr std::uint64_t frame_enorme = 17u << 20;

struct Opzioni {
    std::string credenziale = "segreto";
    unsigned fili = 1;
    std::uint64_t seme = std::random_device{}();
};

// Before the plan is known, on every channel: the relay's own seeded choice of
// how long to keep the console waiting for "ready", and of stray texts to send
// before it.
struct Attesa {
    std::chrono::milliseconds ritardo{0};
    unsigned testi = 0;
};

Attesa scegli_attesa(std::mt19937_64& caso) {
    Attesa a;
    if (caso() % 5 == 0)
        a.ritardo = std::chrono::milliseconds(caso() % 2000);
    if (caso() % 5 == 0)
        a.testi = 1 + caso() % 3;
    return a;
}

struct Canale {
    explicit Canale(tcp::socket s) : ws(std::move(s)), evento(ws.get_executor()) {
        evento.expires_at(Orologio::time_point::max());
    }
    websocket::stream<tcp::socket> ws;
    Piano piano;
    // Cancelled when the client's stream is complete or the reading ended.
    asio::steady_timer evento;
    bool su_completo = false;
    bool lettura_finita = false;
    std::uint64_t ricevuti = 0;
    std::optional<std::uint64_t> primo_errato;
    Orologio::time_point ripresa{};
    std::mt19937_64 caso;
};

asio::awaitable<void> dormi_fino(Orologio::time_point quando) {
    asio::steady_timer t(co_await asio::this_coro::executor, quando);
    co_await t.async_wait(come_tupla);
}

void controlla(Canale& c, const unsigned char* dati, std::size_t n) {
    if (!c.primo_errato) {
        const auto diverso = confronta(seme_su(c.piano), c.ricevuti, dati, n);
        if (diverso < n)
            c.primo_errato = c.ricevuti + diverso;
    }
    c.ricevuti += n;
    if (!c.su_completo && c.ricevuti >= c.piano.byte_su) {
        c.su_completo = true;
        c.evento.cancel();
    }
}

// The plan, then whatever the same frames carried beyond it.
asio::awaitable<bool> leggi_piano(Canale& c) {
    std::string letto;
    beast::flat_buffer b;
    while (letto.size() < dimensione_piano) {
        b.clear();
        if (auto [ec, n] = co_await c.ws.async_read(b, come_tupla); ec)
            co_return false;
        if (c.ws.got_binary())
            letto += beast::buffers_to_string(b.data());
    }
    std::memcpy(&c.piano, letto.data(), dimensione_piano);
    if (c.piano.magia != magia)
        co_return false;
    c.caso.seed(c.piano.seme);
    c.su_completo = c.piano.byte_su == 0;
    controlla(c, reinterpret_cast<const unsigned char*>(letto.data()) + dimensione_piano,
              letto.size() - dimensione_piano);
    co_return true;
}

// A relay that has given up on a channel: reads and drops the bytes under
// the WebSocket layer, answering nothing (no close frame, no pong), and never
// ends TCP by itself.
asio::awaitable<void> scarta(Canale& c) {
    std::vector<char> b(64 * 1024);
    for (;;)
        if (auto [ec, _] = co_await c.ws.next_layer().async_read_some(asio::buffer(b), come_tupla);
            ec)
            co_return;
}

bool muto_dopo_il_guasto(Guasto g) {
    return g == Guasto::caduta || g == Guasto::reset || g == Guasto::chiusura ||
           g == Guasto::chiuso || g == Guasto::enorme;
}

asio::awaitable<void> leggi(Canale& c) {
    if (c.piano.guasto == Guasto::sordo || c.piano.guasto == Guasto::muto)
        co_return; // never reads again: the bridge's sends pile up in the buffers
    if (muto_dopo_il_guasto(c.piano.guasto))
        co_return co_await scarta(c);
    beast::flat_buffer b;
    for (;;) {
        if (c.ripresa > Orologio::now())
            co_await dormi_fino(c.ripresa);
        b.clear();
        auto [ec, n] = co_await c.ws.async_read(b, come_tupla);
        if (ec)
            break;
        if (c.ws.got_binary())
            controlla(c, static_cast<const unsigned char*>(b.data().data()), n);
    }
    c.lettura_finita = true;
    c.evento.cancel();
}

asio::awaitable<bool> invia_binario(Canale& c, const void* dati, std::size_t n) {
    c.ws.binary(true);
    auto [ec, _] = co_await c.ws.async_write(asio::buffer(dati, n), come_tupla);
    co_return !ec;
}

asio::awaitable<bool> invia_testo(Canale& c, std::string_view testo) {
    c.ws.text(true);
    auto [ec, _] = co_await c.ws.async_write(asio::buffer(testo), come_tupla);
    co_return !ec;
}

// Pings, an empty binary frame and a text the console must ignore.
asio::awaitable<bool> invia_rumore(Canale& c) {
    switch (c.caso() % 3) {
    case 0: {
        auto [ec] = co_await c.ws.async_ping({}, come_tupla);
        co_return !ec;
    }
    case 1:
        co_return co_await invia_binario(c, "", 0);
    default:
        co_return co_await invia_testo(c, R"({"t":"nota","testo":"niente di che"})");
    }
}

// One message in two frames with a ping between them, as a relay may send.
asio::awaitable<bool> invia_a_pezzi(Canale& c, const unsigned char* dati, std::size_t n) {
    c.ws.binary(true);
    const auto meta = n / 2;
    if (auto [ec, _] = co_await c.ws.async_write_some(false, asio::buffer(dati, meta), come_tupla);
        ec)
        co_return false;
    if (auto [ec] = co_await c.ws.async_ping({}, come_tupla); ec)
        co_return false;
    auto [ec, _] =
        co_await c.ws.async_write_some(true, asio::buffer(dati + meta, n - meta), come_tupla);
    co_return !ec;
}

void resetta(Canale& c) {
    boost::system::error_code ignorato;
    c.ws.next_layer().set_option(asio::socket_base::linger(true, 0), ignorato);
    c.ws.next_layer().close(ignorato);
}

// The relay's own stream, up to `limite` bytes, in frames of random sizes.
asio::awaitable<bool> invia_dati(Canale& c, std::uint64_t limite) {
    std::vector<unsigned char> frame(64 * 1024);
    bool fermato = false;
    for (std::uint64_t inviati = 0; inviati < limite;) {
        if (c.piano.guasto == Guasto::stallo && !fermato && inviati >= c.piano.punto) {
            fermato = true;
            c.ripresa = Orologio::now() + std::chrono::milliseconds(c.piano.attesa_ms);
            co_await dormi_fino(c.ripresa);
        }
        if (c.piano.guasto == Guasto::rumore && c.caso() % 4 == 0 && !co_await invia_rumore(c))
            co_return false;
        const auto n = std::min<std::uint64_t>(limite - inviati, 1 + c.caso() % frame.size());
        riempi(seme_giu(c.piano), inviati, frame.data(), n);
        const bool a_pezzi = c.piano.guasto == Guasto::rumore && n > 1 && c.caso() % 4 == 0;
        if (a_pezzi ? !co_await invia_a_pezzi(c, frame.data(), n)
                    : !co_await invia_binario(c, frame.data(), n))
            co_return false;
        inviati += n;
    }
    co_return true;
}

// A frame header announcing more than the console takes, then its payload
// until the console gives up on the connection.
asio::awaitable<void> invia_enorme(Canale& c) {
    std::array<unsigned char, 10> testa{0x82, 127};
    for (int i = 0; i < 8; ++i)
        testa[2 + i] = static_cast<unsigned char>(frame_enorme >> (8 * (7 - i)));
    auto& s = c.ws.next_layer();
    if (auto [ec, _] = co_await asio::async_write(s, asio::buffer(testa), come_tupla); ec)
        co_return;
    std::vector<unsigned char> pezzo(64 * 1024);
    for (std::uint64_t inviati = 0; inviati < frame_enorme; inviati += pezzo.size())
        if (auto [ec, _] = co_await asio::async_write(s, asio::buffer(pezzo), come_tupla); ec)
            co_return;
}

asio::awaitable<void> verdetto(Canale& c) {
    while (!c.su_completo && !c.lettura_finita)
        co_await c.evento.async_wait(come_tupla);
    std::array<unsigned char, dimensione_verdetto> v{};
    const bool buono = !c.primo_errato && c.ricevuti == c.piano.byte_su;
    v[0] = buono ? 'V' : 'X';
    const std::uint64_t valore = c.primo_errato.value_or(c.ricevuti);
    std::memcpy(v.data() + 1, &valore, sizeof valore);
    if (co_await invia_binario(c, v.data(), v.size()))
        co_await invia_testo(c, R"({"t":"chiuso"})");
}

asio::awaitable<void> scrivi(Canale& c) {
    const auto& p = c.piano;
    auto& s = c.ws.next_layer();
    boost::system::error_code ignorato;
    switch (p.guasto) {
    case Guasto::caduta:
    case Guasto::reset:
    case Guasto::chiusura:
    case Guasto::chiuso:
    case Guasto::enorme:
        if (!co_await invia_dati(c, std::min(p.punto, p.byte_giu)))
            co_return;
        break;
    case Guasto::fiume:
        co_await invia_dati(c, UINT64_MAX);
        co_return;
    case Guasto::muto:
        co_await dormi_fino(Orologio::now() + std::chrono::milliseconds(p.attesa_ms));
        resetta(c);
        co_return;
    case Guasto::sordo:
        if (co_await invia_dati(c, p.byte_giu)) {
            co_await dormi_fino(Orologio::now() + std::chrono::milliseconds(p.attesa_ms));
            resetta(c);
        }
        co_return;
    default:
        if (co_await invia_dati(c, p.byte_giu))
            co_await verdetto(c);
        co_return;
    }
    switch (p.guasto) {
    case Guasto::caduta:
        s.shutdown(tcp::socket::shutdown_send, ignorato);
        break;
    case Guasto::reset:
        resetta(c);
        break;
    case Guasto::chiusura: {
        const std::array<unsigned char, 2> chiusura{0x88, 0x00};
        co_await asio::async_write(s, asio::buffer(chiusura), come_tupla);
        break;
    }
    case Guasto::chiuso:
        co_await invia_testo(c, R"({"t":"chiuso"})");
        break;
    default:
        co_await invia_enorme(c);
        break;
    }
}

asio::awaitable<void> servi(Canale& c, const Opzioni& o, Attesa a) {
    beast::flat_buffer letto;
    http::request<http::string_body> richiesta;
    if (auto [ec, _] = co_await http::async_read(c.ws.next_layer(), letto, richiesta, come_tupla);
        ec)
        co_return;
    if (!websocket::is_upgrade(richiesta) ||
        !orvane::strumenti::credenziale_giusta(richiesta.target(), o.credenziale)) {
        http::response<http::empty_body> no(http::status::unauthorized, richiesta.version());
        no.keep_alive(false);
        co_await http::async_write(c.ws.next_layer(), no, come_tupla);
        co_return;
    }
    c.ws.read_message_max(16 * 1024 * 1024);
    c.ws.auto_fragment(false);
    if (auto [ec] = co_await c.ws.async_accept(richiesta, come_tupla); ec)
        co_return;
    beast::flat_buffer attacco;
    if (auto [ec, _] = co_await c.ws.async_read(attacco, come_tupla); ec)
        co_return;
    co_await dormi_fino(Orologio::now() + a.ritardo);
    for (unsigned i = 0; i < a.testi; ++i)
        if (!co_await invia_testo(c, R"({"t":"attendi","motivo":"il PC sta rispondendo"})"))
            co_return;
    if (!co_await invia_testo(c, R"({"t":"ready"})"))
        co_return;
    // The probe of a bridge start closes here; only data channels send a plan.
    if (!co_await leggi_piano(c))
        co_return;
    co_await (leggi(c) && scrivi(c));
}

asio::awaitable<void> sessione(tcp::socket s, const Opzioni& o, Attesa a) {
    s.set_option(tcp::no_delay(true));
    Canale c(std::move(s));
    co_await servi(c, o, a);
}

void alza_limite_descrittori() {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

} // namespace

int main(int argc, char** argv) {
    Opzioni o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--credenziale")
            o.credenziale = v;
        else if (k == "--fili")
            o.fili = static_cast<unsigned>(std::stoi(v));
        else if (k == "--seme")
            o.seme = std::stoull(v, nullptr, 0);
    }
    alza_limite_descrittori();
    asio::io_context io;
    tcp::acceptor presa(io, {asio::ip::address_v4::loopback(), 0});
    std::printf("PORTA %u\n", presa.local_endpoint().port());
    std::printf("SEME %#llx\n", static_cast<unsigned long long>(o.seme));
    std::fflush(stdout);

    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            std::mt19937_64 caso(o.seme);
            for (;;) {
                auto [ec, s] = co_await presa.async_accept(asio::make_strand(io), come_tupla);
                if (ec)
                    co_return;
                auto ex = s.get_executor();
                asio::co_spawn(ex, sessione(std::move(s), o, scegli_attesa(caso)), asio::detached);
            }
        },
        asio::detached);
    orvane::strumenti::servi_fino_al_genitore(io, o.fili);
}
