// A soak of the bridge: one bridge, started and stopped by the console's own
// commands, carries many channels at once through a relay that injects faults
// (tools/relay_guasti.cpp, a process of its own so that this process's
// descriptors, threads and memory are the bridge's and its clients').
//
//   build/bench/orvane_resistenza [--canali N] [--secondi S] [--seme X] [--guasto G]
//
// --guasto narrows the faulted half of the channels to one fault (names in
// tools/guasti.hpp), to chase one failure; the seed alone reproduces a run.
//
// Checks, and exits non-zero naming what failed:
// - every channel that survives its fault (none, a stall, a slow local reader,
//   pings and stray frames) delivers every byte intact both ways;
// - every other channel ends within a bound, its local connection ends, and
//   what it delivered is an intact prefix (exact where the relay ended cleanly);
// - channels opened after the faults carry data;
// - with a relay that stops reading, and with a local client that stops
//   reading, resident memory stays flat over time;
// - after the stop command, descriptors, threads and tasks are back where they
//   started and resident memory is close to where it started.
#include "comandi/comandi.hpp"
#include "comandi/stato.hpp"
#include "comune/runtime.hpp"
#include "guasti.hpp"
#include "ponte/relay.hpp"
#include "supporto/processo.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>

#include <fmt/format.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvane;
using namespace orvane::guasti;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
namespace asio = boost::asio;
using asio::ip::tcp;
using Orologio = std::chrono::steady_clock;
constexpr auto come_tupla = asio::as_tuple(asio::use_awaitable);

// Resident memory after the stop may exceed the start by this much: what the
// allocator keeps of a thousand channels' worth of freed memory after trimming.
constexpr long tolleranza_residente_kib = 4 * 1024;
// Back-pressure: growth allowed once the buffers are full, over the whole sample.
constexpr long tolleranza_crescita_kib = 2 * 1024;
// Back-pressure: memory one blocked channel may take in this process: the
// bridge's read buffer, its WebSocket write buffer or one frame from the relay,
// and the local client's own 64 KiB buffer, with room.
constexpr long per_canale_bloccato_kib = 384;
constexpr std::size_t canali_pressione = 16;
// Beyond its planned waits, how long any channel may take to end.
constexpr auto margine_fine = 90s;

struct Opzioni {
    std::optional<Guasto> solo; // every faulted channel gets this fault
    std::size_t canali = 1000;
    unsigned secondi = 30;
    std::uint64_t seme = std::random_device{}() | (std::uint64_t{std::random_device{}()} << 32);
};

[[noreturn]] void interrompi(const std::string& perche);

Guasto guasto_di_nome(std::string_view n) {
    for (std::size_t i = 0; i < nomi.size(); ++i)
        if (nomi[i] == n)
            return static_cast<Guasto>(i);
    interrompi(fmt::format("no fault is called {}", n));
}

// The soak cannot go on: says why and ends the process (the relay ends with
// its standard input).
[[noreturn]] void interrompi(const std::string& perche) {
    fmt::print(stderr, "soak stopped: {}\n", perche);
    std::exit(2);
}

Opzioni leggi_opzioni(int argc, char** argv) {
    Opzioni o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--canali")
            o.canali = std::stoul(v);
        else if (k == "--secondi")
            o.secondi = static_cast<unsigned>(std::stoul(v));
        else if (k == "--seme")
            o.seme = std::stoull(v, nullptr, 0);
        else if (k == "--guasto")
            o.solo = guasto_di_nome(v);
        else
            interrompi("unknown option " + k);
    }
    o.secondi = std::max(o.secondi, 6u);
    return o;
}

// --- What the process holds ---------------------------------------------

std::size_t voci(const char* cartella) {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& v : std::filesystem::directory_iterator(cartella))
        ++n;
    return n;
}

