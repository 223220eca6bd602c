// The channel's data phase against a hostile relay: after a real WebSocket
// handshake and "ready", the relay's side of the connection is whatever the
// input scripts (raw bytes, frames well or badly formed, huge length claims,
// messages up to and past the limit, pings, close frames, an end or a reset),
// interleaved with the local client's bytes, its end and the bridge's stop.
// The real channel code runs on a real TCP connection to this relay and a
// socket pair for the local client, on one io_context.
//
// Oracles:
// - the channel ends by itself once the local client has ended its side and
//   the relay, as a relay does, ends its own on the console's close frame or
//   end, even where the relay broke the protocol before, and the run is over
//   within a few seconds;
// - no single allocation during the run is larger than the message limit (plus
//   one read's worth): a length claim or a stream of fragments cannot make the
//   console hold more;
// - the local client receives a prefix of the payloads of the binary messages
//   the relay sent, in order; all of them when the relay kept to the protocol
//   and nothing else ended the channel first;
// - the relay receives only masked, unfragmented binary frames of 1 to 65,536
//   bytes (their payloads a prefix of what the local client sent), pongs, and
//   at most one close frame without status code, last.
#include "fuzz/comune.hpp"
#include "ponte/ascolta.hpp"
#include "ponte/protocollo.hpp"
#include "ponte/relay.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <fmt/format.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/allocator_interface.h>

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace orvane::ponte;
using namespace std::chrono_literals;
constexpr auto come_tupla = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t mib = 1 << 20;
constexpr std::size_t limite = massimo_messaggio_relay;

namespace {

// --- The largest single allocation made while a run is watched.
std::atomic<bool> sorvegliato{false};
std::atomic<std::size_t> allocazione_massima{0};

void alla_malloc(const volatile void*, std::size_t n) {
    if (sorvegliato.load(std::memory_order_relaxed) &&
        n > allocazione_massima.load(std::memory_order_relaxed))
        allocazione_massima.store(n, std::memory_order_relaxed);
}
void alla_free(const volatile void*) {}

// Payload of the floods: static, so that the harness itself allocates nothing
// near the limit.
const char zeri[mib] = {};

// --- The relay's bytes as the console should read them: the binary messages'
// payloads, up to the first point where the stream surely ends the data phase
// (close frame, "chiuso", a masked frame, a bad opcode, reserved bits, a
// message over the limit). Where the protocol is broken in a way the client
// may or may not forgive, it reads on: the console may only deliver less.
struct Modello {
    std::vector<std::string_view> consegnati; // views into bytes kept for the run
    std::size_t totale = 0;
    bool fermo = false;

    void nutri(std::string_view dati) {
        while (!dati.empty() && !fermo) {
            if (resto_ == 0 && !in_payload_) {
                intestazione_ += dati.front();
                dati.remove_prefix(1);
                intestazione_completa();
                continue;
            }
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(resto_, dati.size()));
            payload(dati.substr(0, n));
            dati.remove_prefix(n);
            resto_ -= n;
            if (resto_ == 0)
                fine_frame();
        }
    }

private:
    void intestazione_completa() {
        if (intestazione_.size() < 2)
            return;
        const auto b = [&](std::size_t i) { return static_cast<unsigned char>(intestazione_[i]); };
        const unsigned lunghezza7 = b(1) & 0x7f;
        const std::size_t serve = 2 +
                                  (lunghezza7 == 126   ? 2
                                   : lunghezza7 == 127 ? 8
                                                       : 0) +
                                  ((b(1) & 0x80) ? 4 : 0);
        if (intestazione_.size() < serve)
            return;
        std::uint64_t lunghezza = lunghezza7;
        if (lunghezza7 >= 126) {
            lunghezza = 0;
            for (std::size_t i = 2; i < (lunghezza7 == 126 ? 4u : 10u); ++i)
                lunghezza = lunghezza << 8 | b(i);
        }
        fin_ = b(0) & 0x80;
        opcode_ = b(0) & 0x0f;
        intestazione_.clear();
        const bool controllo = opcode_ >= 8;
        if ((b(1) & 0x80) || (lunghezza >> 63) || (b(0) & 0x70) || opcode_ == 8 ||
            (opcode_ > 2 && opcode_ != 9 && opcode_ != 10) ||
            (controllo && (!fin_ || lunghezza > 125)) || (opcode_ == 0 && !aperto_) ||
            (opcode_ != 0 && !controllo && aperto_) ||
            (!controllo && dimensione_ + lunghezza > limite)) {
            fermo = true;
            return;
        }
        if (!controllo && opcode_ != 0) {
            aperto_ = true;
            binario_ = opcode_ == 2;
            in_corso_.clear();
            finestra_.clear();
            chiuso_ = false;
            dimensione_ = 0;
        }
        if (!controllo)
            dimensione_ += lunghezza;
        resto_ = lunghezza;
        in_payload_ = resto_ > 0;
        if (resto_ == 0)
            fine_frame();
    }

