#pragma once
// Internal to the bridge: the listener task and the per-connection channel.

#include "ponte/ponte.hpp"
#include "ponte/proxy.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace orvane::ponte {

struct Ascoltatore {
    boost::asio::ip::tcp::acceptor presa;
    std::string url;
    std::string id;
    RicevitoreStop stop;
    std::shared_ptr<SlotErrore> errori;
    std::uint16_t porta_remota;
    boost::asio::any_io_executor pool; // new channels get a thread of this pool
    SceltaProxy proxy;                 // the route the probe took
    Tempi tempi;
};

boost::asio::awaitable<void> ascolta(Ascoltatore a);

// One accepted connection, carried through its own relay channel until either
// side ends or the bridge stops. Must be awaited from a strand, which then
// owns both sockets. A failure is the channel's opening failure.
boost::asio::awaitable<EsitoVuoto> canale(boost::asio::ip::tcp::socket locale, std::string url,
                                          std::string id, std::uint16_t porta_remota,
                                          RicevitoreStop stop, SceltaProxy proxy = {},
                                          Tempi tempi = {});

} // namespace orvane::ponte
