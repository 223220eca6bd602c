// The run time keeps each task on one thread and spreads new tasks over its
// threads; objects of one thread's context held by another thread's task do
// not outlive their context when the run time ends.
#include "comune/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace orvane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Resumes several times after timers and posts, and tells whether every step
// ran on the thread it started on; the answer is that thread.
asio::awaitable<std::thread::id> passi_su_un_filo() {
    const auto inizio = std::this_thread::get_id();
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 20; ++i) {
        asio::steady_timer t(ex, 1ms);
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        co_await asio::post(ex, asio::use_awaitable);
        if (std::this_thread::get_id() != inizio)
            co_return std::thread::id{};
    }
    co_return inizio;
}

TEST(Runtime, ICompitiRestanoSuUnFiloEINuoviPrendonoIFiliATurno) {
    for (unsigned fili : {1u, 2u, 3u}) {
        Runtime rt(fili);
        // Through esecutore() and through the executor a task gives its
        // children: both hand out the threads in turn.
        for (bool da_compito : {false, true}) {
            std::vector<std::future<std::thread::id>> esiti;
            const auto base = rt.esecutore();
            for (unsigned i = 0; i < 2 * fili; ++i) {
                auto ex = da_compito ? esecutore_per_compito(base) : rt.esecutore();
                esiti.push_back(asio::co_spawn(ex, passi_su_un_filo(), asio::use_future));
            }
            std::set<std::thread::id> visti;
            for (auto& e : esiti) {
                ASSERT_EQ(e.wait_for(30s), std::future_status::ready);
                const auto filo = e.get();
                EXPECT_NE(filo, std::thread::id{}) << "a task moved to another thread";
                visti.insert(filo);
            }
            EXPECT_EQ(visti.size(), fili) << "threads: " << fili << ", from a task: " << da_compito;
        }
    }
}

TEST(Runtime, PerUnAltroContestoICompitiHannoUnoStrandENonSiSovrappongonoMai) {
    asio::io_context io;
    const auto ex = esecutore_per_compito(io.get_executor());
    std::atomic<int> dentro{0}, sovrapposti{0};
    for (int i = 0; i < 200; ++i)
        asio::post(ex, [&] {
            if (dentro.fetch_add(1) != 0)
                ++sovrapposti;
            std::this_thread::sleep_for(50us);
            dentro.fetch_sub(1);
        });
    std::vector<std::thread> fili;
    for (int i = 0; i < 4; ++i)
        fili.emplace_back([&] { io.run(); });
    for (auto& f : fili)
        f.join();
    EXPECT_EQ(sovrapposti.load(), 0);
}

// Each task waits on its own thread holding a timer of the next thread's
// context when the run time ends: every task must be dropped while every
// context still exists (a sanitized build reports a use after free
// otherwise, whichever context goes first).
TEST(Runtime, FinireConCompitiCheTengonoOggettiDiAltriFili) {
    for (int volta = 0; volta < 20; ++volta) {
        Runtime rt(3);
        std::vector<asio::any_io_executor> fili{rt.esecutore(), rt.esecutore(), rt.esecutore()};
        std::atomic<int> in_attesa{0};
        for (std::size_t i = 0; i < fili.size(); ++i) {
            asio::co_spawn(
                fili[i],
                [](asio::any_io_executor altro, std::atomic<int>& n) -> asio::awaitable<void> {
                    asio::steady_timer estraneo(altro, 1h);
                    asio::steady_timer proprio(co_await asio::this_coro::executor, 1h);
                    ++n;
                    co_await proprio.async_wait(asio::as_tuple(asio::use_awaitable));
                }(fili[(i + 1) % fili.size()], in_attesa),
                asio::detached);
        }
        const auto limite = std::chrono::steady_clock::now() + 10s;
        while (in_attesa < 3 && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(in_attesa.load(), 3);
    }
}

} // namespace
} // namespace orvane