    void payload(std::string_view p) {
        if (opcode_ >= 8)
            return;
        if (binario_) {
            in_corso_.push_back(p);
            return;
        }
        // Only whether the text holds "chiuso" in quotes matters.
        for (const char c : p) {
            finestra_ += c;
            if (finestra_.size() > 8)
                finestra_.erase(0, 1);
            chiuso_ = chiuso_ || finestra_.ends_with("\"chiuso\"");
        }
    }

    void fine_frame() {
        in_payload_ = false;
        if (opcode_ >= 8 || !fin_)
            return;
        aperto_ = false;
        if (binario_) {
            for (const auto p : in_corso_) {
                consegnati.push_back(p);
                totale += p.size();
            }
        } else if (chiuso_) {
            fermo = true;
        }
    }

    std::string intestazione_;
    std::uint64_t resto_ = 0;
    bool in_payload_ = false;
    bool fin_ = false;
    unsigned opcode_ = 0;
    bool aperto_ = false, binario_ = false, chiuso_ = false;
    std::uint64_t dimensione_ = 0;
    std::vector<std::string_view> in_corso_;
    std::string finestra_;
};

// --- The console's frames as the relay received them.
struct FrameConsole {
    unsigned char b0 = 0, b1 = 0;
    std::string payload; // unmasked
};

// The whole frame at the start of `ricevuti`, taken off it; none while the
// frame is still cut short.
std::optional<FrameConsole> prossimo_frame(std::string_view& ricevuti) {
    if (ricevuti.size() < 2)
        return std::nullopt;
    FrameConsole f{.b0 = static_cast<unsigned char>(ricevuti[0]),
                   .b1 = static_cast<unsigned char>(ricevuti[1])};
    std::size_t testa = 2;
    std::uint64_t lunghezza = f.b1 & 0x7f;
    if (lunghezza >= 126) {
        testa = lunghezza == 126 ? 4 : 10;
        if (ricevuti.size() < testa)
            return std::nullopt;
        lunghezza = 0;
        for (std::size_t i = 2; i < testa; ++i)
            lunghezza = lunghezza << 8 | static_cast<unsigned char>(ricevuti[i]);
    }
    if (ricevuti.size() < testa + 4 + lunghezza)
        return std::nullopt;
    const auto maschera = ricevuti.substr(testa, 4);
    f.payload = ricevuti.substr(testa + 4, lunghezza);
    for (std::size_t i = 0; i < f.payload.size(); ++i)
        f.payload[i] = static_cast<char>(f.payload[i] ^ maschera[i % 4]);
    ricevuti.remove_prefix(testa + 4 + lunghezza);
    return f;
}

// Whether the console's close frame has arrived whole.
bool chiusura_ricevuta(std::string_view ricevuti) {
    while (auto f = prossimo_frame(ricevuti))
        if ((f->b0 & 0x0f) == 8)
            return true;
    return false;
}

void verifica_frame_console(std::string_view ricevuti, std::string_view inviati_locale) {
    std::string payload_binari;
    bool chiusura = false, chiusura_per_guasto = false;
    while (auto f = prossimo_frame(ricevuti)) { // a last frame cut short: the channel's end
        const auto& p = f->payload;
        VERIFICA(!chiusura && (!chiusura_per_guasto || (f->b0 & 0x0f) == 8)); // nothing after
        VERIFICA(f->b1 & 0x80);           // a client masks every frame
        VERIFICA((f->b0 & 0xf0) == 0x80); // final, no reserved bits
        switch (f->b0 & 0x0f) {
        case 2:
            VERIFICA(!p.empty() && p.size() <= 65536);
            payload_binari += p;
            break;
        case 10:
            VERIFICA(p.size() <= 125);
            break;
        case 8:
            // Ours has no status code. The WebSocket layer, failing the
            // connection on a broken frame, sends its own with the reason
            // (protocol error, bad payload, too big); ours may follow it.
            if (!p.empty()) {
                const unsigned codice =
                    static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]);
                VERIFICA(!chiusura && p.size() >= 2 &&
                         (codice == 1002 || codice == 1007 || codice == 1009));
                chiusura_per_guasto = true;
                break;
            }
            VERIFICA(!chiusura);
            chiusura = true;
            break;
        default:
            VERIFICA(false);
        }
    }
    VERIFICA(inviati_locale.starts_with(payload_binari));
}

