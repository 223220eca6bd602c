#include "ponte/ponte.hpp"
#include "comune/ascolto_locale.hpp"
#include "ponte/ascolta.hpp"
#include "ponte/entro.hpp"
#include "ponte/protocollo.hpp"
#include "ponte/relay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvane::ponte {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using Orologio = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

// The system's choice of route, made on a thread of its own: on Windows it
// may wait on the network (automatic detection, a PAC download) for longer
// than any limit of ours, and no run-time thread may wait with it. Past
// `limite`, or when the start is cancelled, the settings that need no network
// apply, as they do for the engine when automatic configuration says nothing;
// the thread then ends by itself, into a record nobody reads. It touches no
// I/O object of the run time, so it may outlive it.
struct Scoperta {
    std::mutex m;
    std::optional<SceltaProxy> scelta;
};

// The choice still being made for an address: a start repeated while a PAC
// server holds the first one waits for that thread instead of adding one
// more (under Wine a mute PAC server holds it for good).
struct SceltaInCorso {
    std::mutex m;
    std::string url; // chiave_scelta
    std::weak_ptr<Scoperta> scoperta;
};

SceltaInCorso& in_corso() {
    static SceltaInCorso c;
    return c;
}

// What the choice depends on: scheme, host and port, not the credential in
// the address, which a new start may change.
std::string chiave_scelta(const std::string& url) {
    const auto d = destinazione(url);
    return d ? fmt::format("{}{}:{}", d->tls ? "wss://" : "ws://", d->host, d->porta) : url;
}

// Nothing when no thread could be had.
std::shared_ptr<Scoperta> avvia_scoperta(const std::string& url) {
    auto& c = in_corso();
    const auto chiave = chiave_scelta(url);
    std::lock_guard lock(c.m);
    if (auto s = c.scoperta.lock(); s && c.url == chiave) {
        std::lock_guard lock_scelta(s->m);
        if (!s->scelta)
            return s;
    }
    auto s = std::make_shared<Scoperta>();
    try {
        std::thread([s, url] {
            auto scelta = scegli_proxy(url);
            std::lock_guard lock(s->m);
            s->scelta = std::move(scelta);
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    c.url = chiave;
    c.scoperta = s;
    return s;
}

asio::awaitable<SceltaProxy> scopri_proxy(std::string url, Orologio::duration limite) {
    const auto s = avvia_scoperta(url);
    if (!s)
        co_return scelta_senza_rete(url);
    const auto fine = Orologio::now() + limite;
    asio::steady_timer t(co_await asio::this_coro::executor);
    for (auto pausa = std::chrono::milliseconds(1);; pausa = std::min(pausa * 2, 50ms)) {
        {
            std::lock_guard lock(s->m);
            if (s->scelta)
                co_return *s->scelta; // may be shared with another start
        }
        if (Orologio::now() >= fine)
            break;
        t.expires_at(std::min(fine, Orologio::now() + pausa));
        if (auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable)); ec)
            break;
    }
    co_return scelta_senza_rete(url);
}

// The probe within what is left of its time limit. It runs on a strand of its
// own: the race and the probe's steps must not run at once on two threads.
asio::awaitable<EsitoVuoto> sonda(asio::any_io_executor pool, std::string url, std::string id,
                                  std::uint16_t porta_remota, SceltaProxy proxy, Tempi tempi,
                                  Orologio::duration limite) {
    auto gara = co_await asio::co_spawn(
        asio::make_strand(pool),
        entro(prova_relay(std::move(url), std::move(id), porta_remota, std::move(proxy), tempi),
              limite, std::nullopt),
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
    // of this bridge takes the same one. Choice and probe share the opening's
    // time; the choice may take half of it.
    const auto inizio = Orologio::now();
    auto proxy = co_await scopri_proxy(url, tempi.apertura / 2);
    const auto resto = tempi.apertura - (Orologio::now() - inizio);
    if (auto prova = co_await sonda(pool, url, id, porta_remota, proxy, tempi, resto); !prova)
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
