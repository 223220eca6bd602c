// The channel of one accepted connection: its opening, and the byte pump
// between the local connection and its relay channel.
#include "ponte/ascolta.hpp"
#include "ponte/entro.hpp"
#include "ponte/flusso_relay.hpp"
#include "ponte/protocollo.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvane::ponte {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto come_tupla = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t buffer_locale = 64 * 1024;
// How long a channel ended by the relay keeps discarding the local client's
// input while the client takes in the last bytes and ends its side.
constexpr auto congedo_locale = std::chrono::seconds(5);

namespace {

// Local to relay. Returns when the local side ended (true: the caller then
// closes the relay side with a close frame) or a send failed (false).
template <class Ws>
asio::awaitable<bool> su(tcp::socket& locale, Ws& ws) {
    // Left uninitialised: an idle channel then keeps its pages untouched, so
    // a thousand open channels do not cost 64 KiB of resident memory each.
    const auto buffer = std::make_unique_for_overwrite<char[]>(buffer_locale);
    for (;;) {
        auto [ec, n] =
            co_await locale.async_read_some(asio::buffer(buffer.get(), buffer_locale), come_tupla);
        if (ec || n == 0)
            co_return true;
        auto [ec_invio, _] = co_await ws.async_write(asio::buffer(buffer.get(), n), come_tupla);
        if (ec_invio)
            co_return false;
    }
}

// Relay to local: every binary payload is written in full before the next
// frame is read, so the local side's pace holds the relay back (and its
// liveness count meanwhile). `finito` tells whether this direction ended by
// itself rather than by cancellation.
template <class Ws>
asio::awaitable<void> giu(tcp::socket& locale, Ws& ws, Vita& vita, bool& finito) {
    // Capped at the message limit: left to double, the buffer would reserve
    // up to twice the limit for a message close to it.
    beast::flat_buffer ricevuto(massimo_messaggio_relay);
    for (;;) {
        ricevuto.clear();
        auto [ec, n] = co_await ws.async_read(ricevuto, come_tupla);
        if (ec == asio::error::operation_aborted)
            co_return;
        if (ec)
            break;
        if (ws.got_text()) {
            if (riconosci(beast::buffers_to_string(ricevuto.data())) == Risposta::chiuso)
                break;
            continue;
        }
        sospendi_lettura(vita);
        auto [ec_scrittura, scritti] =
            co_await asio::async_write(locale, ricevuto.data(), come_tupla);
        riprendi_lettura(vita, Orologio::now());
        if (ec_scrittura == asio::error::operation_aborted)
            co_return;
        if (ec_scrittura || scritti != n)
            break;
    }
    finito = true;
    boost::system::error_code ignorato;
    locale.shutdown(tcp::socket::shutdown_send, ignorato);
}

asio::awaitable<void> attendi(std::chrono::steady_clock::duration quanto) {
    asio::steady_timer t(co_await asio::this_coro::executor, quanto);
    co_await t.async_wait(come_tupla);
}

// Closing a socket that still holds unread input makes the kernel answer with
// a reset, and a reset throws away what the client has not yet taken in of the
// bytes already written to it. So the input is read and dropped until the
// client ends its side, the bridge stops, or time runs out.
template <class Presa>
asio::awaitable<void> scarta_ingresso(Presa& presa) {
    std::array<char, 16 * 1024> scarto;
    for (;;) {
        auto [ec, n] = co_await presa.async_read_some(asio::buffer(scarto), come_tupla);
        if (ec)
            co_return;
    }
}

// The same for the relay's side after a local end, for as long as the relay
// lives: the upload's tail may still be crossing a slow link and a proxy's
// buffers, and the relay ends its side only once it has it all. A relay is
// alive only by what arrives from it: `silenzio` with nothing ends the wait.
template <class Presa>
asio::awaitable<void> scarta_finche_vive(Presa& presa,
                                         std::chrono::steady_clock::duration silenzio) {
    std::array<char, 16 * 1024> scarto;
    for (;;) {
        auto letto =
            co_await (presa.async_read_some(asio::buffer(scarto), come_tupla) || attendi(silenzio));
        if (letto.index() != 0 || std::get<0>(std::get<0>(letto)))
            co_return;
    }
}

// Asio's parallel group cancels the branches that lost the race once, and
// Beast's operations do not always hear it: a signal that comes while one of
// them is between two steps (after a ping it already had in its buffer, before
// the answer goes out) is lost, and the branch would then wait on the relay's
// socket until the bridge stops. So once a branch has ended, the relay's
// socket is cancelled again every few milliseconds until the race is over: an
// operation waiting on a cancelled socket always completes.
struct Gara {
    bool sollecitata = false;
    bool finita = false;
};
constexpr auto intervallo_sollecito = std::chrono::milliseconds(20);

asio::awaitable<void> sollecita(std::shared_ptr<const Gara> gara, tcp::socket& relay) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    for (;;) {
        t.expires_after(intervallo_sollecito);
        co_await t.async_wait(come_tupla);
        // The socket may be gone once the race is over: look at it only before.
        if (gara->finita)
            co_return;
        boost::system::error_code ignorato;
        relay.cancel(ignorato);
    }
}

template <class T>
asio::awaitable<T> poi_sollecita(asio::awaitable<T> ramo, std::shared_ptr<Gara> gara,
                                 tcp::socket& relay) {
    const auto ex = co_await asio::this_coro::executor;
    const auto avvia_sollecito = [&] {
        if (!std::exchange(gara->sollecitata, true))
            asio::co_spawn(ex, sollecita(gara, relay), asio::detached);
    };
    if constexpr (std::is_void_v<T>) {
        co_await std::move(ramo);
        avvia_sollecito();
    } else {
        auto esito = co_await std::move(ramo);
        avvia_sollecito();
        co_return esito;
    }
}

