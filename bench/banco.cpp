// Measures the bridge on loopback against a direct TCP connection to the same
// far end: throughput each way (bridge + fast relay over ws and wss), round
// trips of small exchanges, and resident memory per open idle channel.
//
//   build/bench/orvane_banco [MiB per transfer, default 512] [run-time threads]
#include "comune/runtime.hpp"
#include "ponte/ponte.hpp"
#include "supporto/esegui.hpp"
#include "supporto/rete.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace orvane;
using prova::Presa;
using Orologio = std::chrono::steady_clock;

// The fast relay as a child process; it ends when its stdin closes.
class Relay {
public:
    explicit Relay(bool tls) {
        std::vector<std::string> argomenti{ORVANE_RELAY_VELOCE, "--credenziale", "segreto"};
        if (tls)
            argomenti.insert(argomenti.end(), {"--certificato", ORVANE_CA_PROVA "/relay.pem",
                                               "--chiave", ORVANE_CA_PROVA "/relay.key"});
        std::vector<char*> argv;
        for (auto& a : argomenti)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int dentro[2], fuori[2];
        if (::pipe2(dentro, O_CLOEXEC) != 0 || ::pipe2(fuori, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t a;
        posix_spawn_file_actions_init(&a);
        posix_spawn_file_actions_adddup2(&a, dentro[0], 0);
        posix_spawn_file_actions_adddup2(&a, fuori[1], 1);
        if (::posix_spawn(&pid_, argv[0], &a, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start the relay");
        posix_spawn_file_actions_destroy(&a);
        ::close(dentro[0]);
        ::close(fuori[1]);
        ingresso_ = dentro[1];
        std::string riga;
        char c;
        while (::read(fuori[0], &c, 1) == 1 && c != '\n')
            riga.push_back(c);
        ::close(fuori[0]);
        if (riga.rfind("PORTA ", 0) != 0)
            throw std::runtime_error("the relay did not start");
        server_ =
            fmt::format("{}://127.0.0.1:{}", tls ? "https" : "http", std::stoi(riga.substr(6)));
    }
    ~Relay() {
        ::close(ingresso_);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& server() const { return server_; }

private:
    pid_t pid_ = -1;
    int ingresso_ = -1;
    std::string server_;
};

// The far end. First byte of a connection: 'U' then an 8-byte count (reads
// that many bytes, answers one byte), 'D' then a count (sends that many
// bytes), 'E' (echoes until end of stream).
void lontano(Presa p) {
    p.limite_attesa(std::chrono::minutes(5));
    char tipo;
    if (p.leggi(&tipo, 1) != 1)
        return;
    std::vector<char> b(1 << 16);
    if (tipo == 'E') {
        for (;;) {
            const auto n = p.leggi(b.data(), b.size());
            if (n <= 0)
                return;
            p.invia({b.data(), static_cast<std::size_t>(n)});
        }
    }
    std::uint64_t quanti = 0;
    const auto conteggio = p.ricevi(sizeof quanti);
    std::memcpy(&quanti, conteggio.data(), sizeof quanti);
    if (tipo == 'U') {
        while (quanti > 0) {
            const auto n = p.leggi(b.data(), std::min<std::uint64_t>(quanti, b.size()));
            if (n <= 0)
                return;
            quanti -= static_cast<std::uint64_t>(n);
        }
        p.invia("k");
    } else {
        while (quanti > 0) {
            const auto n = std::min<std::uint64_t>(quanti, b.size());
            p.invia({b.data(), n});
            quanti -= n;
        }
    }
}

Presa collega(std::uint16_t porta) {
    auto p = Presa::connetti(porta);
    if (!p.valida())
        throw std::runtime_error(fmt::format("connect: {}", std::strerror(p.errore())));
    p.limite_attesa(std::chrono::minutes(5));
    int si = 1;
    ::setsockopt(p.fd(), IPPROTO_TCP, TCP_NODELAY, &si, sizeof si);
    return p;
}

std::string richiesta(char tipo, std::uint64_t quanti) {
    std::string r(1 + sizeof quanti, tipo);
    std::memcpy(r.data() + 1, &quanti, sizeof quanti);
    return r;
}

double secondi(Orologio::duration d) {
    return std::chrono::duration<double>(d).count();
}

// MB/s (10^6 bytes) from the client to the far end.
double su(std::uint16_t porta, std::uint64_t quanti) {
    auto p = collega(porta);
    std::vector<char> b(1 << 16, 'u');
    const auto inizio = Orologio::now();
    p.invia(richiesta('U', quanti));
    for (auto resto = quanti; resto > 0;) {
        const auto n = std::min<std::uint64_t>(resto, b.size());
        p.invia({b.data(), n});
        resto -= n;
    }
    p.ricevi(1);
    return static_cast<double>(quanti) / 1e6 / secondi(Orologio::now() - inizio);
}

double giu(std::uint16_t porta, std::uint64_t quanti) {
    auto p = collega(porta);
    std::vector<char> b(1 << 16);
    const auto inizio = Orologio::now();
    p.invia(richiesta('D', quanti));
    for (auto resto = quanti; resto > 0;) {
        const auto n = p.leggi(b.data(), std::min<std::uint64_t>(resto, b.size()));
        if (n <= 0)
            throw std::runtime_error("download ended early");
        resto -= static_cast<std::uint64_t>(n);
    }
    return static_cast<double>(quanti) / 1e6 / secondi(Orologio::now() - inizio);
}

double migliore_di_tre(double (*misura)(std::uint16_t, std::uint64_t), std::uint16_t porta,
                       std::uint64_t quanti) {
    double m = 0;
    for (int i = 0; i < 3; ++i)
        m = std::max(m, misura(porta, quanti));
    return m;
}

struct Percentili {
    double p50, p99; // microseconds
};

Percentili andata_e_ritorno(std::uint16_t porta, std::size_t dimensione) {
    auto p = collega(porta);
    p.invia("E");
    const std::string messaggio(dimensione, 'r');
    std::vector<double> tempi;
    for (int i = 0; i < 3200; ++i) {
        const auto inizio = Orologio::now();
        p.invia(messaggio);
        p.ricevi(dimensione);
        if (i >= 200) // the first exchanges warm caches and the TCP window
            tempi.push_back(secondi(Orologio::now() - inizio) * 1e6);
    }
    std::sort(tempi.begin(), tempi.end());
    return {tempi[tempi.size() / 2], tempi[tempi.size() * 99 / 100]};
}

long residente_kib() {
    long pagine_totali = 0, residenti = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f || std::fscanf(f, "%ld %ld", &pagine_totali, &residenti) != 2)
        throw std::runtime_error("/proc/self/statm");
    std::fclose(f);
    return residenti * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A far end that accepts and holds connections without any thread of its own
// per connection, so that its memory does not blur the bridge's.
class Deposito {
public:
    Deposito() : porta_(0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4096) != 0)
            throw std::runtime_error("listen");
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        porta_ = ntohs(a.sin_port);
        filo_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                std::lock_guard lock(m_);
                tenute_.push_back(c);
                accettate_ = tenute_.size();
            }
        });
    }
    ~Deposito() {
        ::shutdown(fd_, SHUT_RDWR);
        filo_.join();
        ::close(fd_);
        for (int c : tenute_)
            ::close(c);
    }
    std::uint16_t porta() const { return porta_; }
    std::size_t accettate() const { return accettate_; }

private:
    int fd_;
    std::uint16_t porta_;
    std::mutex m_;
    std::vector<int> tenute_;
    std::atomic<std::size_t> accettate_{0};
    std::thread filo_;
};

