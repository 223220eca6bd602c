#pragma once
// A lock for tasks: a waiting task is suspended, not its thread; waiters get
// the lock in the order they asked; it may be held across any wait; a holder
// that fails (throws) releases it through its key, so it never stays broken.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <utility>

namespace orvane {

class MutexAsincrono {
public:
    explicit MutexAsincrono(boost::asio::any_io_executor esecutore);
    ~MutexAsincrono();

    // Held while alive; releasing it hands the lock to the longest waiter.
    class Chiave {
    public:
        Chiave() = default;
        explicit Chiave(MutexAsincrono* m) : m_(m) {}
        Chiave(Chiave&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Chiave& operator=(Chiave&& o) noexcept {
            if (this != &o) {
                rilascia();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Chiave() { rilascia(); }
        void rilascia() {
            if (m_)
                std::exchange(m_, nullptr)->sblocca();
        }

    private:
        MutexAsincrono* m_ = nullptr;
    };

    boost::asio::awaitable<Chiave> blocca();

private:
    void sblocca();
    struct Dentro;
    std::unique_ptr<Dentro> d_;
};

// A value that tasks reach only while holding its lock.
template <class T>
class Custodito {
public:
    explicit Custodito(boost::asio::any_io_executor esecutore) : mutex_(std::move(esecutore)) {}

    class Accesso {
    public:
        Accesso(MutexAsincrono::Chiave chiave, T& valore)
            : chiave_(std::move(chiave)), valore_(&valore) {}
        T& operator*() const { return *valore_; }
        T* operator->() const { return valore_; }

    private:
        MutexAsincrono::Chiave chiave_;
        T* valore_;
    };

    boost::asio::awaitable<Accesso> blocca() {
        co_return Accesso(co_await mutex_.blocca(), valore_);
    }

private:
    MutexAsincrono mutex_;
    T valore_{};
};

} // namespace orvane
