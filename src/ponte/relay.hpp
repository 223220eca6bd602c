#pragma once
// Opening a channel on the service's relay: the start-up probe and the data
// channel of one carried TCP connection. Both must be awaited from a task
// running on a strand, which then owns the channel's sockets.

#include "comune/esito.hpp"
#include "ponte/proxy.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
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

// A relay's host can vanish without ending TCP (a dropped Wi-Fi, a NAT that
// forgot the flow), and a middlebox can end a connection idle for a minute:
// a silent relay is pinged, and one silent for too long is given up.
inline constexpr std::chrono::seconds intervallo_ping{15};
// Well under the minute after which the Windows iSCSI initiator gives up on
// a disk whose connection hangs: it logs on again through a new channel.
inline constexpr std::chrono::seconds limite_silenzio{40};
// The unsent bytes the system may hold for the relay's socket beyond what
// is in flight: a ping waits behind no more than this and one frame.
inline constexpr std::size_t byte_non_inviati = 128 * 1024;
// Connect, TLS, handshake, attach message and the wait for "ready".
inline constexpr std::chrono::seconds limite_apertura{30};

// The bridge's time limits; the tests shorten them.
struct Tempi {
    std::chrono::steady_clock::duration ping = intervallo_ping;
    std::chrono::steady_clock::duration silenzio = limite_silenzio;
    std::chrono::steady_clock::duration apertura = limite_apertura;
};

// Neither has a time limit of its own: the caller races them against one.
// While they wait for the reply, a relay silent for `tempi.ping` is pinged.
// `proxy` is the route the bridge chose when it started (scopri_proxy): the
// relay is reached through the first of its ways that gets through, each
// within its share of the opening's time.
boost::asio::awaitable<EsitoVuoto> prova_relay(std::string url, std::string id,
                                               std::uint16_t porta_remota, SceltaProxy proxy,
                                               Tempi tempi = {});

boost::asio::awaitable<Esito<CanaleRelay>> apri_canale(std::string url, std::string id,
                                                       std::uint16_t porta_remota,
                                                       SceltaProxy proxy, Tempi tempi = {});

} // namespace orvane::ponte
