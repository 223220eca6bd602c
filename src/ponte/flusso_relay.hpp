#pragma once
// Internal to the bridge: the WebSocket stream types behind CanaleRelay.
// Heavy (Beast); include only from the bridge's own I/O sources.

#include "ponte/relay.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>

#include <array>
#include <cstring>
#include <random>
#include <variant>

namespace orvane::ponte {

// The relay's TCP socket, a type of its own so that the WebSocket layer's
// teardown is the one below.
struct PresaRelay : boost::asio::ip::tcp::socket {
    using boost::asio::ip::tcp::socket::basic_stream_socket;
};

// When the WebSocket layer fails the connection (a frame that breaks the
// protocol, a message over the limit), its own teardown would wait for the
// relay to end TCP, and over TLS for its close_notify, before the read
// completes: a relay that keeps the connection open would hold the channel,
// every write queued behind that read, and the local client. The console
// releases the connection at once instead, as for any other read error.
template <class Gestore>
void async_teardown(boost::beast::role_type, PresaRelay& presa, Gestore&& gestore) {
    boost::system::error_code ignorato;
    presa.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignorato);
    presa.close(ignorato);
    boost::asio::post(presa.get_executor(), boost::asio::append(std::forward<Gestore>(gestore),
                                                                boost::system::error_code{}));
}

template <class Gestore>
void async_teardown(boost::beast::role_type ruolo, boost::asio::ssl::stream<PresaRelay>& tls,
                    Gestore&& gestore) {
    async_teardown(ruolo, tls.next_layer(), std::forward<Gestore>(gestore));
}

using WsPiano = boost::beast::websocket::stream<PresaRelay>;
using WsTls = boost::beast::websocket::stream<boost::asio::ssl::stream<PresaRelay>>;

struct CanaleRelay::Dentro {
    std::variant<std::unique_ptr<WsPiano>, std::unique_ptr<WsTls>> ws;
};

// Sends a close frame without status code and does not wait for the relay's
// answer; Beast's own close would read until the peer's close frame arrives.
// A failure to send it is ignored: the connection is released right after.
template <class Ws>
boost::asio::awaitable<void> invia_chiusura(Ws& ws) {
    std::array<unsigned char, 6> frame{0x88, 0x80}; // FIN + close, masked, no payload
    const std::uint32_t maschera = std::random_device{}();
    std::memcpy(frame.data() + 2, &maschera, sizeof maschera);
    co_await boost::asio::async_write(ws.next_layer(), boost::asio::buffer(frame),
                                      boost::asio::as_tuple(boost::asio::use_awaitable));
}

} // namespace orvane::ponte