long campo_status(const std::string& nome) {
    std::ifstream f("/proc/self/status");
    std::string riga;
    while (std::getline(f, riga))
        if (riga.rfind(nome + ":", 0) == 0)
            return std::stol(riga.substr(nome.size() + 1));
    interrompi("/proc/self/status: " + nome);
}

long residente_kib() {
    return campo_status("VmRSS");
}

struct Conti {
    std::size_t descrittori, compiti;
    long fili, residente_kib;
};

Conti conta() {
    return {voci("/proc/self/fd"), voci("/proc/self/task"), campo_status("Threads"),
            residente_kib()};
}

// --- The relay process and the console's commands -----------------------

struct Relay {
    explicit Relay(std::uint64_t seme)
        : processo(
              {ORVANE_RELAY_GUASTI, "--credenziale", "segreto", "--seme", std::to_string(seme)}) {
        auto riga = processo.riga(10s);
        if (!riga || riga->rfind("PORTA ", 0) != 0)
            interrompi("the fault-injecting relay did not start");
        server = fmt::format("http://127.0.0.1:{}", std::stoi(riga->substr(6)));
        processo.riga(10s); // its seed, derived from ours
    }
    prova::Processo processo;
    std::string server;
};

Esito<std::string> comando(Runtime& rt, Stato& stato, const std::string& nome,
                           std::string argomenti) {
    auto promessa = std::make_shared<std::promise<Esito<std::string>>>();
    auto risposta = promessa->get_future();
    smista(rt.esecutore(), stato, nome, Argomenti{false, std::move(argomenti)},
           [promessa](Esito<std::string> e) { promessa->set_value(std::move(e)); });
    if (risposta.wait_for(60s) != std::future_status::ready)
        interrompi(nome + " did not answer within 60 s");
    return risposta.get();
}

std::uint16_t accendi(Runtime& rt, Stato& stato, const Relay& relay) {
    auto r = comando(rt, stato, "ponte_avvia",
                     fmt::format(R"({{"server":"{}","credenziale":"segreto","id":"resistenza",)"
                                 R"("portaRemota":9,"portaLocale":0}})",
                                 relay.server));
    if (!r)
        interrompi("ponte_avvia: " + r.errore());
    return static_cast<std::uint16_t>(boost::json::parse(r.valore()).at("porta").as_int64());
}

void spegni(Runtime& rt, Stato& stato) {
    if (auto r = comando(rt, stato, "ponte_ferma", "{}"); !r)
        interrompi("ponte_ferma: " + r.errore());
}

// --- The local clients --------------------------------------------------

enum class Fine { nessuna, eof, errore, scaduto, non_connesso };

struct Risultato {
    Piano piano;
    Fine fine = Fine::nessuna;
    std::string errore;
    std::uint64_t ricevuti = 0;
    std::optional<std::uint64_t> primo_errato;
    std::array<unsigned char, dimensione_verdetto> verdetto{};
    std::uint64_t inviati = 0;
    Orologio::duration durata{};
};

// A one-shot event between the main thread and the clients' thread.
struct Evento {
    explicit Evento(asio::io_context& io) : t(io, Orologio::time_point::max()) {}
    asio::steady_timer t;
    bool accaduto = false;
    void segnala() {
        asio::post(t.get_executor(), [this] {
            accaduto = true;
            t.cancel();
        });
    }
    asio::awaitable<void> aspetta() {
        while (!accaduto)
            co_await t.async_wait(come_tupla);
    }
};

asio::awaitable<void> dormi(Orologio::duration quanto) {
    asio::steady_timer t(co_await asio::this_coro::executor, quanto);
    co_await t.async_wait(come_tupla);
}

asio::awaitable<void> per_sempre() {
    co_await dormi(Orologio::duration::max() / 2);
}

