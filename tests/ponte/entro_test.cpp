// An opening raced by `entro` inside another opening's race, as the route's
// attempts run within the channel's opening.
#include "comune/runtime.hpp"
#include "ponte/entro.hpp"
#include "ponte/segnale.hpp"
#include "supporto/esegui.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace orvane::ponte {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The route's attempts each run within `entro`, inside the opening's own: an
// attempt works on the opening's socket and route, so when the outer limit or
// the stop gives up on the opening, the attempt must have ended before the
// opening's frames are gone. An attempt that outlived them would go on with
// its connect, lookup or CONNECT on freed memory.
TEST(EntroAnnidato, UnEntroAbbandonatoDaFuoriFinisceLaSuaAperturaPrimaDiTornare) {
    Runtime rt{2};
    for (const bool per_stop : {false, true}) {
        SCOPED_TRACE(per_stop ? "stop" : "limit");
        auto finita = std::make_shared<std::atomic<bool>>(false);
        auto tentativo = [](std::shared_ptr<std::atomic<bool>> f) -> asio::awaitable<int> {
            struct Segna {
                std::shared_ptr<std::atomic<bool>> f;
                ~Segna() { *f = true; }
            } segna{f};
            asio::steady_timer t(co_await asio::this_coro::executor, 60s);
            co_await t.async_wait(asio::use_awaitable);
            co_return 1;
        };
        auto apertura = [&]() -> asio::awaitable<int> {
            auto gara = co_await entro(tentativo(finita), 30s, std::nullopt);
            co_return gara.valore.value_or(0);
        };
        auto segnale = crea_segnale();
        std::optional<Fermo> acceso(std::move(segnale.first));
        std::optional<RicevitoreStop> stop;
        if (per_stop)
            stop = segnale.second;
        std::thread ferma([&] {
            std::this_thread::sleep_for(300ms);
            acceso.reset();
        });
        const auto gara =
            prova::esegui(rt, asio::co_spawn(asio::make_strand(rt.esecutore()),
                                             entro(apertura(), per_stop ? 30s : 300ms, stop),
                                             asio::use_awaitable));
        const bool finita_al_ritorno = *finita;
        ferma.join();
        EXPECT_EQ(gara.fine, per_stop ? Fine::fermata : Fine::scaduta);
        EXPECT_TRUE(finita_al_ritorno) << "the inner opening outlived the race";
    }
}

} // namespace
} // namespace orvane::ponte
