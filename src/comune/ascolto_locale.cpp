#include "comune/ascolto_locale.hpp"

#include <boost/asio/detail/socket_option.hpp>

namespace orvane {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

error_code ascolta_in_locale(tcp::acceptor& presa, std::uint16_t porta) {
    const tcp::endpoint dove(asio::ip::address_v4::loopback(), porta);
    error_code ec;
    presa.open(dove.protocol(), ec);
#ifdef _WIN32
    using uso_esclusivo = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    if (!ec)
        presa.set_option(uso_esclusivo(true), ec);
#else
    if (!ec)
        presa.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec)
        presa.bind(dove, ec);
    if (!ec)
        presa.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
}

} // namespace orvane
