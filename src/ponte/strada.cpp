// The road to the relay: name lookups that hear cancellation, the TCP
// connection and its socket options, the CONNECT exchange with a proxy and
// its sign-on, and the choice among the route's ways.
#include "ponte/strada.hpp"
#include "ponte/entro.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <tuple>

namespace orvane::ponte {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;
constexpr auto come_tupla = asio::as_tuple(asio::use_awaitable);

namespace {

// A name lookup that hears cancellation. The system's lookup cannot be
// interrupted and runs to its own DNS timeout, and Asio's resolver runs the
// lookups of one io_context one after another on a single thread: a lookup
// left waiting there would hold up every later one of that context, the next
// way's included, even for an address. So each lookup runs on a thread of its
// own, into a record the task looks at; a cancellation returns at once, and
// the thread ends by itself, into a record nobody reads.
struct Risoluzione {
    std::mutex m;
    std::optional<std::tuple<error_code, tcp::resolver::results_type>> esito;
};

asio::awaitable<std::tuple<error_code, tcp::resolver::results_type>>
risolvi(const std::string& host, const std::string& porta) {
    using Esito = std::tuple<error_code, tcp::resolver::results_type>;
    auto r = std::make_shared<Risoluzione>();
    try {
        std::thread([r, host, porta] {
            // A resolver's blocking lookup runs on the calling thread.
            asio::io_context proprio;
            tcp::resolver risolutore(proprio);
            error_code ec;
            // The canonical name: a proxy's Kerberos service name is built on it.
            auto risultati = risolutore.resolve(
                host, porta, tcp::resolver::canonical_name | tcp::resolver::address_configured, ec);
            std::lock_guard lock(r->m);
            r->esito.emplace(ec, std::move(risultati));
        }).detach();
    } catch (const std::system_error&) {
        co_return Esito{boost::system::errc::make_error_code(
                            boost::system::errc::resource_unavailable_try_again),
                        {}};
    }
    asio::steady_timer t(co_await asio::this_coro::executor);
    constexpr std::chrono::microseconds pausa_massima(50000);
    for (std::chrono::microseconds pausa(250);; pausa = std::min(pausa * 2, pausa_massima)) {
        {
            std::lock_guard lock(r->m);
            if (r->esito)
                co_return std::move(*r->esito);
        }
        t.expires_after(pausa);
        if (auto [ec] = co_await t.async_wait(come_tupla); ec)
            co_return Esito{error_code(asio::error::operation_aborted), {}};
    }
}

#ifdef _WIN32
#ifndef TCP_MAXRT
#define TCP_MAXRT 5 // ws2ipdef.h of the Windows SDK; missing from mingw-w64's
#endif
#endif

// A relay that vanished is noticed by its silence (see vita.hpp); these keep
// the kernel from hiding it behind a long queue. Few unsent bytes, so that a
// ping is not written behind megabytes of an upload on a slow link; and a
// bound on how long sent data may stay unacknowledged, so that a host gone
// from the network ends the connection while the console sends to it.
// Windows tunes its send backlog by itself (Asio offers no option for it).
void regola_presa(tcp::socket& socket) {
    using Millisecondi = std::chrono::milliseconds;
    error_code ignorato;
    socket.set_option(tcp::no_delay(true), ignorato);
#ifdef __linux__
    socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>(
                          static_cast<int>(byte_non_inviati)),
                      ignorato);
    socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_USER_TIMEOUT>(
                          static_cast<int>(Millisecondi(limite_silenzio).count())),
                      ignorato);
#elif defined(_WIN32)
    socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_MAXRT>(
                          static_cast<int>(limite_silenzio.count())),
                      ignorato);
#endif
}