// 0: seven bits, 1: sixteen, 2: sixty-four.
int forma_piu_corta(std::size_t n) {
    return n < 126 ? 0 : n < 65536 ? 1 : 2;
}

std::string frame(unsigned char b0, std::string_view payload, int forma, bool maschera) {
    std::string f(1, static_cast<char>(b0));
    const auto n = payload.size();
    const unsigned char m = maschera ? 0x80 : 0;
    if (forma == 0 && n < 126) {
        f += static_cast<char>(m | n);
    } else if (forma <= 1 && n < 65536) {
        f += static_cast<char>(m | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xff);
    } else {
        f += static_cast<char>(m | 127);
        for (int i = 7; i >= 0; --i)
            f += static_cast<char>((std::uint64_t(n) >> (8 * i)) & 0xff);
    }
    if (maschera)
        f += std::string("\x12\x34\x56\x78", 4);
    std::string p(payload);
    for (std::size_t i = 0; maschera && i < p.size(); ++i)
        p[i] = static_cast<char>(p[i] ^ "\x12\x34\x56\x78"[i % 4]);
    return f + p;
}

struct Prova {
    asio::io_context& ioc;
    FuzzedDataProvider& f;
    tcp::socket locale; // the local client's end of the pair
    std::optional<Fermo> fermo;
    std::deque<std::string> conservati; // every byte the relay wrote, kept for the model
    Modello modello;
    std::string inviati_locale;
    std::vector<std::string> ricevuti_locale; // in pieces: no large allocation of ours
    std::size_t totale_locale = 0;
    bool fine_locale_vista = false; // the console ended the local client's input
    std::string da_console;
    bool relay_chiuso = false;
    bool locale_chiuso = false;
    bool pulito = true; // only well-formed frames, nothing else ended the channel
    bool canale_finito = false;
    bool lettura_relay_finita = false;
    bool inondato = false;

    asio::awaitable<void> leggi_locale() {
        std::array<char, 65536> pezzo;
        for (;;) {
            auto [ec, n] = co_await locale.async_read_some(asio::buffer(pezzo), come_tupla);
            if (n > 0) {
                ricevuti_locale.emplace_back(pezzo.data(), n);
                totale_locale += n;
            }
            if (ec) {
                fine_locale_vista = true;
                co_return;
            }
        }
    }

    asio::awaitable<void> leggi_relay(tcp::socket& relay) {
        std::array<char, 4096> pezzo;
        bool finito = false;
        for (;;) {
            auto [ec, n] = co_await relay.async_read_some(asio::buffer(pezzo), come_tupla);
            da_console.append(pezzo.data(), n);
            // The console's close frame or its end: a relay ends its own side,
            // which the console waits for before it lets the connection go.
            if (!finito && (ec || chiusura_ricevuta(da_console))) {
                finito = true;
                boost::system::error_code ignorato;
                relay.shutdown(tcp::socket::shutdown_send, ignorato);
            }
            if (ec) {
                lettura_relay_finita = true;
                co_return;
            }
        }
    }

    asio::awaitable<void> al_relay(tcp::socket& relay, std::string_view dati) {
        if (relay_chiuso)
            co_return;
        modello.nutri(dati);
        auto [ec, n] = co_await asio::async_write(relay, asio::buffer(dati), come_tupla);
        if (ec)
            relay_chiuso = true;
    }

    asio::awaitable<void> conserva_e_invia(tcp::socket& relay, std::string dati) {
        static const bool traccia = std::getenv("ORVANE_FUZZ_TRACCIA") != nullptr;
        for (std::size_t i = 0; traccia && i < std::min<std::size_t>(dati.size(), 16); ++i)
            std::fprintf(stderr, "%02x%s", static_cast<unsigned char>(dati[i]),
                         i + 1 == std::min<std::size_t>(dati.size(), 16) ? "\n" : " ");
        conservati.push_back(std::move(dati));
        co_await al_relay(relay, conservati.back());
    }

