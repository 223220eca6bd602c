#pragma once
// Internal to the bridge: the WebSocket stream types behind CanaleRelay.
// Heavy (Beast); include only from the bridge's own I/O sources.

#include "ponte/relay.hpp"
#include "ponte/vita.hpp"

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
#include <utility>
#include <variant>

namespace orvane::ponte {

// Completes a read of the relay's socket after noting the time when it
// brought bytes; everything the caller's handler is associated with
// (executor, cancellation slot, allocator) stays with it.
template <class Gestore>
struct Annota {
    Gestore gestore;
    Orologio::time_point* quando;
    void operator()(const boost::system::error_code& ec, std::size_t n) {
        if (n > 0)
            *quando = Orologio::now();
        std::move(gestore)(ec, n);
    }
};

// The relay's TCP socket, a type of its own so that the WebSocket layer's
// teardown is the one below, and so that the WebSocket and TLS layers' reads
// pass through it and leave the time of the last bytes from the relay: a
// large message arriving slowly is a relay alive all along.
struct PresaRelay : boost::asio::ip::tcp::socket {
    using boost::asio::ip::tcp::socket::basic_stream_socket;
    using Base = boost::asio::ip::tcp::socket;

    template <class Buffer, class Token>
    auto async_read_some(const Buffer& b, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto gestore, const Buffer& dove) {
                Base::async_read_some(
                    dove, Annota<std::decay_t<decltype(gestore)>>{std::move(gestore), &arrivo});
            },
            token, b);
    }

    Orologio::time_point arrivo = Orologio::now();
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

// The liveness of one relay stream, carried out by two tasks that race with
// the channel's others: `veglia` decides and ends when the relay is gone,
// `pinga` writes the pings it asks for. Apart, so that a ping stuck behind a
// frame the relay does not take never holds the count towards the end: the
// race that `veglia` ends then cancels the stuck write with the rest.
struct Sorveglianza {
    Sorveglianza(const boost::asio::any_io_executor& ex, Orologio::duration ping,
                 Orologio::duration silenzio)
        : vita(inizio_vita(ping, silenzio, Orologio::now())),
          campanello(ex, Orologio::time_point::max()) {}
    Vita vita;
    boost::asio::steady_timer campanello; // never expires: cancelled to ask for a ping
    bool ping_chiesto = false;
};

// Returns when the relay has been silent for too long.
inline boost::asio::awaitable<void> veglia(const PresaRelay& presa, Sorveglianza& s) {
    namespace asio = boost::asio;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        arrivato(s.vita, presa.arrivo);
        const auto d = decidi(s.vita, Orologio::now());
        if (d.azione == AzioneVita::fine)
            co_return;
        if (d.azione == AzioneVita::ping) {
            s.ping_chiesto = true;
            s.campanello.cancel();
        }
        timer.expires_at(d.prossima);
        if (auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable)); ec)
            co_return; // cancelled: the race is over
    }
}

// Returns only when a ping cannot be written (the connection is gone), with
// that error, or when cancelled.
template <class Ws>
boost::asio::awaitable<boost::system::error_code> pinga(Ws& ws, Sorveglianza& s) {
    namespace asio = boost::asio;
    for (;;) {
        co_await s.campanello.async_wait(asio::as_tuple(asio::use_awaitable));
        if (!std::exchange(s.ping_chiesto, false))
            co_return asio::error::operation_aborted;
        s.campanello.expires_at(Orologio::time_point::max());
        auto [ec] = co_await ws.async_ping({}, asio::as_tuple(asio::use_awaitable));
        ping_concluso(s.vita);
        if (ec)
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
