#pragma once
// Internal to the bridge: one opening of a relay channel raced against a time
// limit and, for data channels, the bridge's stop signal. The opening owns its
// sockets; when it loses, it is cancelled, and cancelled again every few
// milliseconds until it has ended, so that nothing of it outlives the race:
// a WebSocket operation can miss a single cancellation between two of its
// steps (see the pump), and the opening would then wait on a mute relay.

#include "ponte/segnale.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace orvane::ponte {

enum class Fine { finita, scaduta, fermata };

template <class T>
struct Entro {
    std::optional<T> valore; // set when the opening ended by itself
    Fine fine = Fine::finita;
};

namespace detail {

template <class T>
struct Corsa {
    explicit Corsa(const boost::asio::any_io_executor& ex)
        : avviso(ex, std::chrono::steady_clock::time_point::max()) {}
    std::optional<T> valore;
    std::exception_ptr eccezione;
    bool finita = false;
    boost::asio::steady_timer avviso; // cancelled when the opening ends
    boost::asio::cancellation_signal annulla;
};

template <class T>
boost::asio::awaitable<void> fine_di(std::shared_ptr<Corsa<T>> c) {
    if (!c->finita)
        co_await c->avviso.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

inline boost::asio::awaitable<void> pausa(std::chrono::steady_clock::duration quanto) {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, quanto);
    co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

inline boost::asio::awaitable<void> stop_di(const std::optional<RicevitoreStop>& stop) {
    if (stop)
        co_await stop->aspetta();
    else
        co_await pausa(std::chrono::steady_clock::duration::max());
}

inline constexpr auto intervallo_annullamento = std::chrono::milliseconds(20);

} // namespace detail

// Must be awaited from a strand: the opening runs on the same one, so its
// sockets belong to whoever awaits this.
//
// The caller may be an opening raced by an `entro` of its own (the route's
// attempts within the channel's opening): when that outer race gives up, the
// cancellation reaches this one while its opening still works on the caller's
// socket and route. So the cancellation ends this opening first, and only
// then goes on up, as the operation_aborted a cancelled wait throws.
template <class T>
boost::asio::awaitable<Entro<T>> entro(boost::asio::awaitable<T> apertura,
                                       std::chrono::steady_clock::duration limite,
                                       std::optional<RicevitoreStop> stop) {
    namespace asio = boost::asio;
    using namespace asio::experimental::awaitable_operators;
    const auto ex = co_await asio::this_coro::executor;
    const auto annullato = [](const asio::cancellation_state& stato) {
        return stato.cancelled() != asio::cancellation_type::none;
    };
    const bool lancia = co_await asio::this_coro::throw_if_cancelled();
    if (lancia && annullato(co_await asio::this_coro::cancellation_state))
        throw boost::system::system_error(asio::error::operation_aborted);
    // Until the opening has ended, a cancellation only ends the waits below.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto c = std::make_shared<detail::Corsa<T>>(ex);
    asio::co_spawn(
        ex,
        [](std::shared_ptr<detail::Corsa<T>> corsa, asio::awaitable<T> a) -> asio::awaitable<void> {
            corsa->valore.emplace(co_await std::move(a));
        }(c, std::move(apertura)),
        asio::bind_cancellation_slot(c->annulla.slot(), [c](std::exception_ptr e) {
            c->eccezione = e;
            c->finita = true;
            c->avviso.cancel();
        }));
    auto gara =
        co_await (detail::fine_di(c) || detail::pausa(limite) || detail::stop_di(std::move(stop)));
    const bool abbandonata = annullato(co_await asio::this_coro::cancellation_state);
    Entro<T> esito;
    if (!c->finita) {
        esito.fine = gara.index() == 2 ? Fine::fermata : Fine::scaduta;
        // The opening stops at its next wait; an exception it throws on the
        // way out (the cancellation it heard) has no one to tell.
        while (!c->finita) {
            c->annulla.emit(asio::cancellation_type::terminal);
            co_await (detail::fine_di(c) || detail::pausa(detail::intervallo_annullamento));
        }
    }
    co_await asio::this_coro::throw_if_cancelled(lancia);
    if (esito.fine == Fine::finita) {
        if (c->eccezione)
            std::rethrow_exception(c->eccezione);
        esito.valore = std::move(c->valore);
    } else if (abbandonata && lancia) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return esito;
}

} // namespace orvane::ponte