// A close frame from the relay ends its direction at once: the socket is shut
// before Beast can answer it and wait for the relay to end TCP, so the reply
// fails to go out and the pending read completes.
template <class Ws>
void chiudi_su_frame_di_chiusura(Ws& ws) {
    ws.control_callback([&ws](websocket::frame_type tipo, beast::string_view) {
        if (tipo != websocket::frame_type::close)
            return;
        boost::system::error_code ignorato;
        beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both, ignorato);
    });
}

template <class Ws>
asio::awaitable<void> pompa(tcp::socket& locale, Ws& ws, const RicevitoreStop& stop,
                            const Tempi& tempi) {
    chiudi_su_frame_di_chiusura(ws);
    // Asio's parallel group starts all five and lets whichever completes
    // first win; the others are cancelled before it returns. A relay gone
    // silent or unable to take a ping (the last two) ends the channel as the
    // relay's own end does.
    bool relay_finito = false;
    auto& relay = beast::get_lowest_layer(ws);
    Sorveglianza sorveglianza(relay.get_executor(), tempi.ping, tempi.silenzio);
    const auto gara = std::make_shared<Gara>();
    auto fine =
        co_await (poi_sollecita(su(locale, ws), gara, relay) ||
                  poi_sollecita(giu(locale, ws, sorveglianza.vita, relay_finito), gara, relay) ||
                  poi_sollecita(stop.aspetta(), gara, relay) ||
                  poi_sollecita(pinga(ws, sorveglianza), gara, relay) ||
                  poi_sollecita(veglia(relay, sorveglianza), gara, relay));
    gara->finita = true;
    // A relay that stopped reading would hold the close frame's write for
    // ever: the stop signal ends it like any other wait of the channel.
    // After a failed send the connection is gone and the close frame would
    // fail too, but not always at once: the reactor stops trying a socket
    // whose last write came back short, an error included, until its next
    // readiness change, which a dead connection never brings. So it is not
    // attempted: the channel would hang there until the bridge stops. The
    // same holds when the relay's direction ended (a failed connection among
    // its reasons) at the moment the local side did, and the local end came
    // first: that direction's end sends no close frame.
    boost::system::error_code ignorato;
    if (fine.index() == 0 && std::get<0>(fine) && !relay_finito) {
        co_await (invia_chiusura(ws) || stop.aspetta());
        locale.shutdown(tcp::socket::shutdown_send, ignorato);
        // The upload's last bytes may still be on their way (in this
        // system's buffers, or a proxy's), and only the relay's end of the
        // connection, after its answer to the close frame, says they all
        // arrived. Before that nothing of the relay's side may end: closing
        // a socket that holds unread input (a pong, the relay's own close
        // frame) resets the connection, and a proxy ends both sides of a
        // tunnel once its client has ended its own, then meets the next
        // bytes from the relay (the answer to a ping still crossing behind
        // the tail) with a reset; either reset throws the tail away. So the
        // relay's input is read and dropped until the relay ends the
        // connection, the bridge stops, or it falls silent for as long as a
        // live relay never does. Over TLS it is read through the TLS layer,
        // whose end comes with the relay's close_notify: a relay that then
        // waits for ours before it ends TCP would otherwise hold the channel
        // until the silence.
        co_await (scarta_finche_vive(ws.next_layer(), sorveglianza.vita.silenzio) ||
                  stop.aspetta());
    }
    // The relay's part is over: its connection goes now, not after the wait
    // for the local client below.
    relay.close(ignorato);
    locale.shutdown(tcp::socket::shutdown_send, ignorato);
    bool cliente_finito = fine.index() == 0 && std::get<0>(fine);
    if (fine.index() != 2) {
        auto congedo =
            co_await (scarta_ingresso(locale) || stop.aspetta() || attendi(congedo_locale));
        cliente_finito = cliente_finito || congedo.index() == 0;
    }
#ifdef _WIN32
    // The listener holds its port for exclusive use, and Windows refuses to
    // bind such a port again while a connection accepted on it is still
    // active: one whose client has not ended its side would linger after the
    // close (FIN_WAIT_2) for minutes. That one is reset instead; a connection
    // both sides ended is left to end normally.
    if (!cliente_finito)
        locale.set_option(asio::socket_base::linger(true, 0), ignorato);
#endif
    locale.close(ignorato);
}

} // namespace

asio::awaitable<EsitoVuoto> canale(tcp::socket locale, std::string url, std::string id,
                                   std::uint16_t porta_remota, RicevitoreStop stop,
                                   SceltaProxy proxy, Tempi tempi) {
    // A mute relay would otherwise hold the opening, and with it the local
    // connection and its own, for ever, also after the bridge has stopped.
    auto gara = co_await entro(
        apri_canale(std::move(url), std::move(id), porta_remota, std::move(proxy), tempi),
        tempi.apertura, stop);
    if (gara.fine == Fine::scaduta)
        co_return fallimento(testo_canale_scaduto(tempi.apertura));
    if (gara.fine == Fine::fermata)
        co_return fallimento("il ponte si e' fermato mentre il canale si apriva");
    auto& aperto = *gara.valore;
    if (!aperto)
        co_return fallimento(aperto.errore());
    auto& ws = aperto->dentro().ws;
    if (auto* piano = std::get_if<std::unique_ptr<WsPiano>>(&ws))
        co_await pompa(locale, **piano, stop, tempi);
    else
        co_await pompa(locale, *std::get<std::unique_ptr<WsTls>>(ws), stop, tempi);
    co_return riuscito();
}

} // namespace orvane::ponte
