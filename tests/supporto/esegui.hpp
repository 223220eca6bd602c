#pragma once
// Runs one task of the run time to its end from a test's thread.

#include "comune/runtime.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace orvane::prova {

template <class T>
T esegui(Runtime& rt, boost::asio::awaitable<T> compito,
         std::chrono::seconds limite = std::chrono::seconds(60)) {
    // Shared, so that a task still running after a timeout has somewhere to
    // put its result; values need not be default-constructible.
    auto promessa = std::make_shared<std::promise<T>>();
    auto futuro = promessa->get_future();
    boost::asio::co_spawn(
        rt.esecutore(),
        [](std::shared_ptr<std::promise<T>> p,
           boost::asio::awaitable<T> c) -> boost::asio::awaitable<void> {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(c);
                p->set_value();
            } else {
                p->set_value(co_await std::move(c));
            }
        }(promessa, std::move(compito)),
        [promessa](std::exception_ptr e) {
            if (e)
                promessa->set_exception(e);
        });
    if (futuro.wait_for(limite) != std::future_status::ready)
        throw std::runtime_error("task did not finish in time");
    return futuro.get();
}

} // namespace orvane::prova
