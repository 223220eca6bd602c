// A small, fast relay for benchmarks and demos (the tests use the Python one,
// which is not built on Beast). It speaks the console's side of the relay
// channel: every WebSocket connection to .../ws/bridge?key=|token=<credential>
// sends one attach message; the relay connects to 127.0.0.1:<porta> of that
// message, answers {"t":"ready"} (or {"t":"chiuso"} when the connect fails)
// and then carries bytes both ways, one binary frame per read, sending
// {"t":"chiuso"} when the far end closes.
//
//   orvane_relay_veloce [--porta N] [--credenziale X] [--fili N]
//                       [--certificato F --chiave F]
//
// Prints "PORTA <n>" once listening on 127.0.0.1; ends when stdin closes.
#include "credenziale.hpp"
#include "fino_al_genitore.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json/parse.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
// Makes each co_await return its error code as the first element of a tuple instead of throwing,
// so the loops below can treat a closed connection as an ordinary exit.
constexpr auto come_tupla = asio::as_tuple(asio::use_awaitable);

namespace {

// Sessions keep a reference to the one instance in main. With porta left at 0 the system picks a
// free port, which is why main prints the port it really got.
struct Opzioni {
    unsigned short porta = 0;
    std::string credenziale = "segreto";
    unsigned fili = 1;
    std::string certificato, chiave;
};

template <class Ws>
asio::awaitable<void> verso_lontano(Ws& ws, tcp::socket& lontano) {
    beast::flat_buffer b;
    for (;;) {
        // async_read appends to the buffer, so without this the earlier messages would be sent to
        // the far end again.
        b.clear();
        auto [ec, n] = co_await ws.async_read(b, come_tupla);
        if (ec)
            break;
        // Only binary messages carry stream bytes; text and empty ones are skipped without ending
        // the relay.
        if (!ws.got_binary() || n == 0)
            continue;
        auto [ec_w, _] = co_await asio::async_write(lontano, b.data(), come_tupla);
        if (ec_w)
            break;
    }
    boost::system::error_code ignorato;
    lontano.shutdown(tcp::socket::shutdown_send, ignorato);
}

template <class Ws>
asio::awaitable<void> verso_console(Ws& ws, tcp::socket& lontano) {
    std::vector<char> b(64 * 1024);
    for (;;) {
        auto [ec, n] = co_await lontano.async_read_some(asio::buffer(b), come_tupla);
        // An orderly close by the far end also arrives as an error code (end of file), so closing
        // and failing both lead to the final notice.
        if (ec || n == 0)
            break;
        auto [ec_w, _] = co_await ws.async_write(asio::buffer(b.data(), n), come_tupla);
        if (ec_w)
            co_return;
    }
    // Text marks a control message, binary marks data. The notice is sent from the coroutine that
    // writes the data, after its last frame, so two writes never overlap.
    ws.text(true);
    co_await ws.async_write(asio::buffer(std::string_view(R"({"t":"chiuso"})")), come_tupla);
}

template <class Ws>
asio::awaitable<void> servi(Ws& ws, const Opzioni& o, beast::flat_buffer& letto) {
    http::request<http::string_body> richiesta;
    // The request is read here, not by the WebSocket accept, because its target must be checked
    // before upgrading; async_accept then takes the parsed request.
    if (auto [ec, _] = co_await http::async_read(ws.next_layer(), letto, richiesta, come_tupla); ec)
        co_return;
    if (!websocket::is_upgrade(richiesta) ||
        !orvane::strumenti::credenziale_giusta(richiesta.target(), o.credenziale)) {
        http::response<http::empty_body> no(http::status::unauthorized, richiesta.version());
        no.keep_alive(false);
        co_await http::async_write(ws.next_layer(), no, come_tupla);
        co_return;
    }
    // A message above 16 MiB makes the read fail, which ends the relay for that connection.
    ws.read_message_max(16 * 1024 * 1024);
    // Keeps each write in a single frame; with it on, a 64 KiB read could leave as several.
    ws.auto_fragment(false);
    ws.write_buffer_bytes(64 * 1024);
    if (auto [ec] = co_await ws.async_accept(richiesta, come_tupla); ec)
        co_return;
    beast::flat_buffer attacco;
    if (auto [ec, _] = co_await ws.async_read(attacco, come_tupla); ec)
        co_return;
    // Stays 0 when the message is not a JSON object or the field is missing or not an integer:
    // {"porta":"80"} holds a string, so it leaves 0.
    unsigned short porta = 0;
    boost::system::error_code ec_json;
    auto v = boost::json::parse(beast::buffers_to_string(attacco.data()), ec_json);
    if (!ec_json && v.is_object() && v.as_object().contains("porta") &&
        v.as_object().at("porta").is_int64())
        porta = static_cast<unsigned short>(v.as_object().at("porta").as_int64());

    // Sharing the WebSocket's executor puts both directions on the session's strand.
    tcp::socket lontano(ws.get_executor());
    auto [ec_c] =
        co_await lontano.async_connect({asio::ip::address_v4::loopback(), porta}, come_tupla);
    ws.text(true);
    if (ec_c) {
        const auto no = R"({"t":"chiuso","motivo":")" + ec_c.message() + "\"}";
        co_await ws.async_write(asio::buffer(no), come_tupla);
        co_await ws.async_close(websocket::close_code::normal, come_tupla);
        co_return;
    }
    lontano.set_option(tcp::no_delay(true));
    co_await ws.async_write(asio::buffer(std::string_view(R"({"t":"ready"})")), come_tupla);
    ws.binary(true);
    // Ends when either direction ends: the other is cancelled and waited for, so neither outlives
    // the ws and lontano it refers to.
    co_await (verso_lontano(ws, lontano) || verso_console(ws, lontano));
}

