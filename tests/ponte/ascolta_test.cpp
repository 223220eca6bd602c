// The listener of the bridge's port: failures of accept that pass by
// themselves and one that does not, each provoked through Linux itself (a
// listening socket found in /proc and shut, a lowered descriptor limit in a
// forked child). The code they reach is the same on Windows.
#include "banco.hpp"
#include "ponte/ponte.hpp"
#include "supporto/esegui.hpp"
#include "supporto/relay_prova.hpp"
#include "supporto/rete.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#ifdef __linux__
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace orvane::ponte {
namespace {

using namespace std::chrono_literals;
using prova::eco;
using prova::Presa;
using prova::RelayProva;
using prova::ServerTcp;

#ifdef __linux__
TEST(PonteAscolto, UnAscoltoCheNonPuoContinuareLasciaIlSuoMotivo) {
    Runtime rt(2);
    RelayProva relay;
    auto acceso = prova::esegui(rt, avvia(relay.server(), credenziale, "pronto", 4321, 0));
    ASSERT_TRUE(acceso) << acceso.errore();
    auto& ponte = acceso.valore();
    const int presa = descrittore_in_ascolto(ponte.porta);
    ASSERT_GE(presa, 0);
    ASSERT_EQ(::shutdown(presa, SHUT_RD), 0);
    const auto atteso =
        fmt::format("la porta {} non accetta piu' connessioni: Invalid argument", ponte.porta);
    EXPECT_EQ(aspetta_errore(ponte, atteso), atteso);
    EXPECT_TRUE(prova::rifiutata_entro(ponte.porta, 5s));
}

// Runs in a child process, which may run out of descriptors without harm:
// a bridge whose accept fails for want of descriptors carries the waiting
// connection once descriptors are free again. Empty when it did.
std::string accetta_dopo_esaurimento() {
    Runtime rt(2);
    RelayProva relay;
    ServerTcp lontano(eco);
    auto ponte =
        prova::esegui(rt, avvia(relay.server(), credenziale, "pronto/inoltra", lontano.porta(), 0));
    if (!ponte)
        return "the bridge did not start: " + ponte.errore();
    // The probe's connection must be gone: a descriptor freed during the
    // shortage would let the accept through and fail the channel instead.
    relay.aspetta("pronto/inoltra", ultima_finita);
    rlimit limite{};
    ::getrlimit(RLIMIT_NOFILE, &limite);
    limite.rlim_cur = 256;
    if (::setrlimit(RLIMIT_NOFILE, &limite) != 0)
        return "setrlimit failed";
    std::vector<int> tappi;
    for (int fd; (fd = ::dup(0)) >= 0;)
        tappi.push_back(fd);
    if (errno != EMFILE || tappi.empty())
        return fmt::format("dup stopped with {}", std::strerror(errno));
    // The client takes the last free descriptor, so the bridge has none.
    ::close(tappi.back());
    tappi.pop_back();
    auto cliente = Presa::connetti(ponte->porta);
    if (!cliente.valida())
        return fmt::format("connect: {}", std::strerror(cliente.errore()));
    std::this_thread::sleep_for(500ms);
    for (const int fd : tappi)
        ::close(fd);
    try {
        cliente.invia("ciao");
        if (cliente.ricevi(4) != "ciao")
            return "the echo came back wrong";
    } catch (const std::exception& e) {
        return std::string("the waiting connection was not carried: ") + e.what();
    }
    return ponte->ultimo_errore->copia().value_or("");
}

TEST(PonteAscolto, UnAcceptFallitoPerMancanzaDiDescrittoriSiAspettaChePassi) {
#ifdef ORVANE_SANITIZZATO
    // The sanitizers' runtime needs descriptors of its own to look at memory;
    // with none left it reports objects it could not read as broken.
    GTEST_SKIP() << "a process without free descriptors misleads the sanitizers";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto perche = accetta_dopo_esaurimento();
            std::fputs(perche.c_str(), stderr);
            std::_Exit(perche.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}
#else
TEST(PonteAscolto, UnAscoltoCheNonPuoContinuareLasciaIlSuoMotivo) {
    GTEST_SKIP() << "provoked through Linux's /proc and shutdown of a listening socket";
}
TEST(PonteAscolto, UnAcceptFallitoPerMancanzaDiDescrittoriSiAspettaChePassi) {
    GTEST_SKIP() << "provoked by a Linux descriptor limit in a forked child";
}
#endif

} // namespace
} // namespace orvane::ponte