double kib_per_canale(Runtime& rt, const Relay& relay, std::size_t canali) {
    Deposito deposito;
    auto ponte =
        prova::esegui(rt, ponte::avvia(relay.server(), "segreto", "banco", deposito.porta(), 0));
    if (!ponte)
        throw std::runtime_error(ponte.errore());
    // One channel first, so that the run time's one-off allocations are not
    // counted against the idle channels.
    auto prima_presa = collega(ponte->porta);
    while (deposito.accettate() < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto prima = residente_kib();
    std::vector<Presa> clienti;
    for (std::size_t i = 0; i < canali; ++i)
        clienti.push_back(collega(ponte->porta));
    const auto limite = Orologio::now() + std::chrono::seconds(60);
    while (deposito.accettate() < canali + 1 && Orologio::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (deposito.accettate() < canali + 1)
        throw std::runtime_error("not every channel opened");
    // Let the last "ready" answers arrive and the pumps start.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto dopo = residente_kib();
    return static_cast<double>(dopo - prima) / static_cast<double>(canali);
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 512;
    const std::uint64_t quanti = mib << 20;
    // Four sockets per idle channel live in this process and the relay.
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);

    Runtime rt(argc > 2 ? static_cast<unsigned>(std::stoul(argv[2])) : 0);
    prova::ServerTcp far_end(lontano);
    Relay ws(false), wss(true);
    auto avvia = [&](const Relay& relay) {
        auto p =
            prova::esegui(rt, ponte::avvia(relay.server(), "segreto", "banco", far_end.porta(), 0));
        if (!p)
            throw std::runtime_error(p.errore());
        return std::move(p).valore();
    };
    auto ponte_ws = avvia(ws);
    auto ponte_wss = avvia(wss);

    fmt::print("Throughput, {} MiB per transfer, best of 3 (MB/s)\n", mib);
    fmt::print("{:<8} {:>12} {:>12} {:>12} {:>12}\n", "path", "upload", "ratio", "download",
               "ratio");
    const double su_diretto = migliore_di_tre(su, far_end.porta(), quanti);
    const double giu_diretto = migliore_di_tre(giu, far_end.porta(), quanti);
    fmt::print("{:<8} {:>12.0f} {:>12} {:>12.0f} {:>12}\n", "direct", su_diretto, "", giu_diretto,
               "");
    for (auto [nome, porta] :
         {std::pair{"ws", ponte_ws.porta}, std::pair{"wss", ponte_wss.porta}}) {
        const double s = migliore_di_tre(su, porta, quanti);
        const double g = migliore_di_tre(giu, porta, quanti);
        fmt::print("{:<8} {:>12.0f} {:>11.0f}% {:>12.0f} {:>11.0f}%\n", nome, s,
                   100 * s / su_diretto, g, 100 * g / giu_diretto);
    }

    fmt::print("\nRound trip, 3000 exchanges (microseconds)\n");
    fmt::print("{:<8} {:>8} {:>8} {:>8} {:>8} {:>14}\n", "size", "path", "p50", "p99", "",
               "added p50");
    for (std::size_t dimensione : {512u, 4096u}) {
        const auto d = andata_e_ritorno(far_end.porta(), dimensione);
        fmt::print("{:<8} {:>8} {:>8.1f} {:>8.1f}\n", dimensione, "direct", d.p50, d.p99);
        for (auto [nome, porta] :
             {std::pair{"ws", ponte_ws.porta}, std::pair{"wss", ponte_wss.porta}}) {
            const auto b = andata_e_ritorno(porta, dimensione);
            fmt::print("{:<8} {:>8} {:>8.1f} {:>8.1f} {:>8} {:>14.1f}\n", dimensione, nome, b.p50,
                       b.p99, "", b.p50 - d.p50);
        }
    }

    constexpr std::size_t canali = 1000;
    fmt::print("\nResident memory per open idle channel, {} channels (KiB)\n", canali);
    fmt::print("{:<8} {:>8.1f}\n", "ws", kib_per_canale(rt, ws, canali));
    fmt::print("{:<8} {:>8.1f}\n", "wss", kib_per_canale(rt, wss, canali));
}
