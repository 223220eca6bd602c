// Name lookups that get no answer: the system's DNS timeout must hold
// neither the opening's limit nor the stop signal. The lookups run in a
// child of this program, in a mount namespace of its own whose resolv.conf
// names a local server that takes every query and answers none.
#include "ponte/ascolta.hpp"
#include "ponte/entro.hpp"
#include "ponte/ponte.hpp"
#include "ponte/protocollo.hpp"
#include "ponte/relay.hpp"
#include "supporto/esegui.hpp"
#include "supporto/processo.hpp"
#include "supporto/relay_prova.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace orvane::ponte {
namespace {

#ifndef _WIN32

using namespace std::chrono_literals;
using Orologio = std::chrono::steady_clock;
namespace asio = boost::asio;

double secondi_da(Orologio::time_point inizio) {
    return std::chrono::duration<double>(Orologio::now() - inizio).count();
}

// A name no file knows, so the lookup goes to the mute server.
constexpr const char* relay_senza_risposta = "http://relay.nessuna-risposta.test:3260";

// Run only by the test below, inside the namespace.
TEST(RisoluzioneMuta, DISABLED_NeLimiteNeStopAspettanoIlDns) {
    {
        Runtime rt{2};
        const auto inizio = Orologio::now();
        auto p = prova::esegui(rt, avvia(relay_senza_risposta, "segreto", "muto", 4321, 0,
                                         Tempi{.ping = 1s, .silenzio = 3s, .apertura = 2s}));
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(p.errore(),
                  "il server non ha risposto entro 2 secondi: riprova a premere Condividi.");
        EXPECT_LT(secondi_da(inizio), 10);

        auto [fermo, ricevitore] = crea_segnale();
        std::thread ferma([f = std::move(fermo)]() mutable {
            std::this_thread::sleep_for(500ms);
            auto via = std::move(f);
        });
        const auto prima = Orologio::now();
        auto c = prova::esegui(rt, [&]() -> asio::awaitable<EsitoVuoto> {
            auto ex = co_await asio::this_coro::executor;
            co_return co_await canale(asio::ip::tcp::socket(ex),
                                      url_relay(relay_senza_risposta, "segreto"), "muto", 4321,
                                      ricevitore, {}, Tempi{});
        }());
        ferma.join();
        ASSERT_FALSE(c.ok());
        EXPECT_EQ(c.errore(), "il ponte si e' fermato mentre il canale si apriva");
        EXPECT_LT(secondi_da(prima), 10);
        std::fflush(stdout);
        // The abandoned lookups' thread is still in the system's resolver:
        // the run time would wait for it on its way out.
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
}

// A route whose first proxy has a name without an answer, then the straight
// way to the relay by its address: the lookup abandoned at the end of the
// first way's share must not hold up the second way's.
TEST(RisoluzioneMuta, DISABLED_UnaRicercaAbbandonataNonTrattieneLaViaSeguente) {
    {
        Runtime rt{2};
        prova::RelayProva relay;
        const SceltaProxy scelta{
            {Via{Proxy{"proxy.nessuna-risposta.test", "3128", "", ""}}, Via{}}, {}, {}};
        const Tempi tempi{.apertura = 8s};
        const auto inizio = Orologio::now();
        auto gara =
            prova::esegui(rt, asio::co_spawn(asio::make_strand(rt.esecutore()),
                                             entro(prova_relay(url_relay(relay.server(), "segreto"),
                                                               "pronto", 4321, scelta, tempi),
                                                   tempi.apertura, std::nullopt),
                                             asio::use_awaitable));
        // No ASSERT: the process must end below, not in the run time's end.
        EXPECT_TRUE(gara.valore) << "the opening limit ran out before the straight way got "
                                    "through";
        if (gara.valore) {
            EXPECT_TRUE(gara.valore->ok()) << gara.valore->errore();
        }
        EXPECT_LT(secondi_da(inizio), 8);
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
}

TEST(Risoluzione, UnaRicercaSenzaRispostaNonTieneNeLAperturaNeLoStop) {
    if (!prova::amministratore_linux())
        GTEST_SKIP() << "a mount namespace and port 53 need root: lookups without an answer not "
                        "tested";
    // The server: bound, never read from, never answering. resolv.conf
    // names no port, so it takes port 53 on an address of the loopback range
    // that nothing else uses.
    asio::io_context io;
    asio::ip::udp::socket muto(io);
    boost::system::error_code ec;
    for (const char* candidato : {"127.0.0.153", "127.0.0.154", "127.0.0.155"}) {
        muto.close(ec);
        muto.open(asio::ip::udp::v4(), ec);
        if (!ec)
            muto.bind({asio::ip::make_address(candidato), 53}, ec);
        if (!ec)
            break;
    }
    ASSERT_FALSE(ec) << ec.message();
    const auto indirizzo = muto.local_endpoint().address().to_string();

    const auto cartella =
        std::filesystem::temp_directory_path() / fmt::format("orvane-dns-muto-{}", ::getpid());
    std::filesystem::create_directories(cartella);
    const auto resolv = cartella / "resolv.conf";
    std::ofstream(resolv) << fmt::format("nameserver {}\noptions timeout:25 attempts:1\n",
                                         indirizzo);
    // Each case in a child of its own: each ends the process while its
    // abandoned lookups are still in the system's resolver.
    for (const char* caso :
         {"NeLimiteNeStopAspettanoIlDns", "UnaRicercaAbbandonataNonTrattieneLaViaSeguente"}) {
        SCOPED_TRACE(caso);
        const auto riga = fmt::format(
            "unshare --mount --propagation private sh -c 'mount --bind {} /etc/resolv.conf && "
            "exec /proc/{}/exe --gtest_also_run_disabled_tests "
            "--gtest_filter=RisoluzioneMuta.DISABLED_{}'",
            resolv.string(), ::getpid(), caso);
        const auto inizio = Orologio::now();
        const auto esito = prova::esegui_comando(riga, 120s);
        EXPECT_EQ(esito.codice, 0) << esito.testo;
        // Well before the 25 s a lookup waits for its answer.
        EXPECT_LT(secondi_da(inizio), 22) << esito.testo;
    }
    std::filesystem::remove_all(cartella);
}

#endif

} // namespace
} // namespace orvane::ponte
