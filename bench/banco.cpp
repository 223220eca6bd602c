// The bridge's figures from one run on loopback, each path next to the others
// under the same load: a direct TCP connection, two plain forwarders in a row
// (socat, the same two hops as bridge + relay), ssh -L through an sshd of the
// run's own (where openssh-server is installed and this is root), and bridge
// + relay over ws and wss. Measures throughput each way, round trips of small
// exchanges, iSCSI reads and writes with 1 and 32 commands in flight against a
// real tgtd target, resident memory per open idle channel, each of them for
// wss as a share of ws, and the ratios that the bridge is held to.
//
//   build/bench/orvane_banco [--rapido] [--wan MS] [--mib N] [--fili N]
//                            [--relay veloce|prova] [--profilo direct|socat|ssh|ws|wss[:su|:giu]]
//
// --rapido runs every path briefly (a check that the benchmark works);
// --wan MS adds MS milliseconds each way on the hop that crosses the
// internet (bridge to relay, first forwarder to second) and measures iSCSI
// again; --relay prova uses the Python test relay instead of the fast one;
// --profilo runs only 512 B round trips on one path (with :su or :giu, one
// transfer of --mib MiB that way), for strace or perf.
#include "comune/runtime.hpp"
#include "ponte/ponte.hpp"
#include "supporto/esegui.hpp"
#include "supporto/processo.hpp"
#include "supporto/rete.hpp"
#include "supporto/tgtd_prova.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#ifndef ORVANE_ISCSI_CARICO
#define ORVANE_ISCSI_CARICO "" // built without libiscsi: no iSCSI figures
#endif

namespace {

using namespace orvane;
using namespace std::chrono_literals;
using prova::Presa;
using prova::Processo;
using Orologio = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Opzioni {
    bool rapido = false;
    int wan_ms = 0;
    std::uint64_t mib = 512;
    unsigned fili = 0;
    std::string relay = "veloce";
    std::string profilo; // a path: only its 512 B round trips, for strace or perf
};

Opzioni leggi_opzioni(int argc, char** argv) {
    Opzioni o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto valore = [&] {
            if (i + 1 >= argc)
                throw std::runtime_error(a + " needs a value");
            return std::string(argv[++i]);
        };
        if (a == "--rapido")
            o.rapido = true;
        else if (a == "--wan")
            o.wan_ms = std::stoi(valore());
        else if (a == "--mib")
            o.mib = std::stoull(valore());
        else if (a == "--fili")
            o.fili = static_cast<unsigned>(std::stoul(valore()));
        else if (a == "--relay")
            o.relay = valore();
        else if (a == "--profilo")
            o.profilo = valore();
        else
            throw std::runtime_error("unknown option " + a);
    }
    if (o.rapido && o.mib == 512)
        o.mib = 16;
    return o;
}

std::string carico_medio() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return fmt::format("{} {} {}", a, b, c);
}

