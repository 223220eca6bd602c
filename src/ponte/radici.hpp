#pragma once
// The TLS client settings shared by every relay connection: Mozilla's root
// set and the build's extra roots, compiled in; the system store is never read.

namespace boost::asio::ssl {
class context;
}

namespace orvane::ponte {
boost::asio::ssl::context& contesto_tls();
}