void registra(Risultato& r, const unsigned char* dati, std::size_t n) {
    const auto& p = r.piano;
    const std::size_t nei_dati =
        r.ricevuti < p.byte_giu ? std::min<std::uint64_t>(n, p.byte_giu - r.ricevuti) : 0;
    if (!r.primo_errato) {
        const auto diverso = confronta(seme_giu(p), r.ricevuti, dati, nei_dati);
        if (diverso < nei_dati)
            r.primo_errato = r.ricevuti + diverso;
    }
    for (std::size_t i = nei_dati; i < n; ++i) {
        const auto posizione = r.ricevuti + i - p.byte_giu;
        if (posizione < dimensione_verdetto)
            r.verdetto[posizione] = dati[i];
    }
    r.ricevuti += n;
}

asio::awaitable<void> ricevi(tcp::socket& s, Risultato& r, Evento& leggi_ora) {
    const bool lento = r.piano.guasto == Guasto::lento;
    if (r.piano.guasto == Guasto::fiume)
        co_await leggi_ora.aspetta(); // until then the bridge's writes pile up
    // Left untouched until used, so that the memory samples show the bridge's.
    const std::size_t dimensione = lento ? 4096 : 64 * 1024;
    const auto b = std::make_unique_for_overwrite<unsigned char[]>(dimensione);
    for (;;) {
        if (lento)
            co_await dormi(5ms);
        auto [ec, n] = co_await s.async_read_some(asio::buffer(b.get(), dimensione), come_tupla);
        if (ec == asio::error::eof) {
            r.fine = Fine::eof;
            co_return;
        }
        if (ec) {
            r.fine = Fine::errore;
            r.errore = ec.message();
            co_return;
        }
        registra(r, b.get(), n);
    }
}

asio::awaitable<void> invia(tcp::socket& s, Risultato& r, std::mt19937_64& caso) {
    const auto& p = r.piano;
    if (auto [ec, _] = co_await asio::async_write(s, asio::buffer(&p, sizeof p), come_tupla); ec)
        co_await per_sempre();
    constexpr std::size_t dimensione = 64 * 1024;
    const auto b = std::make_unique_for_overwrite<unsigned char[]>(dimensione);
    while (r.inviati < p.byte_su) {
        const auto n = std::min<std::uint64_t>(p.byte_su - r.inviati, 1 + caso() % dimensione);
        riempi(seme_su(p), r.inviati, b.get(), n);
        auto [ec, scritti] = co_await asio::async_write(s, asio::buffer(b.get(), n), come_tupla);
        r.inviati += scritti;
        if (ec)
            break;
    }
    // Never ends the channel by itself: the local side's end would close it.
    co_await per_sempre();
}

asio::awaitable<void> cliente(std::uint16_t porta, Risultato& r, Orologio::duration limite,
                              Evento& leggi_ora, std::atomic<std::size_t>& finiti) {
    const auto inizio = Orologio::now();
    tcp::socket s(co_await asio::this_coro::executor);
    if (auto [ec] = co_await s.async_connect({asio::ip::address_v4::loopback(), porta}, come_tupla);
        ec) {
        r.fine = Fine::non_connesso;
        r.errore = ec.message();
    } else {
        boost::system::error_code ignorato;
        s.set_option(tcp::no_delay(true), ignorato);
        std::mt19937_64 caso(r.piano.seme);
        auto esito = co_await (ricevi(s, r, leggi_ora) || invia(s, r, caso) || dormi(limite));
        if (esito.index() == 2)
            r.fine = Fine::scaduto;
        s.close(ignorato);
    }
    r.durata = Orologio::now() - inizio;
    ++finiti;
}

