#pragma once
// The console's listening ports (the bridge's, the helper's command port) are
// on 127.0.0.1 and belong to the console alone while it listens.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>

namespace orvane {

// Opens, binds to 127.0.0.1:porta (0: chosen by the system) and listens. On
// Windows the port is taken for exclusive use: there, another program could
// otherwise bind the same port and take the connections meant for the
// console. On POSIX a port whose old connections linger in TIME_WAIT may be
// reused, which never lets two listeners share it.
boost::system::error_code ascolta_in_locale(boost::asio::ip::tcp::acceptor& presa,
                                            std::uint16_t porta);

} // namespace orvane
