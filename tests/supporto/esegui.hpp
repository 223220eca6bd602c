#pragma once
// Runs one task of the run time to its end from a test's thread.

#include "comune/runtime.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

namespace orvane::prova {

template <class T>
T esegui(Runtime& rt, boost::asio::awaitable<T> compito,
         std::chrono::seconds limite = std::chrono::seconds(60)) {
    auto futuro =
        boost::asio::co_spawn(rt.esecutore(), std::move(compito), boost::asio::use_future);
    if (futuro.wait_for(limite) != std::future_status::ready)
        throw std::runtime_error("task did not finish in time");
    return futuro.get();
}

} // namespace orvane::prova
