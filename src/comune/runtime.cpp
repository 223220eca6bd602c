#include "comune/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace orvane {

struct Runtime::Dentro {
    boost::asio::io_context contesto;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> lavoro{
        contesto.get_executor()};
    std::vector<std::thread> fili;
};

Runtime::Runtime(unsigned fili) : d_(std::make_unique<Dentro>()) {
    const unsigned n = fili ? fili : std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
        d_->fili.emplace_back([this] { d_->contesto.run(); });
}

Runtime::~Runtime() {
    ferma();
}

void Runtime::ferma() {
    d_->lavoro.reset();
    d_->contesto.stop();
    for (auto& f : d_->fili)
        if (f.joinable())
            f.join();
}

boost::asio::any_io_executor Runtime::esecutore() const {
    return d_->contesto.get_executor();
}

} // namespace orvane