// Polls until something listens on the port.
void aspetta_ascolto(std::uint16_t porta) {
    const auto limite = Orologio::now() + 10s;
    while (Orologio::now() < limite) {
        if (Presa::connetti(porta).valida())
            return;
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error(fmt::format("nothing listens on port {}", porta));
}

// A relay as a child process; it prints "PORTA <n>" and ends when its input
// closes.
class Relay {
public:
    Relay(const std::string& quale, bool tls) {
        std::vector<std::string> argv{ORVANE_RELAY_VELOCE};
        if (quale == "prova")
            argv = {"/usr/bin/python3", ORVANE_RELAY_PROVA};
        argv.insert(argv.end(), {"--credenziale", "segreto"});
        if (tls)
            argv.insert(argv.end(), {"--certificato", ORVANE_CA_PROVA "/relay.pem", "--chiave",
                                     ORVANE_CA_PROVA "/relay.key"});
        processo_.emplace(argv);
        const auto riga = processo_->riga(20s).value_or("");
        if (riga.rfind("PORTA ", 0) != 0)
            throw std::runtime_error("the relay did not start: " + riga);
        porta_ = static_cast<std::uint16_t>(std::stoi(riga.substr(6)));
    }
    std::uint16_t porta() const { return porta_; }

private:
    std::optional<Processo> processo_;
    std::uint16_t porta_ = 0;
};

// Forwards every connection to 127.0.0.1:destinazione, holding each chunk
// for `ritardo` in each direction: a WAN link where netem is not available.
// Chunks keep their order and are written in a thread of their own, so the
// delay does not cut the throughput to one chunk per delay.
class Ritardo {
public:
    Ritardo(std::uint16_t destinazione, std::chrono::milliseconds ritardo)
        : destinazione_(destinazione), ritardo_(ritardo),
          server_([this](Presa p) { servi(std::move(p)); }) {}
    std::uint16_t porta() const { return server_.porta(); }

private:
    struct Coda {
        std::mutex m;
        std::condition_variable cv;
        std::deque<std::pair<Orologio::time_point, std::string>> pezzi; // empty text: the end
    };

    void servi(Presa cliente) {
        Presa lontano = Presa::connetti(destinazione_);
        if (!lontano.valida())
            return;
        for (auto* p : {&cliente, &lontano}) {
            int si = 1;
            ::setsockopt(static_cast<int>(p->fd()), IPPROTO_TCP, TCP_NODELAY, &si, sizeof si);
            p->limite_attesa(10min);
        }
        std::thread andata([&] { inoltra(cliente, lontano); });
        inoltra(lontano, cliente);
        andata.join();
    }

    void inoltra(Presa& da, Presa& a) {
        Coda coda;
        std::thread scrittore([&] { scrivi(coda, a); });
        std::vector<char> b(1 << 16);
        for (;;) {
            const auto n = da.leggi(b.data(), b.size());
            std::lock_guard lock(coda.m);
            coda.pezzi.emplace_back(Orologio::now() + ritardo_,
                                    n > 0 ? std::string(b.data(), static_cast<std::size_t>(n))
                                          : std::string());
            coda.cv.notify_one();
            if (n <= 0)
                break;
        }
        scrittore.join();
    }

    static void scrivi(Coda& coda, Presa& a) {
        for (;;) {
            std::unique_lock lock(coda.m);
            coda.cv.wait(lock, [&] { return !coda.pezzi.empty(); });
            auto [quando, pezzo] = std::move(coda.pezzi.front());
            coda.pezzi.pop_front();
            lock.unlock();
            std::this_thread::sleep_until(quando);
            if (pezzo.empty()) {
                a.chiudi_invio();
                return;
            }
            try {
                a.invia(pezzo);
            } catch (const std::runtime_error&) {
                a.chiudi_invio();
            }
        }
    }

    std::uint16_t destinazione_;
    std::chrono::milliseconds ritardo_;
    prova::ServerTcp server_;
};

// The port by which to reach `porta`: a delay of its own in front of it
// when there is one to add, the port itself otherwise.
std::uint16_t dietro_ritardo(std::optional<Ritardo>& ritardo, std::uint16_t porta,
                             std::chrono::milliseconds quanto) {
    if (quanto.count() <= 0)
        return porta;
    ritardo.emplace(porta, quanto);
    return ritardo->porta();
}

// Two socat forwarders in a row, the second in front of the destination:
// the same two hops as bridge and relay, done by a plain forwarder.
class DueSocat {
public:
    DueSocat(std::uint16_t destinazione, std::chrono::milliseconds ritardo) {
        const auto porta2 = prova::porta_libera();
        secondo_.emplace(argv(porta2, destinazione));
        aspetta_ascolto(porta2);
        const auto verso = dietro_ritardo(ritardo_, porta2, ritardo);
        porta_ = prova::porta_libera();
        primo_.emplace(argv(porta_, verso));
        aspetta_ascolto(porta_);
    }
    std::uint16_t porta() const { return porta_; }

private:
    static std::vector<std::string> argv(std::uint16_t ascolto, std::uint16_t verso) {
        return {"/usr/bin/socat", "-b65536",
                fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork,nodelay", ascolto),
                fmt::format("TCP:127.0.0.1:{},nodelay", verso)};
    }
    std::optional<Processo> secondo_;
    std::optional<Ritardo> ritardo_;
    std::optional<Processo> primo_;
    std::uint16_t porta_ = 0;
};

// ssh -L as a user would set it up, through an sshd of the run's own: a host
// key and a client key made for the run in a folder of its own, sshd on
// 127.0.0.1 (as root, which it needs to take a login), and one ssh client
// whose forward goes to the destination, with OpenSSH's default cipher.
class TunnelSsh {
public:
    static bool possibile() {
        return fs::exists("/usr/sbin/sshd") && fs::exists("/usr/bin/ssh") &&
               fs::exists("/usr/bin/ssh-keygen") && prova::amministratore_linux();
    }
    TunnelSsh(std::uint16_t destinazione, std::chrono::milliseconds ritardo) {
        char modello[] = "/tmp/orvane-banco-ssh-XXXXXX";
        if (!::mkdtemp(modello))
            throw std::runtime_error("mkdtemp");
        cartella_ = modello;
        for (const char* chiave : {"host", "cliente"}) {
            const auto u = prova::esegui_comando(fmt::format(
                "/usr/bin/ssh-keygen -q -t ed25519 -N '' -f {}/{}", cartella_.string(), chiave));
            if (u.codice != 0)
                throw std::runtime_error("ssh-keygen: " + u.testo);
        }
        fs::copy_file(cartella_ / "cliente.pub", cartella_ / "autorizzate");
        fs::create_directories("/run/sshd"); // sshd's privilege separation
        const auto porta_sshd = prova::porta_libera();
        const auto configurazione = cartella_ / "sshd_config";
        std::ofstream(configurazione) << fmt::format(
            "Port {}\nListenAddress 127.0.0.1\nHostKey {}/host\nAuthorizedKeysFile {}/autorizzate\n"
            "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
            "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
            "AllowTcpForwarding yes\nPidFile {}/sshd.pid\n",
            porta_sshd, cartella_.string(), cartella_.string(), cartella_.string());
        sshd_.emplace(
            std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", configurazione.string()});
        aspetta_ascolto(porta_sshd);
        const auto verso = dietro_ritardo(ritardo_, porta_sshd, ritardo);
        porta_ = prova::porta_libera();
        ssh_.emplace(
            std::vector<std::string>{"/usr/bin/ssh",
                                     "-N",
                                     "-F",
                                     "/dev/null",
                                     "-i",
                                     (cartella_ / "cliente").string(),
                                     "-o",
                                     "BatchMode=yes",
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "ExitOnForwardFailure=yes",
                                     "-o",
                                     "LogLevel=ERROR",
                                     "-p",
                                     std::to_string(verso),
                                     "-L",
                                     fmt::format("127.0.0.1:{}:127.0.0.1:{}", porta_, destinazione),
                                     "root@127.0.0.1"});
        aspetta_ascolto(porta_);
    }
    ~TunnelSsh() {
        ssh_.reset();
        ritardo_.reset();
        sshd_.reset();
        std::error_code ignorato;
        fs::remove_all(cartella_, ignorato);
    }
    std::uint16_t porta() const { return porta_; }

private:
    fs::path cartella_;
    std::optional<Processo> sshd_;
    std::optional<Ritardo> ritardo_;
    std::optional<Processo> ssh_;
    std::uint16_t porta_ = 0;
};

// The shared test target with a 256 MiB image, written once so that reads
// find data, not holes.
class Bersaglio {
public:
    explicit Bersaglio(const fs::path& cartella) : tgtd_(cartella, iqn, 256u << 20) {
        if (auto perche = tgtd_.configura(); !perche.empty())
            throw std::runtime_error(perche);
        const auto carico =
            fmt::format("{} {} scrittura 32 1 65536", ORVANE_ISCSI_CARICO, lun(porta()));
        prova::esegui_comando(carico, 60s);
    }
    std::uint16_t porta() const { return tgtd_.porta(); }
    static std::string lun(std::uint16_t porta) { return prova::lun_iscsi(porta, iqn); }
    static constexpr const char* iqn = "iqn.2026-01.banco.orvane:disco";

private:
    prova::TgtdProva tgtd_;
};

// The far end. First byte of a connection: 'U' then an 8-byte count (reads
// that many bytes, answers one byte), 'D' then a count (sends that many
// bytes), 'E' (echoes until end of stream).
void lontano(Presa p) {
    p.limite_attesa(5min);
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

// The bridge at the far end of a relay (or of a delaying hop in front of it).
ponte::Ponte avvia_ponte(Runtime& rt, std::uint16_t relay, bool tls, std::uint16_t destinazione) {
    const auto server = fmt::format("{}://127.0.0.1:{}", tls ? "https" : "http", relay);
    auto p = prova::esegui(rt, ponte::avvia(server, "segreto", "inoltra", destinazione, 0));
    if (!p)
        throw std::runtime_error(p.errore());
    return std::move(p).valore();
}

enum class Via { diretto, socat, ssh, ws, wss };

struct Ambiente {
    Runtime& rt;
    std::map<Via, std::uint16_t> relay; // ws, wss: where the bridge finds its relay
    std::chrono::milliseconds ritardo{0};
};

const char* nome(Via v) {
    switch (v) {
    case Via::diretto:
        return "direct";
    case Via::socat:
        return "2x socat";
    case Via::ssh:
        return "ssh -L";
    case Via::ws:
        return "bridge ws";
    case Via::wss:
        return "bridge wss";
    }
    return "";
}

// One path to one destination: a port on 127.0.0.1 and what keeps it open.
// The bridge and the forwarders go first, so that the delaying hop behind
// them sees its connections end before it waits for their threads.
struct Percorso {
    std::uint16_t porta = 0;
    std::optional<Ritardo> ritardo;
    std::optional<DueSocat> socat;
    std::optional<TunnelSsh> ssh;
    std::optional<ponte::Ponte> ponte;
};

std::unique_ptr<Percorso> apri(Ambiente& a, Via v, std::uint16_t destinazione) {
    auto p = std::make_unique<Percorso>();
    switch (v) {
    case Via::diretto:
        p->porta = dietro_ritardo(p->ritardo, destinazione, a.ritardo);
        break;
    case Via::socat:
        p->socat.emplace(destinazione, a.ritardo);
        p->porta = p->socat->porta();
        break;
    case Via::ssh:
        p->ssh.emplace(destinazione, a.ritardo);
        p->porta = p->ssh->porta();
        break;
    case Via::ws:
    case Via::wss: {
        const auto relay = dietro_ritardo(p->ritardo, a.relay.at(v), a.ritardo);
        p->ponte.emplace(avvia_ponte(a.rt, relay, v == Via::wss, destinazione));
        p->porta = p->ponte->porta;
        break;
    }
    }
    return p;
}

Presa collega(std::uint16_t porta) {
    auto p = Presa::connetti(porta);
    if (!p.valida())
        throw std::runtime_error(fmt::format("connect: {}", std::strerror(p.errore())));
    p.limite_attesa(5min);
    int si = 1;
    ::setsockopt(static_cast<int>(p.fd()), IPPROTO_TCP, TCP_NODELAY, &si, sizeof si);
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

double migliore(int volte, double (*misura)(std::uint16_t, std::uint64_t), std::uint16_t porta,
                std::uint64_t quanti) {
    double m = 0;
    for (int i = 0; i < volte; ++i)
        m = std::max(m, misura(porta, quanti));
    return m;
}

struct Percentili {
    double p50 = 0, p99 = 0; // microseconds
};

Percentili andata_e_ritorno(std::uint16_t porta, std::size_t dimensione, int scambi) {
    auto p = collega(porta);
    p.invia("E");
    const std::string messaggio(dimensione, 'r');
    std::vector<double> tempi;
    for (int i = 0; i < scambi + 200; ++i) {
        const auto inizio = Orologio::now();
        p.invia(messaggio);
        p.ricevi(dimensione);
        if (i >= 200) // the first exchanges warm caches and the TCP window
            tempi.push_back(secondi(Orologio::now() - inizio) * 1e6);
    }
    std::sort(tempi.begin(), tempi.end());
    return {tempi[tempi.size() / 2], tempi[tempi.size() * 99 / 100]};
}

struct Iscsi {
    double iops = 0, p50 = 0; // p50 in microseconds
};

double campo(const std::string& riga, const std::string& nome) {
    const auto i = riga.find(nome + "=");
    if (i == std::string::npos)
        throw std::runtime_error("iSCSI load: " + riga);
    return std::stod(riga.substr(i + nome.size() + 1));
}

Iscsi carico_iscsi(std::uint16_t porta, bool scrittura, int in_volo, double durata) {
    const auto riga = fmt::format("{} {} {} {} {}", ORVANE_ISCSI_CARICO, Bersaglio::lun(porta),
                                  scrittura ? "scrittura" : "lettura", in_volo, durata);
    const auto u = prova::esegui_comando(riga, std::chrono::seconds(static_cast<int>(durata) + 60));
    if (u.codice != 0)
        throw std::runtime_error("iSCSI load: " + u.testo);
    return {campo(u.testo, "iops"), campo(u.testo, "p50")};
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
    Deposito() {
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
    int fd_ = -1;
    std::uint16_t porta_ = 0;
    std::mutex m_;
    std::vector<int> tenute_;
    std::atomic<std::size_t> accettate_{0};
    std::thread filo_;
};

double kib_per_canale(Runtime& rt, std::uint16_t relay, bool tls, std::size_t canali) {
    Deposito deposito;
    auto ponte = avvia_ponte(rt, relay, tls, deposito.porta());
    // One channel first, so that the run time's one-off allocations are not
    // counted against the idle channels.
    auto prima_presa = collega(ponte.porta);
    while (deposito.accettate() < 1)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
    const auto prima = residente_kib();
    std::vector<Presa> clienti;
    for (std::size_t i = 0; i < canali; ++i)
        clienti.push_back(collega(ponte.porta));
    const auto limite = Orologio::now() + 60s;
    while (deposito.accettate() < canali + 1 && Orologio::now() < limite)
        std::this_thread::sleep_for(10ms);
    if (deposito.accettate() < canali + 1)
        throw std::runtime_error("not every channel opened");
    // Let the last "ready" answers arrive and the pumps start.
    std::this_thread::sleep_for(500ms);
    const auto dopo = residente_kib();
    return static_cast<double>(dopo - prima) / static_cast<double>(canali);
}

// Every figure of one run, by path.
struct Figure {
    std::map<Via, double> su, giu;
    std::map<std::pair<Via, std::size_t>, Percentili> giro;
    // (path, write, in flight)
    std::map<std::tuple<Via, bool, int>, Iscsi> iscsi;
    double kib_ws = 0, kib_wss = 0;
};

std::vector<Via> vie(bool con_socat, bool con_ssh) {
    std::vector<Via> v{Via::diretto};
    if (con_socat)
        v.push_back(Via::socat);
    if (con_ssh)
        v.push_back(Via::ssh);
    v.insert(v.end(), {Via::ws, Via::wss});
    return v;
}

void misura_flusso(Ambiente& a, const Opzioni& o, const std::vector<Via>& percorsi,
                   std::uint16_t lontano, Figure& f) {
    const int volte = o.rapido ? 1 : 3;
    const std::uint64_t quanti = o.mib << 20;
    fmt::print("\nThroughput, {} MiB per transfer, best of {} (MB/s)\n", o.mib, volte);
    fmt::print("{:<12} {:>9} {:>9} {:>9} {:>9}\n", "path", "upload", "of direct", "download",
               "of direct");
    for (auto v : percorsi) {
        auto p = apri(a, v, lontano);
        f.su[v] = migliore(volte, su, p->porta, quanti);
        f.giu[v] = migliore(volte, giu, p->porta, quanti);
        fmt::print("{:<12} {:>9.0f} {:>8.0f}% {:>9.0f} {:>8.0f}%\n", nome(v), f.su[v],
                   100 * f.su[v] / f.su[Via::diretto], f.giu[v],
                   100 * f.giu[v] / f.giu[Via::diretto]);
    }
}

void misura_giri(Ambiente& a, const Opzioni& o, const std::vector<Via>& percorsi,
                 std::uint16_t lontano, Figure& f) {
    const int scambi = o.rapido ? 300 : 3000;
    fmt::print("\nRound trip, {} exchanges (microseconds)\n", scambi);
    fmt::print("{:<12} {:>8} {:>8} {:>8} {:>8} {:>8} {:>8}\n", "path", "512 p50", "p99", "added",
               "4K p50", "p99", "added");
    for (auto v : percorsi) {
        auto p = apri(a, v, lontano);
        fmt::print("{:<12}", nome(v));
        for (std::size_t dimensione : {512u, 4096u}) {
            const auto r = andata_e_ritorno(p->porta, dimensione, scambi);
            f.giro[{v, dimensione}] = r;
            fmt::print(" {:>8.1f} {:>8.1f} {:>8.1f}", r.p50, r.p99,
                       r.p50 - f.giro[{Via::diretto, dimensione}].p50);
        }
        fmt::print("\n");
    }
}

void misura_iscsi(Ambiente& a, const Opzioni& o, const std::vector<Via>& percorsi,
                  std::uint16_t bersaglio, Figure& f) {
    const double durata = o.rapido ? 1 : 5;
    fmt::print("{:<12} {:>17} {:>17} {:>17} {:>17}\n", "path", "read QD1", "read QD32", "write QD1",
               "write QD32");
    fmt::print("{:<12} {:>17} {:>17} {:>17} {:>17}\n", "", "IOPS p50us of-d", "IOPS p50us of-d",
               "IOPS p50us of-d", "IOPS p50us of-d");
    for (auto v : percorsi) {
        auto p = apri(a, v, bersaglio);
        fmt::print("{:<12}", nome(v));
        for (bool scrittura : {false, true})
            for (int in_volo : {1, 32}) {
                const auto r = carico_iscsi(p->porta, scrittura, in_volo, durata);
                f.iscsi[{v, scrittura, in_volo}] = r;
                fmt::print(" {:>6.0f} {:>5.0f} {:>4.2f}", r.iops, r.p50,
                           r.iops / f.iscsi[{Via::diretto, scrittura, in_volo}].iops);
            }
        fmt::print("\n");
    }
}

void misura_memoria(Ambiente& a, const Opzioni& o, Figure& f) {
    const std::size_t canali = o.rapido ? 100 : 1000;
    f.kib_ws = kib_per_canale(a.rt, a.relay.at(Via::ws), false, canali);
    f.kib_wss = kib_per_canale(a.rt, a.relay.at(Via::wss), true, canali);
    fmt::print("\nResident memory per open idle channel, {} channels (KiB): ws {:.1f}, wss "
               "{:.1f}\n",
               canali, f.kib_ws, f.kib_wss);
}

void obiettivo(const std::string& cosa, double valore, const std::string& unita, bool atteso,
               const std::string& meta) {
    fmt::print("  {:<52} {:>8.2f}{:<3} {:<14} {}\n", cosa, valore, unita, meta,
               atteso ? "met" : "NOT met");
}

// Every measure of wss as a share of the same measure over ws in this run
// (for round trips: ws's time over wss's, so that below 1 is slower too).
void stampa_wss_su_ws(const Figure& f, bool con_iscsi) {
    const auto quota = [](double wss, double ws) { return ws > 0 ? wss / ws : 0.0; };
    fmt::print("\nbridge wss as a share of bridge ws (this run; above 1 is faster)\n");
    fmt::print("  throughput upload {:.2f}, download {:.2f}\n",
               quota(f.su.at(Via::wss), f.su.at(Via::ws)),
               quota(f.giu.at(Via::wss), f.giu.at(Via::ws)));
    for (std::size_t d : {512u, 4096u})
        fmt::print("  round trip {} B p50 {:.2f}, p99 {:.2f}\n", d,
                   quota(f.giro.at({Via::ws, d}).p50, f.giro.at({Via::wss, d}).p50),
                   quota(f.giro.at({Via::ws, d}).p99, f.giro.at({Via::wss, d}).p99));
    if (con_iscsi)
        for (bool w : {false, true})
            fmt::print(
                "  iSCSI {} IOPS, 1 in flight {:.2f}, 32 in flight {:.2f}\n", w ? "write" : "read",
                quota(f.iscsi.at({Via::wss, w, 1}).iops, f.iscsi.at({Via::ws, w, 1}).iops),
                quota(f.iscsi.at({Via::wss, w, 32}).iops, f.iscsi.at({Via::ws, w, 32}).iops));
    fmt::print("  memory per idle channel {:.2f}x ws's\n", quota(f.kib_wss, f.kib_ws));
}

void stampa_obiettivi(const Figure& f, bool con_socat, bool con_ssh, bool con_iscsi) {
    fmt::print("\nGoals (bridge + relay over ws unless named; ratios from this run)\n");
    if (con_iscsi) {
        for (int q : {1, 32}) {
            const double volte =
                f.iscsi.at({Via::diretto, true, q}).iops / f.iscsi.at({Via::ws, true, q}).iops;
            obiettivo(fmt::format("iSCSI write time vs direct, {} in flight", q), volte, "x",
                      volte <= 1.5, "<= 1.5x");
        }
        for (bool w : {false, true}) {
            const auto tipo = w ? "writes" : "reads";
            if (con_socat) {
                const double r =
                    f.iscsi.at({Via::ws, w, 1}).iops / f.iscsi.at({Via::socat, w, 1}).iops;
                obiettivo(fmt::format("iSCSI {} IOPS, 1 in flight, of 2x socat", tipo), r, "x",
                          r >= 1.0, ">= 1x");
            }
            const double r =
                f.iscsi.at({Via::ws, w, 32}).iops / f.iscsi.at({Via::diretto, w, 32}).iops;
            obiettivo(fmt::format("iSCSI {} IOPS, 32 in flight, of direct", tipo), r, "x", r >= 0.9,
                      ">= 0.9x");
        }
    }
    for (auto [v, minimo] : {std::pair{Via::ws, 30.0}, std::pair{Via::wss, 15.0}}) {
        const double s = 100 * f.su.at(v) / f.su.at(Via::diretto);
        const double g = 100 * f.giu.at(v) / f.giu.at(Via::diretto);
        obiettivo(fmt::format("throughput upload of direct, {}", nome(v)), s, "%", s >= minimo,
                  fmt::format(">= {:.0f}%", minimo));
        obiettivo(fmt::format("throughput download of direct, {}", nome(v)), g, "%", g >= minimo,
                  fmt::format(">= {:.0f}%", minimo));
    }
    for (auto [cosa, wss, ws] : {std::tuple{"upload", f.su.at(Via::wss), f.su.at(Via::ws)},
                                 std::tuple{"download", f.giu.at(Via::wss), f.giu.at(Via::ws)}}) {
        obiettivo(fmt::format("throughput {}, wss of ws", cosa), wss / ws, "x", wss / ws >= 0.8,
                  ">= 0.8x");
        if (con_ssh) {
            const auto tunnel =
                cosa == std::string_view("upload") ? f.su.at(Via::ssh) : f.giu.at(Via::ssh);
            obiettivo(fmt::format("throughput {}, wss of ssh -L", cosa), wss / tunnel, "x",
                      wss >= tunnel, ">= 1x");
        }
    }
    if (con_iscsi)
        for (bool w : {false, true})
            for (int q : {1, 32}) {
                const double r =
                    f.iscsi.at({Via::wss, w, q}).iops / f.iscsi.at({Via::ws, w, q}).iops;
                obiettivo(
                    fmt::format("iSCSI {} IOPS, {} in flight, wss of ws", w ? "write" : "read", q),
                    r, "x", r >= 0.9, ">= 0.9x");
            }
    const double aggiunto = f.giro.at({Via::ws, 512}).p50 - f.giro.at({Via::diretto, 512}).p50;
    obiettivo("round trip p50 added, 512 B", aggiunto, "us", aggiunto < 60, "< 60 us");
    obiettivo("memory per idle channel, ws", f.kib_ws, "KiB", f.kib_ws <= 25, "<= 25 KiB");
    obiettivo("memory per idle channel, wss", f.kib_wss, "KiB", f.kib_wss <= 84, "<= 84 KiB");
}

// Round trips of 512 B on one path and nothing else, so that a tracer or
// profiler attached to this process and the relay sees one kind of traffic;
// with ":su" or ":giu" after the path, one transfer of --mib MiB that way
// instead, for the cost per byte.
int profila(Ambiente& a, const Opzioni& o, std::uint16_t lontano) {
    const auto due_punti = o.profilo.find(':');
    const auto quale = o.profilo.substr(0, due_punti);
    const auto verso = due_punti == std::string::npos ? "" : o.profilo.substr(due_punti + 1);
    for (auto v : {Via::diretto, Via::socat, Via::ssh, Via::ws, Via::wss}) {
        const std::string_view n = v == Via::ssh ? "ssh" : nome(v);
        if (quale != n.substr(n.rfind(' ') + 1)) // direct, socat, ssh, ws, wss
            continue;
        auto p = apri(a, v, lontano);
        if (verso == "su" || verso == "giu") {
            const auto mb = (verso == "su" ? su : giu)(p->porta, o.mib << 20);
            fmt::print("{}: {} MiB {}, {:.0f} MB/s\n", nome(v), o.mib,
                       verso == "su" ? "up" : "down", mb);
            return 0;
        }
        if (!verso.empty())
            break;
        constexpr int scambi = 20000;
        const auto r = andata_e_ritorno(p->porta, 512, scambi);
        fmt::print("{}: {} round trips of 512 B, p50 {:.1f} us, p99 {:.1f} us\n", nome(v),
                   scambi + 200, r.p50, r.p99);
        return 0;
    }
    fmt::print(stderr,
               "--profilo: direct, socat, ssh, ws or wss, then :su or :giu for a transfer\n");
    return 2;
}

bool iscsi_possibile() {
    if (std::string_view(ORVANE_ISCSI_CARICO).empty()) {
        fmt::print("note: built without libiscsi-dev: no iSCSI figures\n");
        return false;
    }
    if (!prova::TgtdProva::installato() || !prova::amministratore_linux()) {
        fmt::print("note: tgtd is not installed or this is not root: no iSCSI figures\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) try {
    const auto o = leggi_opzioni(argc, argv);
    // Each table shows as it is measured, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Four sockets per idle channel live in this process and the relay.
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);

    Runtime rt(o.fili);
    prova::ServerTcp far_end(lontano);
    Relay relay_ws(o.relay, false), relay_wss(o.relay, true);
    Ambiente a{rt, {{Via::ws, relay_ws.porta()}, {Via::wss, relay_wss.porta()}}};
    const bool con_socat = fs::exists("/usr/bin/socat");
    const bool con_iscsi = iscsi_possibile();
    fmt::print("orvane_banco{}: relay {}, run-time threads {}, load average at start {}\n",
               o.rapido ? " --rapido" : "", o.relay,
               o.fili ? o.fili : std::max(2u, std::thread::hardware_concurrency()), carico_medio());
    if (!con_socat)
        fmt::print("note: socat is not installed: no plain-forwarder figures\n");
    const bool con_ssh = TunnelSsh::possibile();
    if (!con_ssh)
        fmt::print("note: sshd (openssh-server) is not installed or this is not root: no ssh -L "
                   "figures\n");
    const auto percorsi = vie(con_socat, con_ssh);
    if (!o.profilo.empty())
        return profila(a, o, far_end.porta());

    Figure f;
    misura_flusso(a, o, percorsi, far_end.porta(), f);
    misura_giri(a, o, percorsi, far_end.porta(), f);
    std::optional<Bersaglio> bersaglio;
    char modello[] = "/tmp/orvane-banco-XXXXXX";
    std::optional<fs::path> cartella;
    if (con_iscsi) {
        cartella = ::mkdtemp(modello);
        bersaglio.emplace(*cartella);
        fmt::print("\niSCSI on tgtd, 4 KiB commands at random places, {} s each\n",
                   o.rapido ? 1 : 5);
        misura_iscsi(a, o, percorsi, bersaglio->porta(), f);
    }
    misura_memoria(a, o, f);
    if (con_iscsi && o.wan_ms > 0) {
        Figure wan;
        Ambiente lento{rt, a.relay, std::chrono::milliseconds(o.wan_ms)};
        fmt::print("\niSCSI with {} ms added each way on the hop to the relay (to the second "
                   "forwarder; direct: one delaying hop)\n",
                   o.wan_ms);
        misura_iscsi(lento, o, percorsi, bersaglio->porta(), wan);
    }
    stampa_wss_su_ws(f, con_iscsi);
    stampa_obiettivi(f, con_socat, con_ssh, con_iscsi);
    fmt::print("\nload average at end {}\n", carico_medio());
    bersaglio.reset();
    if (cartella)
        fs::remove_all(*cartella);
    return 0;
} catch (const std::exception& e) {
    fmt::print(stderr, "orvane_banco: {}\n", e.what());
    return 1;
}
