/*
 * Builds one TLS client context on first use and returns a reference to that same object from then
 * on.
 */
#include "ponte/radici.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>

#include <string_view>

namespace orvane {
extern const std::string_view radici_fidate;
}

namespace orvane::ponte {

boost::asio::ssl::context& contesto_tls() {
    // Initialisation of a local static runs once even when threads arrive together.
    static boost::asio::ssl::context contesto = [] {
        boost::asio::ssl::context c(boost::asio::ssl::context::tls_client);
        // These options leave TLS 1.2 as the oldest version a handshake can settle on.
        c.set_options(boost::asio::ssl::context::default_workarounds |
                      boost::asio::ssl::context::no_sslv2 | boost::asio::ssl::context::no_sslv3 |
                      boost::asio::ssl::context::no_tlsv1 | boost::asio::ssl::context::no_tlsv1_1);
        boost::system::error_code ignorato;
        c.add_certificate_authority(boost::asio::buffer(radici_fidate), ignorato);
        return c;
    }();
    return contesto;
}

} // namespace orvane::ponte