// The clients' own run time: one thread, apart from the console's.
struct Clienti {
    Clienti() : leggi_ora(io), filo([this] { io.run(); }) {}
    ~Clienti() {
        io.stop();
        filo.join();
    }
    void avvia(std::uint16_t porta, Risultato& r, Orologio::duration ritardo,
               Orologio::duration limite) {
        asio::co_spawn(
            io,
            [](Clienti& c, std::uint16_t p, Risultato& ris, Orologio::duration rit,
               Orologio::duration lim) -> asio::awaitable<void> {
                co_await dormi(rit);
                co_await cliente(p, ris, lim, c.leggi_ora, c.finiti);
            }(*this, porta, r, ritardo, limite),
            asio::detached);
    }
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> lavoro{io.get_executor()};
    Evento leggi_ora;
    std::atomic<std::size_t> finiti{0};
    std::thread filo;
};

// --- Plans and checks -----------------------------------------------------

constexpr std::uint64_t stallo_massimo_ms =
    std::chrono::milliseconds(ponte::limite_silenzio).count() * 3 / 4;

struct Generatore {
    std::mt19937_64 caso;
    unsigned secondi;
    std::optional<Guasto> solo;

    std::uint64_t tra(std::uint64_t minimo, std::uint64_t massimo) {
        return minimo + caso() % (massimo - minimo + 1);
    }
    std::uint64_t dimensione() { return caso() % 10 == 0 ? 0 : tra(1, 512 * 1024); }
    Guasto guasto() {
        static constexpr std::array guasti{Guasto::caduta, Guasto::reset,  Guasto::chiusura,
                                           Guasto::chiuso, Guasto::stallo, Guasto::sordo,
                                           Guasto::lento,  Guasto::enorme, Guasto::rumore};
        if (caso() % 2 == 0)
            return Guasto::nessuno;
        const auto g = guasti[caso() % guasti.size()];
        return solo.value_or(g);
    }
    Piano piano(std::uint64_t numero, Guasto g) {
        Piano p;
        p.numero = numero;
        p.guasto = g;
        p.seme = caso();
        // Where the relay ends the channel, the client is still sending: the
        // bridge must then end the local connection without losing what it
        // had written to it.
        p.byte_su = sopravvive(g) ? dimensione() : UINT64_MAX;
        p.byte_giu = sopravvive(g) ? dimensione() : tra(1, 512 * 1024);
        p.punto = tra(0, p.byte_giu);
        if (g == Guasto::stallo || g == Guasto::sordo)
            p.attesa_ms = tra(500, secondi * 1000 / 6);
        // A relay stalled for the bridge's silent limit is a dead one: the
        // channel would end, rightly, and the check that every byte arrives
        // would fail. Longer runs keep stalls well within it.
        if (g == Guasto::stallo)
            p.attesa_ms = std::min<std::uint64_t>(p.attesa_ms, stallo_massimo_ms);
        return p;
    }
};

bool esatto(Guasto g) {
    return g == Guasto::caduta || g == Guasto::chiusura || g == Guasto::chiuso ||
           g == Guasto::enorme;
}

std::string descrivi_fine(const Risultato& r) {
    switch (r.fine) {
    case Fine::eof:
        return "end of stream";
    case Fine::errore:
        return "error: " + r.errore;
    case Fine::scaduto:
        return "did not end in time";
    case Fine::non_connesso:
        return "could not connect: " + r.errore;
    default:
        return "still running";
    }
}

// What is wrong with one channel, or nothing.
std::optional<std::string> difetto(const Risultato& r) {
    const auto& p = r.piano;
    if (r.fine != Fine::eof)
        return fmt::format("the local connection {} ({} bytes received, {} sent)", descrivi_fine(r),
                           r.ricevuti, r.inviati);
    if (r.primo_errato)
        return fmt::format("byte {} from the relay differs", *r.primo_errato);
    if (sopravvive(p.guasto)) {
        std::uint64_t conferma = 0;
        std::memcpy(&conferma, r.verdetto.data() + 1, sizeof conferma);
        if (r.ricevuti != p.byte_giu + dimensione_verdetto)
            return fmt::format("received {} bytes of {} (+{} of verdict)", r.ricevuti, p.byte_giu,
                               dimensione_verdetto);
        if (r.verdetto[0] != 'V' || conferma != p.byte_su)
            return fmt::format("the relay found the client's bytes wrong at {} of {}", conferma,
                               p.byte_su);
        return std::nullopt;
    }
    const auto attesi = std::min(p.punto, p.byte_giu);
    if (esatto(p.guasto) && r.ricevuti != attesi)
        return fmt::format("received {} bytes, the relay sent {} before its fault", r.ricevuti,
                           attesi);
    if (r.ricevuti > p.byte_giu)
        return fmt::format("received {} bytes, the relay sent at most {}", r.ricevuti, p.byte_giu);
    return std::nullopt;
}