asio::awaitable<void> sessione(tcp::socket s, const Opzioni& o, asio::ssl::context* tls) {
    s.set_option(tcp::no_delay(true));
    beast::flat_buffer letto;
    if (!tls) {
        websocket::stream<tcp::socket> ws(std::move(s));
        co_await servi(ws, o, letto);
        co_return;
    }
    websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(s), *tls);
    // The TLS handshake must finish before servi reads the HTTP request through this layer.
    if (auto [ec] =
            co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, come_tupla);
        ec)
        co_return;
    co_await servi(ws, o, letto);
}

} // namespace

int main(int argc, char** argv) {
    Opzioni o;
    // Options go in pairs, so a last one without a value is ignored: "--porta 9000 --fili" gives
    // argc 4, and the loop stops at i = 3.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--porta")
            o.porta = static_cast<unsigned short>(std::stoi(v));
        else if (k == "--credenziale")
            o.credenziale = v;
        else if (k == "--fili")
            o.fili = static_cast<unsigned>(std::stoi(v));
        else if (k == "--certificato")
            o.certificato = v;
        else if (k == "--chiave")
            o.chiave = v;
    }
    asio::io_context io;
    std::optional<asio::ssl::context> tls;
    if (!o.certificato.empty()) {
        tls.emplace(asio::ssl::context::tls_server);
        tls->use_certificate_chain_file(o.certificato);
        tls->use_private_key_file(o.chiave, asio::ssl::context::pem);
    }
    // The constructor binds and listens, so clients can already connect when the port is printed.
    // The flush matters when stdout is a pipe, which is buffered.
    tcp::acceptor presa(io, {asio::ip::address_v4::loopback(), o.porta});
    std::printf("PORTA %u\n", presa.local_endpoint().port());
    std::fflush(stdout);

    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (;;) {
                // A strand per connection keeps one session's handlers from running at once, while
                // different sessions can still use several threads.
                auto [ec, s] = co_await presa.async_accept(asio::make_strand(io), come_tupla);
                if (ec)
                    co_return;
                // Taken before the call below, where the socket is moved from in the same argument
                // list and the order of evaluation is not fixed.
                auto ex = s.get_executor();
                asio::co_spawn(ex, sessione(std::move(s), o, tls ? &*tls : nullptr),
                               asio::detached);
            }
        },
        asio::detached);
    orvane::strumenti::servi_fino_al_genitore(io, o.fili);
}
