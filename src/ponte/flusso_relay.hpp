#pragma once
// Internal to the bridge: the WebSocket stream types behind CanaleRelay.
// Heavy (Beast); include only from the bridge's own I/O sources.

#include "ponte/relay.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstring>
#include <random>
#include <variant>

namespace orvane::ponte {

using WsPiano = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
using WsTls =
    boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;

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