struct Bilancio {
    std::vector<std::string> difetti;
    void segna(std::string d) {
        fmt::print("DIFETTO: {}\n", d);
        std::fflush(stdout);
        difetti.push_back(std::move(d));
    }
};

void aspetta_clienti(Clienti& c, std::size_t quanti, Orologio::duration limite, long& picco_kib) {
    const auto fine = Orologio::now() + limite;
    while (c.finiti < quanti && Orologio::now() < fine) {
        picco_kib = std::max(picco_kib, residente_kib());
        std::this_thread::sleep_for(100ms);
    }
}

void esamina(const std::string& fase, const std::vector<Risultato>& risultati, Bilancio& b) {
    struct PerGuasto {
        std::size_t canali = 0, buoni = 0;
        std::uint64_t byte = 0;
        Orologio::duration piu_lungo{};
    };
    std::map<std::string_view, PerGuasto> tabella;
    for (const auto& r : risultati) {
        auto& t = tabella[nome(r.piano.guasto)];
        ++t.canali;
        t.byte += r.ricevuti + r.inviati;
        t.piu_lungo = std::max(t.piu_lungo, r.durata);
        if (auto d = difetto(r))
            b.segna(fmt::format("{}: channel {} ({}, {} up, {} down, fault at {}, wait {} ms): {}",
                                fase, r.piano.numero, nome(r.piano.guasto), r.piano.byte_su,
                                r.piano.byte_giu, r.piano.punto, r.piano.attesa_ms, *d));
        else
            ++t.buoni;
    }
    fmt::print("{:<10} {:>8} {:>8} {:>10} {:>12}\n", "fault", "channels", "correct", "MiB",
               "longest s");
    for (auto& [g, t] : tabella)
        fmt::print("{:<10} {:>8} {:>8} {:>10.1f} {:>12.2f}\n", g, t.canali, t.buoni,
                   static_cast<double>(t.byte) / (1 << 20),
                   std::chrono::duration<double>(t.piu_lungo).count());
}

// Runs a batch of channels to their end.
void lotto(const std::string& fase, Clienti& c, std::uint16_t porta,
           std::vector<Risultato>& risultati, Orologio::duration finestra, Bilancio& b) {
    const auto gia_finiti = c.finiti.load();
    std::mt19937_64 caso(risultati.empty() ? 0 : risultati.front().piano.seme);
    long picco = residente_kib();
    const auto inizio = Orologio::now();
    Orologio::duration piu_lunga{};
    for (auto& r : risultati) {
        const Orologio::duration ritardo =
            finestra.count()
                ? std::chrono::milliseconds(
                      caso() %
                      std::chrono::duration_cast<std::chrono::milliseconds>(finestra).count())
                : Orologio::duration{};
        const auto limite = std::chrono::milliseconds(r.piano.attesa_ms) + margine_fine;
        piu_lunga = std::max(piu_lunga, ritardo + limite);
        c.avvia(porta, r, ritardo, limite);
    }
    aspetta_clienti(c, gia_finiti + risultati.size(), piu_lunga + 10s, picco);
    if (c.finiti < gia_finiti + risultati.size())
        b.segna(fmt::format("{}: {} channels' clients never finished", fase,
                            gia_finiti + risultati.size() - c.finiti));
    fmt::print("{}: {} channels in {:.1f} s, resident memory peak {} MiB\n", fase, risultati.size(),
               std::chrono::duration<double>(Orologio::now() - inizio).count(), picco / 1024);
    esamina(fase, risultati, b);
}

