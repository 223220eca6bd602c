// The listener task, the channel task of each accepted connection, and the
// byte pump between the local connection and its relay channel.
#include "ponte/ascolta.hpp"
#include "ponte/flusso_relay.hpp"
#include "ponte/protocollo.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <fmt/format.h>

#include <memory>

namespace orvane::ponte {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto come_tupla = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t buffer_locale = 64 * 1024;

namespace {

// Local to relay. Returns when the local side ended or a send failed; the
// caller then closes the relay side with a close frame.
template <class Ws>
asio::awaitable<void> su(tcp::socket& locale, Ws& ws) {
    // Left uninitialised: an idle channel then keeps its pages untouched, so
    // a thousand open channels do not cost 64 KiB of resident memory each.
    const auto buffer = std::make_unique_for_overwrite<char[]>(buffer_locale);
    for (;;) {
        auto [ec, n] =
            co_await locale.async_read_some(asio::buffer(buffer.get(), buffer_locale), come_tupla);
        if (ec || n == 0)
            co_return;
        auto [ec_invio, _] = co_await ws.async_write(asio::buffer(buffer.get(), n), come_tupla);
        if (ec_invio)
            co_return;
    }
}

// Relay to local: every binary payload is written in full before the next
// frame is read, so the local side's pace holds the relay back.
template <class Ws>
asio::awaitable<void> giu(tcp::socket& locale, Ws& ws) {
    beast::flat_buffer ricevuto;
    for (;;) {
        ricevuto.clear();
        auto [ec, n] = co_await ws.async_read(ricevuto, come_tupla);
        if (ec)
            break;
        if (ws.got_text()) {
            if (riconosci(beast::buffers_to_string(ricevuto.data())) == Risposta::chiuso)
                break;
            continue;
        }
        auto [ec_scrittura, scritti] =
            co_await asio::async_write(locale, ricevuto.data(), come_tupla);
        if (ec_scrittura || scritti != n)
            break;
    }
    boost::system::error_code ignorato;
    locale.shutdown(tcp::socket::shutdown_send, ignorato);
}

template <class Ws>
asio::awaitable<void> pompa(tcp::socket& locale, Ws& ws, const RicevitoreStop& stop) {
    // Asio's parallel group starts all three and lets whichever completes
    // first win; the other two are cancelled before it returns.
    auto fine = co_await (su(locale, ws) || giu(locale, ws) || stop.aspetta());
    if (fine.index() == 0)
        co_await invia_chiusura(ws);
    boost::system::error_code ignorato;
    locale.shutdown(tcp::socket::shutdown_send, ignorato);
    locale.close(ignorato);
}

asio::awaitable<EsitoVuoto> canale(tcp::socket locale, std::string url, std::string id,
                                   std::uint16_t porta_remota, RicevitoreStop stop) {
    auto aperto = co_await apri_canale(std::move(url), std::move(id), porta_remota);
    if (!aperto)
        co_return fallimento(aperto.errore());
    auto& ws = aperto->dentro().ws;
    if (auto* piano = std::get_if<std::unique_ptr<WsPiano>>(&ws))
        co_await pompa(locale, **piano, stop);
    else
        co_await pompa(locale, *std::get<std::unique_ptr<WsTls>>(ws), stop);
    co_return riuscito();
}

asio::awaitable<void> compito_canale(tcp::socket locale, std::string url, std::string id,
                                     std::uint16_t porta_remota, RicevitoreStop stop,
                                     std::shared_ptr<SlotErrore> errori, std::uint64_t numero) {
    auto esito = co_await canale(std::move(locale), std::move(url), std::move(id), porta_remota,
                                 std::move(stop));
    if (!esito)
        errori->sostituisci(fmt::format("canale {}: {}", numero, esito.errore()));
}

} // namespace

asio::awaitable<void> ascolta(Ascoltatore a) {
    std::uint64_t numero = 0;
    for (;;) {
        const RicevitoreStop attesa = a.stop;
        auto evento = co_await (attesa.aspetta() ||
                                a.presa.async_accept(asio::make_strand(a.pool), come_tupla));
        if (evento.index() == 0)
            break;
        auto [ec, accettata] = std::get<1>(std::move(evento));
        if (ec)
            break;
        tcp::socket locale(std::move(accettata));
        boost::system::error_code ignorato;
        locale.set_option(tcp::no_delay(true), ignorato);
        ++numero;
        auto ex = locale.get_executor();
        asio::co_spawn(ex,
                       compito_canale(std::move(locale), a.url, a.id, a.porta_remota, a.stop,
                                      a.errori, numero),
                       asio::detached);
    }
    boost::system::error_code ignorato;
    a.presa.close(ignorato);
}

} // namespace orvane::ponte