// `nome_canonico`, when given, receives the name the system resolved.
asio::awaitable<error_code> connetti(tcp::socket& socket, const std::string& host,
                                     const std::string& porta,
                                     std::string* nome_canonico = nullptr) {
    error_code ignorato;
    socket.close(ignorato);
    auto [ec, indirizzi] = co_await risolvi(host, porta);
    if (ec)
        co_return ec;
    if (nome_canonico && !indirizzi.empty() && !indirizzi.begin()->host_name().empty())
        *nome_canonico = indirizzi.begin()->host_name();
    auto [ec_conn, _] = co_await asio::async_connect(socket, indirizzi, come_tupla);
    // Each frame goes out as one write, so Nagle has nothing to gather; it
    // would only hold a small frame (an iSCSI write's data after its command)
    // until the relay acknowledges the previous one, which a delayed
    // acknowledgement puts off by tens of milliseconds.
    if (!ec_conn)
        regola_presa(socket);
    co_return ec_conn;
}

// A proxy may ask for credentials more than once (Negotiate and NTLM take
// two rounds); one that keeps asking is refusing them.
constexpr int massimo_giri_proxy = 4;

// Before the next CONNECT of an authentication exchange: the 407's body is
// read off the connection the proxy keeps, or a new connection is made when
// it does not keep it. Beast's keep-alive reads Proxy-Connection as
// Connection, which HTTP/1.0 proxies send.
asio::awaitable<error_code> prepara_giro(tcp::socket& s, beast::flat_buffer& buffer,
                                         LettoreRisposta& lettore, const Proxy& p) {
    if (lettore.keep_alive() && !lettore.is_done()) {
        auto [ec, n] = co_await http::async_read(s, buffer, lettore, come_tupla);
        if (!ec && lettore.keep_alive() && buffer.size() == 0)
            co_return error_code{};
    } else if (lettore.keep_alive() && buffer.size() == 0) {
        co_return error_code{};
    }
    co_return co_await connetti(s, p.host, p.porta);
}

SceltaProxy solo(const Proxy& p) {
    SceltaProxy s;
    s.vie.push_back(Via{p});
    return s;
}

std::unique_ptr<Accesso> accesso_per(const SceltaProxy& scelta, const Proxy& p,
                                     const std::string& nome_canonico) {
    if (scelta.accesso)
        return scelta.accesso(p, nome_canonico);
    return std::make_unique<AccessoSistema>(p, nome_canonico);
}

// How an attempt through one way ended: the tunnel or connection is there,
// the next way may be tried (the proxy could not be reached or did not
// answer), or the failure is final (the proxy answered, and refused).
enum class Tentativo { riuscito, prossimo, definitivo };
struct EsitoTentativo {
    Tentativo esito = Tentativo::riuscito;
    std::optional<Interruzione> interruzione;
    error_code ec; // for Tentativo::prossimo
};

EsitoTentativo prossimo(error_code ec, std::optional<Interruzione> i = std::nullopt) {
    return {Tentativo::prossimo, std::move(i), ec};
}
EsitoTentativo definitivo(Interruzione i) {
    return {Tentativo::definitivo, std::move(i), {}};
}