// Samples resident memory while `canali` blocked channels hold their buffers.
void campiona(const std::string& fase, long prima_kib, std::chrono::seconds durata, Bilancio& b) {
    constexpr double riempimento = 3.0;
    std::vector<std::pair<double, long>> campioni;
    const auto inizio = Orologio::now();
    while (Orologio::now() - inizio < durata) {
        campioni.emplace_back(std::chrono::duration<double>(Orologio::now() - inizio).count(),
                              residente_kib());
        std::this_thread::sleep_for(250ms);
    }
    // The relay may hold a channel's "ready" for up to 2 s, and the buffers
    // then fill: from then on nothing may grow.
    const auto pieno = std::find_if(campioni.begin(), campioni.end(),
                                    [](const auto& c) { return c.first >= riempimento; });
    long pieni = pieno->second, massimo = 0;
    for (auto it = pieno; it != campioni.end(); ++it)
        massimo = std::max(massimo, it->second);
    const long salita = pieni - prima_kib, crescita = massimo - pieni;
    fmt::print("{}: {} channels; resident before {} KiB, at {:.0f} s {} KiB (+{}), max after {} "
               "KiB (+{} over {:.0f} s), last {} KiB\n",
               fase, canali_pressione, prima_kib, riempimento, pieni, salita, massimo, crescita,
               campioni.back().first - riempimento, campioni.back().second);
    fmt::print("{}: samples (s, KiB):", fase);
    for (std::size_t i = 0; i < campioni.size(); i += 4)
        fmt::print(" {:.1f}:{}", campioni[i].first, campioni[i].second);
    fmt::print("\n");
    if (crescita > tolleranza_crescita_kib)
        b.segna(fmt::format("{}: resident memory grew by {} KiB while blocked (allowed {})", fase,
                            crescita, tolleranza_crescita_kib));
    const long limite = static_cast<long>(canali_pressione) * per_canale_bloccato_kib;
    if (salita > limite)
        b.segna(
            fmt::format("{}: the blocked channels took {} KiB (allowed {})", fase, salita, limite));
}

Conti stabile(const Conti& attesi, Orologio::duration limite) {
    const auto fine = Orologio::now() + limite;
    for (;;) {
        auto c = conta();
        if ((c.descrittori == attesi.descrittori && c.compiti == attesi.compiti &&
             c.fili == attesi.fili) ||
            Orologio::now() > fine)
            return c;
        std::this_thread::sleep_for(100ms);
    }
}

void stampa(const char* quando, const Conti& c) {
    fmt::print("{:<22} descriptors {:>5}, threads {:>3}, tasks {:>3}, resident {:>7} KiB\n", quando,
               c.descrittori, c.fili, c.compiti, c.residente_kib);
}

std::vector<Risultato> piani(Generatore& g, std::size_t quanti, std::uint64_t primo,
                             std::optional<Guasto> tutti) {
    std::vector<Risultato> r(quanti);
    for (std::size_t i = 0; i < quanti; ++i)
        r[i].piano = g.piano(primo + i, tutti ? *tutti : g.guasto());
    return r;
}

