/*
 * Carries a one-time stop from a Fermo to the tasks waiting on it. Raising it sets a shared flag
 * and wakes each waiting task through a channel of its own. Flag and waiting list change under one
 * mutex, so a task either sees the flag or is listed in time to be woken.
 */
#include "ponte/segnale.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

namespace orvane::ponte {

namespace asio = boost::asio;
using Sveglia = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

namespace detail {
struct StatoSegnale {
    std::mutex m;
    bool alzato = false;
    // Weak, so a finished wait leaves only an expired entry, which the next aspetta removes.
    std::vector<std::weak_ptr<Sveglia>> in_attesa;
};
} // namespace detail

std::pair<Fermo, RicevitoreStop> crea_segnale() {
    auto s = std::make_shared<detail::StatoSegnale>();
    return {Fermo(s), RicevitoreStop(s)};
}

void Fermo::alza() {
    if (!s_)
        return;
    std::vector<std::weak_ptr<Sveglia>> da_svegliare;
    {
        std::lock_guard lock(s_->m);
        s_->alzato = true;
        // The list is taken out so that the sends run without the lock.
        da_svegliare.swap(s_->in_attesa);
    }
    for (auto& w : da_svegliare)
        if (auto sveglia = w.lock())
            sveglia->try_send(boost::system::error_code{});
    s_.reset();
}

bool RicevitoreStop::alzato() const {
    std::lock_guard lock(s_->m);
    return s_->alzato;
}

asio::awaitable<void> RicevitoreStop::aspetta() const {
    // Room for one message keeps a wake-up sent before async_receive begins.
    auto sveglia = std::make_shared<Sveglia>(co_await asio::this_coro::executor, 1);
    {
        std::lock_guard lock(s_->m);
        if (s_->alzato)
            co_return;
        std::erase_if(s_->in_attesa, [](const auto& w) { return w.expired(); });
        s_->in_attesa.push_back(sveglia);
    }
    // A cancelled wait (the race was won elsewhere) just ends.
    co_await sveglia->async_receive(asio::as_tuple(asio::use_awaitable));
}

} // namespace orvane::ponte