    asio::awaitable<void> passo(tcp::socket& relay) {
        const auto scelta = f.ConsumeIntegralInRange(0, 10);
        // ORVANE_FUZZ_TRACCIA=1 shows the script of an input being replayed.
        static const bool traccia = std::getenv("ORVANE_FUZZ_TRACCIA") != nullptr;
        if (traccia)
            std::fprintf(stderr, "passo %d (relay scritti: %zu, consegnabili %zu, locale %zu)\n",
                         scelta, conservati.size(), modello.totale, totale_locale);
        switch (scelta) {
        case 0: // raw bytes
            pulito = false;
            co_await conserva_e_invia(relay, f.ConsumeRandomLengthString(512));
            break;
        case 1: { // a well-formed data or control frame
            static constexpr unsigned char tipi[] = {0x82, 0x02, 0x00, 0x80, 0x81, 0x89, 0x8a};
            const auto b0 = tipi[f.ConsumeIntegralInRange<std::size_t>(0, std::size(tipi) - 1)];
            const auto p = f.ConsumeRandomLengthString(b0 >= 0x89 ? 125 : 3000);
            // Text, or a continuation that may belong to text, must be UTF-8.
            if ((b0 & 0x0f) != 2 && !orvane::fuzz::utf8_secondo_tabella(p))
                pulito = false;
            // A length not written in its shortest form breaks the protocol,
            // and the console's WebSocket layer refuses it as it should.
            const auto forma = f.ConsumeIntegralInRange(0, 2);
            if (forma != forma_piu_corta(p.size()))
                pulito = false;
            co_await conserva_e_invia(relay, frame(b0, p, forma, false));
            break;
        }
        case 2: { // any header byte, masked or not
            pulito = false;
            const auto b0 = f.ConsumeIntegral<unsigned char>();
            const bool maschera = f.ConsumeBool();
            const auto forma = f.ConsumeIntegralInRange(0, 2);
            co_await conserva_e_invia(relay,
                                      frame(b0, f.ConsumeRandomLengthString(300), forma, maschera));
            break;
        }
        case 3: { // the relay's words as text
            static constexpr std::string_view parole[] = {R"({"t":"chiuso"})", R"({"t":"ready"})",
                                                          "chiuso", R"("ready""chiuso")"};
            const auto p = parole[f.ConsumeIntegralInRange<std::size_t>(0, std::size(parole) - 1)];
            co_await conserva_e_invia(relay, frame(0x81, p, 0, false));
            break;
        }
        case 4: { // a length claim, then a little of it
            pulito = false;
            std::string testa = {static_cast<char>(f.ConsumeIntegral<unsigned char>() | 0x80),
                                 '\x7f'};
            for (int i = 0; i < 8; ++i)
                testa += static_cast<char>(f.ConsumeIntegral<unsigned char>());
            co_await conserva_e_invia(relay, testa + f.ConsumeRandomLengthString(64));
            break;
        }
        case 5: { // a message of 1 MiB fragments, up to past the limit
            // Rare, and once a run: each costs the time of moving MiBs.
            if (inondato || f.ConsumeIntegral<std::uint8_t>() < 224)
                break;
            inondato = true;
            static constexpr std::size_t quanti[] = {1, 2, limite / mib, limite / mib + 1};
            const auto frammenti = quanti[f.ConsumeIntegralInRange<std::size_t>(0, 3)];
            const bool testo = f.ConsumeBool();
            const bool finito = f.ConsumeBool();
            for (std::size_t i = 0; i < frammenti && !relay_chiuso; ++i) {
                const bool ultimo = i + 1 == frammenti && finito;
                const unsigned char b0 = (i == 0 ? (testo ? 1 : 2) : 0) | (ultimo ? 0x80 : 0);
                conservati.push_back(frame(b0, {}, 2, false));
                conservati.back()[7] = 0x10; // the header of a 1 MiB payload
                co_await al_relay(relay, conservati.back());
                co_await al_relay(relay, std::string_view(zeri, mib));
            }
            break;
        }
        case 6: { // the local client writes
            auto dati = f.ConsumeRandomLengthString(2000);
            if (locale_chiuso || dati.empty())
                break;
            inviati_locale += dati;
            auto [ec, n] = co_await asio::async_write(locale, asio::buffer(dati), come_tupla);
            (void)ec;
            break;
        }
        case 7: // the local client ends its side
            if (!locale_chiuso) {
                pulito = false;
                locale_chiuso = true;
                boost::system::error_code ignorato;
                locale.shutdown(tcp::socket::shutdown_send, ignorato);
            }
            break;
        case 8: { // the relay ends: FIN, or a reset
            boost::system::error_code ignorato;
            if (f.ConsumeBool()) {
                relay.shutdown(tcp::socket::shutdown_send, ignorato);
            } else {
                pulito = false;
                relay.set_option(asio::socket_base::linger(true, 0), ignorato);
                relay.close(ignorato);
            }
            relay_chiuso = true;
            break;
        }
        case 9: // let the console run a while
            for (int i = f.ConsumeIntegralInRange(1, 32); i > 0; --i)
                co_await asio::post(ioc, asio::use_awaitable);
            break;
        case 10: // the bridge stops
            pulito = false;
            fermo.reset();
            break;
        }
    }