int soak(const Opzioni& o) {
    fmt::print("seed {:#x}, {} channels, {} s\n", o.seme, o.canali, o.secondi);
    std::fflush(stdout);
    Generatore gen{std::mt19937_64(o.seme), o.secondi, o.solo};
    Bilancio bilancio;
    Relay relay(gen.caso());
    Runtime rt(2);
    Stato stato(rt.esecutore());
    auto clienti = std::make_unique<Clienti>();

    // One short run first: the run time's resolver thread, OpenSSL and the
    // allocator's arenas come once per process, not once per bridge.
    {
        const auto porta = accendi(rt, stato, relay);
        auto prima = piani(gen, 8, 0, Guasto::nessuno);
        lotto("warm-up", *clienti, porta, prima, 0s, bilancio);
        spegni(rt, stato);
        std::this_thread::sleep_for(500ms);
    }
    ::malloc_trim(0);
    const auto inizio = conta();
    stampa("baseline", inizio);

    const auto porta = accendi(rt, stato, relay);
    std::uint64_t numero = 1000;
    auto principali = piani(gen, o.canali, numero, std::nullopt);
    numero += o.canali;
    lotto("faults", *clienti, porta, principali, std::chrono::seconds(o.secondi / 3), bilancio);

    auto nuovi = piani(gen, std::max<std::size_t>(20, o.canali / 10), numero, Guasto::nessuno);
    numero += nuovi.size();
    lotto("after", *clienti, porta, nuovi, 1s, bilancio);
    stampa("after the faults", conta());

    // Back-pressure: the channels stay blocked until the bridge is stopped.
    const auto durata = std::chrono::seconds(o.secondi / 3 + 3);
    auto sordi = piani(gen, canali_pressione, numero, Guasto::muto);
    numero += sordi.size();
    auto fermi = piani(gen, canali_pressione, numero, Guasto::fiume);
    for (auto* gruppo : {&sordi, &fermi})
        for (auto& r : *gruppo) {
            r.piano.byte_su = r.piano.guasto == Guasto::muto ? UINT64_MAX : 0;
            r.piano.byte_giu = UINT64_MAX;
            r.piano.attesa_ms = 600'000;
        }
    ::malloc_trim(0);
    const auto finiti_prima = clienti->finiti.load();
    long prima = residente_kib();
    for (auto& r : sordi)
        clienti->avvia(porta, r, 0s, 660s);
    campiona("relay not reading", prima, durata, bilancio);
    prima = residente_kib();
    for (auto& r : fermi)
        clienti->avvia(porta, r, 0s, 660s);
    campiona("client not reading", prima, durata, bilancio);

    spegni(rt, stato);
    clienti->leggi_ora.segnala();
    long picco = 0;
    aspetta_clienti(*clienti, finiti_prima + 2 * canali_pressione, 15s, picco);
    for (auto* gruppo : {&sordi, &fermi})
        for (auto& r : *gruppo)
            if (r.fine != Fine::eof && r.fine != Fine::errore)
                bilancio.segna(fmt::format("stop: blocked channel {} ({}): {}", r.piano.numero,
                                           nome(r.piano.guasto), descrivi_fine(r)));

    auto fine = stabile(inizio, 15s);
    ::malloc_trim(0);
    fine.residente_kib = residente_kib();
    stampa("after the stop", fine);
    if (fine.descrittori != inizio.descrittori)
        bilancio.segna(fmt::format("descriptors: {} at the start, {} after the stop",
                                   inizio.descrittori, fine.descrittori));
    if (fine.fili != inizio.fili || fine.compiti != inizio.compiti)
        bilancio.segna(fmt::format("threads/tasks: {}/{} at the start, {}/{} after the stop",
                                   inizio.fili, inizio.compiti, fine.fili, fine.compiti));
    if (fine.residente_kib > inizio.residente_kib + tolleranza_residente_kib)
        bilancio.segna(fmt::format("resident memory: {} KiB at the start, {} KiB after the stop "
                                   "(allowed +{} KiB)",
                                   inizio.residente_kib, fine.residente_kib,
                                   tolleranza_residente_kib));

    if (bilancio.difetti.empty()) {
        fmt::print("soak passed (seed {:#x})\n", o.seme);
        return 0;
    }
    fmt::print("soak FAILED: {} faults (seed {:#x})\n", bilancio.difetti.size(), o.seme);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
    return soak(leggi_opzioni(argc, argv));
}
