#include "comune/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace orvane {

namespace asio = boost::asio;

namespace {

using Guardia = asio::executor_work_guard<asio::io_context::executor_type>;

// A task's frame may hold an object of another thread's context (a channel
// waiting on a lock of the shared state). All contexts therefore drop their
// pending work first, while every service still exists, and are destroyed
// only after that.
struct Contesto : asio::io_context {
    using asio::execution_context::shutdown;
    using asio::io_context::io_context;
};

// The threads of one run time, shared by all its contexts so that any of
// their executors can find the next one.
struct Gruppo {
    std::vector<std::unique_ptr<Contesto>> contesti;
    std::atomic<unsigned> prossimo{0};

    asio::any_io_executor successivo() {
        const auto i = prossimo.fetch_add(1, std::memory_order_relaxed) % contesti.size();
        return contesti[i]->get_executor();
    }
};

// Marks a context as one of a run time's threads.
class Appartenenza : public asio::execution_context::service {
public:
    using key_type = Appartenenza;
    static inline asio::execution_context::id id;

    explicit Appartenenza(asio::execution_context& c) : asio::execution_context::service(c) {}
    Gruppo* gruppo = nullptr;

private:
    void shutdown() override {}
};

} // namespace

struct Runtime::Dentro {
    Gruppo gruppo;
    std::vector<Guardia> lavoro;
    std::vector<std::thread> fili;
    ~Dentro() {
        lavoro.clear();
        for (auto& c : gruppo.contesti)
            c->shutdown();
    }
};

Runtime::Runtime(unsigned fili) : d_(std::make_unique<Dentro>()) {
    const unsigned n = fili ? fili : std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
        // One thread per context: the scheduler then keeps a task's own
        // completions in that thread's queue instead of waking another.
        auto& c = *d_->gruppo.contesti.emplace_back(std::make_unique<Contesto>(1));
        asio::make_service<Appartenenza>(c).gruppo = &d_->gruppo;
        d_->lavoro.emplace_back(c.get_executor());
    }
    for (auto& c : d_->gruppo.contesti)
        d_->fili.emplace_back([&c] { c->run(); });
}

Runtime::~Runtime() {
    ferma();
}

void Runtime::ferma() {
    for (auto& g : d_->lavoro)
        g.reset();
    for (auto& c : d_->gruppo.contesti)
        c->stop();
    for (auto& f : d_->fili)
        if (f.joinable())
            f.join();
}

asio::any_io_executor Runtime::esecutore() const {
    return d_->gruppo.successivo();
}

asio::any_io_executor esecutore_per_compito(const asio::any_io_executor& ex) {
    auto& contesto = asio::query(ex, asio::execution::context);
    if (asio::has_service<Appartenenza>(contesto))
        if (auto* g = asio::use_service<Appartenenza>(contesto).gruppo)
            return g->successivo();
    return asio::make_strand(ex);
}

} // namespace orvane