    asio::awaitable<void> attendi(std::chrono::milliseconds quanto) {
        asio::steady_timer t(ioc, quanto);
        co_await t.async_wait(come_tupla);
    }

    asio::awaitable<void> relay_e_copione(tcp::acceptor& presa) {
        auto [ec, accettata] = co_await presa.async_accept(come_tupla);
        VERIFICA(!ec);
        websocket::stream<tcp::socket> ws(std::move(accettata));
        auto [ec_ws] = co_await ws.async_accept(come_tupla);
        VERIFICA(!ec_ws);
        beast::flat_buffer attacco;
        auto [ec_attacco, n] = co_await ws.async_read(attacco, come_tupla);
        VERIFICA(!ec_attacco && ws.got_text());
        VERIFICA(beast::buffers_to_string(attacco.data()) == messaggio_attacco("pc-42", 3260));
        auto& relay = ws.next_layer();
        static constexpr std::string_view pronto = "\x81\x0d{\"t\":\"ready\"}";
        co_await asio::async_write(relay, asio::buffer(pronto), come_tupla);
        asio::co_spawn(ioc, leggi_relay(relay), asio::detached);

        for (int passi = 0; f.remaining_bytes() > 0 && passi < 64; ++passi)
            co_await passo(relay);

        // Everything sent by a relay that kept to the protocol reaches the
        // local client before it ends its side.
        if (pulito) {
            for (int i = 0; i < 2000 && totale_locale < modello.totale && !fine_locale_vista; ++i)
                co_await attendi(1ms);
            VERIFICA(totale_locale == modello.totale);
        }
        boost::system::error_code ignorato;
        locale.shutdown(tcp::socket::shutdown_send, ignorato);
        // The channel must now end by itself, the relay still reading.
        for (int i = 0; i < 2000 && !canale_finito; ++i)
            co_await attendi(1ms);
        VERIFICA(canale_finito);
        relay.close(ignorato);
        // The reader still uses the socket, which goes with this frame: it
        // must have heard the close first.
        for (int i = 0; i < 2000 && !lettura_relay_finita; ++i)
            co_await attendi(1ms);
        VERIFICA(lettura_relay_finita);
    }

    asio::awaitable<void> canale_intero(tcp::socket lato_console, std::string url,
                                        RicevitoreStop stop) {
        const auto esito = co_await canale(std::move(lato_console), url, "pc-42", 3260, stop);
        // The opening went right (the relay is ours), unless the bridge
        // stopped right after the relay's "ready", before the console read it.
        VERIFICA(esito.ok() ||
                 (!fermo && esito.errore() == "il ponte si e' fermato mentre il canale si apriva"));
        canale_finito = true;
    }

    void verifica_consegna() const {
        std::size_t i = 0, dentro = 0;
        for (const auto& pezzo : ricevuti_locale)
            for (const char c : pezzo) {
                while (i < modello.consegnati.size() && dentro == modello.consegnati[i].size())
                    ++i, dentro = 0;
                VERIFICA(i < modello.consegnati.size());
                VERIFICA(c == modello.consegnati[i][dentro]);
                ++dentro;
            }
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __sanitizer_install_malloc_and_free_hooks(alla_malloc, alla_free);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    FuzzedDataProvider f(dati, n);
    asio::io_context ioc(1);
    tcp::acceptor presa(ioc, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    const auto url =
        fmt::format("ws://127.0.0.1:{}/ws/bridge?token=t", presa.local_endpoint().port());

    int coppia[2];
    VERIFICA(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, coppia) == 0);
    auto [fermo, stop] = crea_segnale();
    Prova prova{.ioc = ioc,
                .f = f,
                .locale = tcp::socket(ioc, tcp::v4(), coppia[0]),
                .fermo = std::move(fermo)};

    allocazione_massima = 0;
    sorvegliato = true;
    asio::co_spawn(ioc, prova.canale_intero(tcp::socket(ioc, tcp::v4(), coppia[1]), url, stop),
                   [](std::exception_ptr e) { VERIFICA(!e); });
    asio::co_spawn(ioc, prova.leggi_locale(), asio::detached);
    asio::co_spawn(ioc, prova.relay_e_copione(presa), asio::detached);
    ioc.run_for(8s);
    sorvegliato = false;

    VERIFICA(prova.canale_finito);
    VERIFICA(allocazione_massima <= limite + 2 * mib);
    prova.verifica_consegna();
    verifica_frame_console(prova.da_console, prova.inviati_locale);
    return 0;
}
