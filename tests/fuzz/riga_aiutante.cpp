// The console's reader of the helper's lines on the command port, which any
// local program can connect to. The input is what that program writes; it is
// fed through a real socket pair twice: at once, and in pieces that the reader
// takes in one by one. Oracle: both feeds give the lines of a reference reading
// of the same bytes: lines end at a line feed, trimmed; a line over the cap
// (1 MiB with its line feed) or one that is not UTF-8 ends the reading with
// its failure; the end of the stream gives what came before it as a last line.
#include "attacca/riga.hpp"
#include "fuzz/comune.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;
using orvane::attacca::riga_massima;

namespace {

enum class Fine { riga, troppo_lunga, non_utf8, altro };

constexpr std::size_t righe_confrontate = 4096;

struct Letta {
    Fine fine;
    std::string testo;
    bool operator==(const Letta&) const = default;
};

std::string_view spuntata(std::string_view s) {
    while (!s.empty() && std::string_view(" \t\n\v\f\r").find(s.front()) != std::string_view::npos)
        s.remove_prefix(1);
    while (!s.empty() && std::string_view(" \t\n\v\f\r").find(s.back()) != std::string_view::npos)
        s.remove_suffix(1);
    return s;
}

// The reference: the lines of `flusso`, up to and including the last one
// (the text before the end of the stream) or the first failure.
std::vector<Letta> attese(std::string_view flusso) {
    std::vector<Letta> righe;
    for (;;) {
        const auto a_capo = flusso.find('\n');
        const auto lunghezza = a_capo == std::string_view::npos ? flusso.size() : a_capo + 1;
        if (lunghezza > riga_massima ||
            (a_capo == std::string_view::npos && flusso.size() == riga_massima)) {
            righe.push_back({Fine::troppo_lunga, {}});
            return righe;
        }
        const auto riga = flusso.substr(0, lunghezza);
        flusso.remove_prefix(lunghezza);
        if (!orvane::fuzz::utf8_secondo_tabella(riga)) {
            righe.push_back({Fine::non_utf8, {}});
            return righe;
        }
        righe.push_back({Fine::riga, std::string(spuntata(riga))});
        if (a_capo == std::string_view::npos)
            return righe;
    }
}

Letta classifica(const orvane::attacca::Riga& r) {
    if (!r.ec)
        return {Fine::riga, r.testo};
    if (r.ec == asio::error::not_found)
        return {Fine::troppo_lunga, {}};
    if (r.ec == boost::system::errc::illegal_byte_sequence)
        return {Fine::non_utf8, {}};
    return {Fine::altro, r.ec.message()};
}

asio::awaitable<void> lettore(tcp::socket& presa, std::size_t quante, std::vector<Letta>& lette,
                              bool& finito) {
    orvane::attacca::Ingresso letti;
    while (lette.size() < quante) {
        lette.push_back(classifica(co_await orvane::attacca::leggi_riga(presa, letti)));
        if (lette.back().fine != Fine::riga)
            break;
    }
    finito = true;
    boost::system::error_code ignorato;
    presa.close(ignorato);
}

// Each piece is written only once the reader has taken in the previous one.
asio::awaitable<void> scrittore(tcp::socket& presa, int lato_lettore, std::string_view flusso,
                                std::vector<std::size_t> pezzi, const bool& finito) {
    auto ex = co_await asio::this_coro::executor;
    for (const auto pezzo : pezzi) {
        auto [ec, n] = co_await asio::async_write(presa, asio::buffer(flusso.substr(0, pezzo)),
                                                  asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return;
        flusso.remove_prefix(pezzo);
        for (int in_attesa = 1; in_attesa > 0 && !finito;) {
            if (::ioctl(lato_lettore, FIONREAD, &in_attesa) != 0)
                break;
            co_await asio::post(ex, asio::use_awaitable);
        }
    }
    boost::system::error_code ignorato;
    presa.shutdown(tcp::socket::shutdown_send, ignorato);
}

std::vector<Letta> leggi_a_pezzi(std::string_view flusso, std::vector<std::size_t> pezzi,
                                 std::size_t quante) {
    int coppia[2];
    VERIFICA(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, coppia) == 0);
    asio::io_context ioc;
    tcp::socket lettura(ioc, tcp::v4(), coppia[0]), scrittura(ioc, tcp::v4(), coppia[1]);
    std::vector<Letta> lette;
    bool finito = false;
    asio::co_spawn(ioc, lettore(lettura, quante, lette, finito), asio::detached);
    asio::co_spawn(ioc, scrittore(scrittura, coppia[0], flusso, std::move(pezzi), finito),
                   asio::detached);
    ioc.run();
    return lette;
}

// 0xFF k f stands for k × 8 KiB bytes f (k > 0), 0xFF 0 for 0xFF itself: a
// short input can make lines past the cap.
std::string espandi(std::string_view ingresso) {
    std::string flusso;
    for (std::size_t i = 0; i < ingresso.size() && flusso.size() <= riga_massima + 65536; ++i) {
        const auto c = static_cast<unsigned char>(ingresso[i]);
        if (c != 0xff || i + 1 >= ingresso.size()) {
            flusso += ingresso[i];
        } else if (ingresso[i + 1] == 0) {
            flusso += '\xff';
            ++i;
        } else if (i + 2 < ingresso.size()) {
            flusso.append(static_cast<unsigned char>(ingresso[i + 1]) * std::size_t{8192},
                          ingresso[i + 2]);
            i += 2;
        } else {
            ++i;
        }
    }
    return flusso;
}

std::vector<std::size_t> pezzi_di(std::size_t totale, std::uint32_t seme) {
    std::vector<std::size_t> pezzi;
    // Past 256 pieces the rest goes at once: a few MiB in single bytes would
    // make one run take minutes.
    while (totale > 0 && pezzi.size() < 256) {
        seme = seme * 1664525u + 1013904223u;
        const std::size_t massimo[] = {1, 7, 100, 4096, 70000};
        const auto pezzo = std::min(totale, 1 + (seme >> 8) % massimo[(seme >> 4) % 5]);
        pezzi.push_back(pezzo);
        totale -= pezzo;
    }
    if (totale > 0)
        pezzi.push_back(totale);
    return pezzi;
}

} // namespace

// First byte: the seed of the pieces' sizes. The rest: the stream, expanded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    if (n == 0)
        return 0;
    const std::string flusso = espandi({reinterpret_cast<const char*>(dati) + 1, n - 1});
    auto riferimento = attese(flusso);
    // Past the end of the stream every read gives an empty line.
    if (riferimento.back().fine == Fine::riga)
        riferimento.push_back({Fine::riga, {}});
    // A megabyte of line feeds is a million reads: the first lines say as much
    // about the framing, and the run stays within the fuzzer's time limit.
    if (riferimento.size() > righe_confrontate)
        riferimento.resize(righe_confrontate);
    const auto quante = riferimento.size();
    auto a_colpo = leggi_a_pezzi(flusso, {flusso.size()}, quante);
    auto a_pezzi = leggi_a_pezzi(flusso, pezzi_di(flusso.size(), dati[0]), quante);
    for (const auto& letta : a_colpo)
        if (letta.fine == Fine::riga)
            VERIFICA(letta.testo.size() < riga_massima &&
                     orvane::fuzz::utf8_secondo_tabella(letta.testo));
    VERIFICA(a_colpo == a_pezzi);
    VERIFICA(a_colpo == riferimento);
    return 0;
}
