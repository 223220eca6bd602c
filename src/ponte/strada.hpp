#pragma once
// Internal to the bridge: the road to the relay's TCP port, straight or
// through an HTTP proxy's CONNECT tunnel, over the ways the route offers.

#include "ponte/protocollo.hpp"
#include "ponte/proxy.hpp"
#include "ponte/relay.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>

namespace orvane::ponte {

// TCP to the relay, or a tunnel through a proxy: the ways of the choice in
// order, each within its share of the opening's time when there are several,
// so that one black-holed proxy does not use up the whole opening.
// `attraverso` is then the proxy the way went through, if any.
// Empty once `s` carries the relay's bytes; the failure otherwise.
boost::asio::awaitable<std::optional<Interruzione>>
raggiungi(boost::asio::ip::tcp::socket& s, const Destinazione& d, const SceltaProxy& scelta,
          const Tempi& tempi, const Proxy*& attraverso);

} // namespace orvane::ponte
