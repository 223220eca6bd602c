#pragma once
// Opening a channel on the service's relay: the start-up probe and the data
// channel of one carried TCP connection. Both must be awaited from a task
// running on a strand, which then owns the channel's sockets.

#include "comune/esito.hpp"
#include "ponte/proxy.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace orvane::ponte {

// An open data channel, ready for the byte pump. Dropping it releases the
// connection without a close frame.
class CanaleRelay {
public:
    struct Dentro;
    explicit CanaleRelay(std::unique_ptr<Dentro> d);
    CanaleRelay(CanaleRelay&&) noexcept;
    CanaleRelay& operator=(CanaleRelay&&) noexcept;
    ~CanaleRelay();
    Dentro& dentro() { return *d_; }

private:
    std::unique_ptr<Dentro> d_;
};

// The largest frame or message accepted from the relay.
inline constexpr std::size_t massimo_messaggio_relay = 16 * 1024 * 1024;

// `proxy` is the route the bridge chose when it started (scegli_proxy): the
// relay is reached through the first of its proxies that takes a connection.
boost::asio::awaitable<EsitoVuoto> prova_relay(std::string url, std::string id,
                                               std::uint16_t porta_remota, SceltaProxy proxy);

boost::asio::awaitable<Esito<CanaleRelay>>
apri_canale(std::string url, std::string id, std::uint16_t porta_remota, SceltaProxy proxy);

} // namespace orvane::ponte
