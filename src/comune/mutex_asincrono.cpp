#include "comune/mutex_asincrono.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane {

namespace asio = boost::asio;

// A one-place channel is the lock: whoever put the token in holds it. Blocked
// senders queue in arrival order, which gives first come, first served.
struct MutexAsincrono::Dentro {
    explicit Dentro(asio::any_io_executor e) : gettone(std::move(e), 1) {}
    asio::experimental::concurrent_channel<void(boost::system::error_code)> gettone;
};

MutexAsincrono::MutexAsincrono(asio::any_io_executor esecutore)
    : d_(std::make_unique<Dentro>(std::move(esecutore))) {}

MutexAsincrono::~MutexAsincrono() = default;

asio::awaitable<MutexAsincrono::Chiave> MutexAsincrono::blocca() {
    co_await d_->gettone.async_send(boost::system::error_code{}, asio::use_awaitable);
    co_return Chiave(this);
}

void MutexAsincrono::sblocca() {
    d_->gettone.try_receive([](boost::system::error_code) {});
}

} // namespace orvane
