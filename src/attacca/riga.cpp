#include "attacca/riga.hpp"
#include "comune/testo.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::attacca {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// The system's own words for text that is not UTF-8 (Windows has no errno
// text for it, only its own error).
error_code errore_utf8() {
#ifdef _WIN32
    constexpr int nessuna_corrispondenza_unicode = 1113; // ERROR_NO_UNICODE_TRANSLATION
    return {nessuna_corrispondenza_unicode, boost::system::system_category()};
#else
    return make_error_code(boost::system::errc::illegal_byte_sequence);
#endif
}

} // namespace

asio::awaitable<Riga> leggi_riga(asio::ip::tcp::socket& presa, Ingresso& ingresso) {
    // Once the stream has ended, a read on the socket may never complete:
    // the end is remembered, and every later line is empty.
    if (ingresso.finito)
        co_return Riga{};
    auto& letti = ingresso.letti;
    auto [ec, n] = co_await asio::async_read_until(presa, asio::dynamic_buffer(letti, riga_massima),
                                                   '\n', asio::as_tuple(asio::use_awaitable));
    std::string riga;
    if (!ec) {
        riga = letti.substr(0, n);
        letti.erase(0, n);
    } else if (ec == asio::error::eof) {
        ingresso.finito = true;
        riga = std::move(letti);
        letti.clear();
    } else {
        co_return Riga{ec, {}};
    }
    if (!utf8_valido(riga))
        co_return Riga{errore_utf8(), {}};
    co_return Riga{{}, std::string(spuntata(riga))};
}

} // namespace orvane::attacca
