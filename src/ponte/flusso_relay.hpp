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
#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <variant>

namespace orvane::ponte {

using Orologio = std::chrono::steady_clock;

// What tells a live relay from a dead one, seen on its socket: when bytes
// last came from it, and when bytes of a payload last left for it. A ping's
// bytes do not count: a frozen relay's kernel still takes them in.
struct Battito {
    Orologio::time_point arrivo = Orologio::now();
    Orologio::time_point partenza = Orologio::now();
    bool payload_in_uscita = false; // set by the pump around each payload's write
};

// Completes an operation of the relay's socket after noting the time when it
// moved bytes; everything the caller's handler is associated with (executor,
// cancellation slot, allocator) stays with it.
template <class Gestore>
struct Annota {
    Gestore gestore;
    Orologio::time_point* quando;
    const bool* solo_se; // null: always
    void operator()(const boost::system::error_code& ec, std::size_t n) {
        if (n > 0 && (!solo_se || *solo_se))
            *quando = Orologio::now();
        std::move(gestore)(ec, n);
    }
};

// The relay's TCP socket, a type of its own so that the WebSocket layer's
// teardown is the one below, and so that the WebSocket and TLS layers' reads
// and writes pass through it and leave their time in `battito`.
struct PresaRelay : boost::asio::ip::tcp::socket {
    using boost::asio::ip::tcp::socket::basic_stream_socket;
    using Base = boost::asio::ip::tcp::socket;

    template <class Buffer, class Token>
    auto async_read_some(const Buffer& b, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto gestore, const Buffer& dove) {
                Base::async_read_some(dove, Annota<std::decay_t<decltype(gestore)>>{
                                                std::move(gestore), &battito.arrivo, nullptr});
            },
            token, b);
    }

    template <class Buffer, class Token>
    auto async_write_some(const Buffer& b, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto gestore, const Buffer& cosa) {
                Base::async_write_some(
                    cosa, Annota<std::decay_t<decltype(gestore)>>{
                              std::move(gestore), &battito.partenza, &battito.payload_in_uscita});
            },
            token, b);
    }

    Battito battito;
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

// Pings the relay whenever nothing has come from it for `intervallo`. Runs
// until cancelled, or until a ping cannot be sent (the connection is gone):
// then it returns that error. No ping goes out while a payload is being
// written: it would wait behind it, and its bytes would pass for the payload's.
template <class Ws>
boost::asio::awaitable<boost::system::error_code> pinga(Ws& ws, Orologio::duration intervallo) {
    namespace asio = boost::asio;
    const auto& battito = boost::beast::get_lowest_layer(ws).battito;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto ultimo_ping = Orologio::time_point::min();
    for (;;) {
        const auto dovuto = std::max(battito.arrivo, ultimo_ping) + intervallo;
        const auto adesso = Orologio::now();
        if (adesso < dovuto || battito.payload_in_uscita) {
            timer.expires_at(adesso < dovuto ? dovuto : adesso + intervallo / 4);
            if (auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable)); ec)
                co_return ec;
            continue;
        }
        ultimo_ping = Orologio::now();
        if (auto [ec] = co_await ws.async_ping({}, asio::as_tuple(asio::use_awaitable)); ec)
            co_return ec;
    }
}

} // namespace orvane::ponte

template <template <class, class> class Associatore, class Gestore, class Predefinito>
struct boost::asio::associator<Associatore, orvane::ponte::Annota<Gestore>, Predefinito>
    : Associatore<Gestore, Predefinito> {
    static typename Associatore<Gestore, Predefinito>::type
    get(const orvane::ponte::Annota<Gestore>& a) noexcept {
        return Associatore<Gestore, Predefinito>::get(a.gestore);
    }
    static auto get(const orvane::ponte::Annota<Gestore>& a, const Predefinito& p) noexcept
        -> decltype(Associatore<Gestore, Predefinito>::get(a.gestore, p)) {
        return Associatore<Gestore, Predefinito>::get(a.gestore, p);
    }
};
