#pragma once
// The stop signal of one bridge: one sender (the bridge's `fermo`), any number
// of receivers. A receiver's wait completes once the signal has been raised or
// the sender is gone; the value itself carries no other meaning than "stop".

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <utility>

namespace orvane::ponte {

namespace detail {
struct StatoSegnale;
}

class RicevitoreStop {
public:
    explicit RicevitoreStop(std::shared_ptr<detail::StatoSegnale> s) : s_(std::move(s)) {}
    // Suspends the calling task until stop; supports cancellation, so it can
    // be raced against other waits.
    boost::asio::awaitable<void> aspetta() const;
    bool alzato() const;

private:
    std::shared_ptr<detail::StatoSegnale> s_;
};

class Fermo {
public:
    explicit Fermo(std::shared_ptr<detail::StatoSegnale> s) : s_(std::move(s)) {}
    Fermo(Fermo&&) noexcept = default;
    Fermo& operator=(Fermo&& o) noexcept {
        if (this != &o) {
            alza();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    ~Fermo() { alza(); }

private:
    void alza();
    std::shared_ptr<detail::StatoSegnale> s_;
};

std::pair<Fermo, RicevitoreStop> crea_segnale();

} // namespace orvane::ponte
