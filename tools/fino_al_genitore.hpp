#pragma once
// The tools' run loop: a relay started by a test or benchmark must not
// outlive it, whatever way that ends.

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <unistd.h>

#include <array>
#include <functional>
#include <thread>
#include <vector>

namespace orvane::strumenti {

// Runs `io` on `fili` threads (this one included) until standard input reaches
// end of file, which it does when the parent goes away.
inline void servi_fino_al_genitore(boost::asio::io_context& io, unsigned fili) {
    boost::asio::posix::stream_descriptor ingresso(io, ::dup(0));
    std::array<char, 256> scarto;
    std::function<void(boost::system::error_code, std::size_t)> leggi =
        [&](boost::system::error_code ec, std::size_t) {
            if (ec) {
                io.stop();
                return;
            }
            ingresso.async_read_some(boost::asio::buffer(scarto), leggi);
        };
    ingresso.async_read_some(boost::asio::buffer(scarto), leggi);
    std::vector<std::thread> altri;
    for (unsigned i = 1; i < fili; ++i)
        altri.emplace_back([&] { io.run(); });
    io.run();
    for (auto& f : altri)
        f.join();
}

} // namespace orvane::strumenti