// CONNECT through the proxy `s` is connected to, until it answers 2xx.
// Credentials in the proxy's address go with the first request; when the
// proxy asks with 407, the route's answerer (the system's single sign-on)
// answers if it can.
asio::awaitable<EsitoTentativo> apri_tunnel(tcp::socket& s, const Destinazione& d,
                                            const SceltaProxy& scelta, const Proxy& p,
                                            const std::string& nome_canonico) {
    const auto accesso = accesso_per(scelta, p, nome_canonico);
    auto date = p.utente.empty() ? Credenziali::nessuna : Credenziali::date;
    auto autorizzazione = p.utente.empty() ? std::string() : autorizzazione_basic(p);
    for (int giro = 0; giro < massimo_giri_proxy; ++giro) {
        auto richiesta = richiesta_connect(d, autorizzazione);
        if (auto [ec, n] = co_await http::async_write(s, richiesta, come_tupla); ec)
            co_return prossimo(ec, guasto(Guasto::proxy, testo_proxy_risposta(p, ec.message())));
        beast::flat_buffer buffer;
        LettoreRisposta lettore;
        prepara_lettore(lettore);
        if (auto [ec, n] = co_await http::async_read_header(s, buffer, lettore, come_tupla); ec) {
            auto i = guasto(Guasto::proxy, testo_proxy_risposta(p, ec.message()));
            // A proxy that is not one (or not well) is the end of the road.
            if (ec.category() == http::make_error_code(http::error::bad_version).category())
                co_return definitivo(std::move(i));
            co_return prossimo(ec, std::move(i));
        }
        const auto risposta = interpreta_risposta(lettore.get().base());
        if (risposta.tunnel_aperto()) {
            // Neither TLS nor WebSocket lets the server speak first: bytes
            // after the answer are not the relay's.
            if (buffer.size() != 0)
                co_return definitivo(guasto(
                    Guasto::proxy, testo_proxy_risposta(p, "dati inattesi dopo la risposta")));
            co_return EsitoTentativo{};
        }
        if (risposta.stato != 407)
            co_return definitivo(
                guasto(Guasto::proxy, testo_proxy_rifiuto(p, risposta.stato, risposta.motivo)));
        auto seguito = accesso->risposta(risposta);
        if (!seguito)
            co_return definitivo(guasto(Guasto::proxy, testo_proxy_credenziali(p, date)));
        date = Credenziali::sistema;
        autorizzazione = std::move(*seguito);
        if (auto ec = co_await prepara_giro(s, buffer, lettore, p))
            co_return definitivo(guasto(Guasto::proxy, testo_proxy_irraggiungibile(solo(p), ec)));
    }
    co_return definitivo(guasto(Guasto::proxy, testo_proxy_credenziali(p, date)));
}

// One way: TCP to the relay, or a tunnel through the proxy.
asio::awaitable<EsitoTentativo> tenta(tcp::socket& s, const Destinazione& d,
                                      const SceltaProxy& scelta, const Via& via) {
    if (!via.proxy) {
        if (auto ec = co_await connetti(s, d.host, d.porta))
            co_return prossimo(ec);
        co_return EsitoTentativo{};
    }
    const auto& p = *via.proxy;
    std::string nome_canonico = p.host;
    if (auto ec = co_await connetti(s, p.host, p.porta, &nome_canonico))
        co_return prossimo(ec);
    co_return co_await apri_tunnel(s, d, scelta, p, nome_canonico);
}

// The failure once every way failed to get through: the proxies named when
// there were some, the straight way's own failure otherwise.
Interruzione nessuna_via(const SceltaProxy& scelta, const EsitoTentativo& ultimo,
                         bool ultimo_diretto) {
    if (ultimo_diretto) {
        auto testo = con_proxy_ignorati(scelta, ultimo.ec.message());
        return guasto(Guasto::connessione, std::move(testo));
    }
    if (ultimo.interruzione)
        return *ultimo.interruzione;
    return guasto(Guasto::proxy, testo_proxy_irraggiungibile(scelta, ultimo.ec));
}

} // namespace

asio::awaitable<std::optional<Interruzione>> raggiungi(tcp::socket& s, const Destinazione& d,
                                                       const SceltaProxy& scelta,
                                                       const Tempi& tempi,
                                                       const Proxy*& attraverso) {
    static const Via diretta{};
    const auto vie =
        scelta.vie.empty() ? std::span<const Via>(&diretta, 1) : std::span<const Via>(scelta.vie);
    const auto quota = tempi.apertura / static_cast<int>(vie.size());
    EsitoTentativo ultimo;
    for (const auto& via : vie) {
        if (vie.size() == 1) {
            ultimo = co_await tenta(s, d, scelta, via);
        } else {
            auto gara = co_await entro(tenta(s, d, scelta, via), quota, std::nullopt);
            if (gara.valore)
                ultimo = std::move(*gara.valore);
            else
                ultimo = prossimo(asio::error::timed_out);
        }
        if (ultimo.esito == Tentativo::riuscito) {
            attraverso = via.proxy ? &*via.proxy : nullptr;
            co_return std::nullopt;
        }
        if (ultimo.esito == Tentativo::definitivo)
            co_return std::move(ultimo.interruzione);
    }
    co_return nessuna_via(scelta, ultimo, !vie.back().proxy);
}

} // namespace orvane::ponte
