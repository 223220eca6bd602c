#pragma once
// Internal to the attach: reading the helper's lines on the command port.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <string>

namespace orvane::attacca {

// The helper's lines are short; this only keeps a stray local client from
// making the console buffer without end.
inline constexpr std::size_t riga_massima = 1 << 20;

struct Riga {
    boost::system::error_code ec;
    std::string testo; // trimmed
};

// What came in on one connection past the lines already read, and whether
// its stream has ended.
struct Ingresso {
    std::string letti;
    bool finito = false;
};

// One line: up to a line feed, or whatever came before the end of the stream
// (nothing at all counts as an empty line, also on every call after the end).
// A line longer than riga_massima or not UTF-8 is a failure.
boost::asio::awaitable<Riga> leggi_riga(boost::asio::ip::tcp::socket& presa, Ingresso& ingresso);

} // namespace orvane::attacca
