// The listener task: it accepts the local connections and gives each its own
// channel task, until the bridge stops or the port can take no more.
#include "ponte/ascolta.hpp"
#include "comune/runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <utility>

namespace orvane::ponte {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto come_tupla = asio::as_tuple(asio::use_awaitable);
// The pause before accepting again after a failure that may pass by itself.
constexpr auto pausa_accetta = std::chrono::milliseconds(100);

namespace {

asio::awaitable<void> compito_canale(tcp::socket locale, std::string url, std::string id,
                                     std::uint16_t porta_remota, RicevitoreStop stop,
                                     std::shared_ptr<SlotErrore> errori, std::uint64_t numero,
                                     SceltaProxy proxy, Tempi tempi) {
    auto esito = co_await canale(std::move(locale), std::move(url), std::move(id), porta_remota,
                                 std::move(stop), std::move(proxy), tempi);
    if (!esito)
        errori->sostituisci(fmt::format("canale {}: {}", numero, esito.errore()));
}

asio::awaitable<void> attendi(std::chrono::steady_clock::duration quanto) {
    asio::steady_timer t(co_await asio::this_coro::executor, quanto);
    co_await t.async_wait(come_tupla);
}

// Failures that leave the listener sound: the process or the system is short
// of descriptors or memory for a moment, or a client gave up before it was
// accepted. Waiting a little lets open channels end and free what they hold.
bool passeggero(const boost::system::error_code& ec) {
    namespace errc = boost::system::errc;
    return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
           ec == errc::no_buffer_space || ec == errc::not_enough_memory ||
           ec == errc::connection_aborted || ec == errc::connection_reset;
}

} // namespace

asio::awaitable<void> ascolta(Ascoltatore a) {
    boost::system::error_code ignorato;
    const auto porta = a.presa.local_endpoint(ignorato).port();
    std::uint64_t numero = 0;
    for (;;) {
        const RicevitoreStop attesa = a.stop;
        auto evento = co_await (attesa.aspetta() ||
                                a.presa.async_accept(esecutore_per_compito(a.pool), come_tupla));
        if (evento.index() == 0)
            break;
        auto [ec, accettata] = std::get<1>(std::move(evento));
        if (ec && !passeggero(ec)) {
            a.errori->sostituisci(
                fmt::format("la porta {} non accetta piu' connessioni: {}", porta, ec.message()));
            break;
        }
        if (ec) {
            const RicevitoreStop pausa = a.stop;
            if ((co_await (pausa.aspetta() || attendi(pausa_accetta))).index() == 0)
                break;
            continue;
        }
        tcp::socket locale(std::move(accettata));
        locale.set_option(tcp::no_delay(true), ignorato);
        ++numero;
        auto ex = locale.get_executor();
        asio::co_spawn(ex,
                       compito_canale(std::move(locale), a.url, a.id, a.porta_remota, a.stop,
                                      a.errori, numero, a.proxy, a.tempi),
                       asio::detached);
    }
    a.presa.close(ignorato);
}

} // namespace orvane::ponte
