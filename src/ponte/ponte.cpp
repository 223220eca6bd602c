#include "ponte/ponte.hpp"
#include "comune/ascolto_locale.hpp"
#include "ponte/ascolta.hpp"
#include "ponte/entro.hpp"
#include "ponte/protocollo.hpp"
#include "ponte/relay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

namespace orvane::ponte {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

void SlotErrore::sostituisci(std::string testo) {
    std::lock_guard lock(m_);
    testo_ = std::move(testo);
}

std::optional<std::string> SlotErrore::copia() const {
    std::lock_guard lock(m_);
    return testo_;
}

namespace {

std::string testo_ascolto(const error_code& ec, std::uint16_t porta) {
    if (ec == asio::error::address_in_use)
        return fmt::format("la porta {} e' gia' occupata: c'e' un altro ponte acceso, oppure e' "
                           "rimasto aperto quello di prima. Stacca il disco e riprova.",
                           porta);
    return fmt::format("non riesco ad aprire la porta {}: {}", porta, ec.message());
}

// The probe within its time limit. It runs on a strand of its own: the race
// and the probe's steps must not run at once on two threads.
asio::awaitable<EsitoVuoto> sonda(asio::any_io_executor pool, std::string url, std::string id,
                                  std::uint16_t porta_remota, SceltaProxy proxy, Tempi tempi) {
    auto gara = co_await asio::co_spawn(
        asio::make_strand(pool),
        entro(prova_relay(std::move(url), std::move(id), porta_remota, std::move(proxy), tempi),
              tempi.apertura, std::nullopt),
        asio::use_awaitable);
    if (!gara.valore)
        co_return fallimento(testo_prova_scaduta(tempi.apertura));
    co_return std::move(*gara.valore);
}

} // namespace

asio::awaitable<Esito<Ponte>> avvia(std::string server, std::string credenziale, std::string id,
                                    std::uint16_t porta_remota, std::uint16_t porta_locale,
                                    Tempi tempi) {
    auto url = url_relay(server, credenziale);
    auto pool = co_await asio::this_coro::executor;
    // The route is chosen once: the probe shows it works, and every channel
    // of this bridge takes the same one.
    auto proxy = scegli_proxy(url);
    if (auto prova = co_await sonda(pool, url, id, porta_remota, proxy, tempi); !prova)
        co_return fallimento(prova.errore());

    tcp::acceptor presa(asio::make_strand(pool));
    if (auto ec = ascolta_in_locale(presa, porta_locale))
        co_return fallimento(testo_ascolto(ec, porta_locale));
    error_code ec;
    const auto locale = presa.local_endpoint(ec);
    if (ec)
        co_return fallimento(ec.message());

    auto [fermo, ricevitore] = crea_segnale();
    auto errori = std::make_shared<SlotErrore>();
    auto ex = presa.get_executor();
    asio::co_spawn(ex,
                   ascolta(Ascoltatore{std::move(presa), url, id, ricevitore, errori, porta_remota,
                                       pool, std::move(proxy), tempi}),
                   asio::detached);
    co_return Ponte{std::move(id), locale.port(), std::move(fermo), std::move(errori)};
}

} // namespace orvane::ponte
