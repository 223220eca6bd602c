#include "ponte/relay.hpp"
#include "ponte/entro.hpp"
#include "ponte/flusso_relay.hpp"
#include "ponte/protocollo.hpp"
#include "ponte/radici.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/error.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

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
namespace websocket = beast::websocket;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;
constexpr auto come_tupla = asio::as_tuple(asio::use_awaitable);

CanaleRelay::CanaleRelay(std::unique_ptr<Dentro> d) : d_(std::move(d)) {}
CanaleRelay::CanaleRelay(CanaleRelay&&) noexcept = default;
CanaleRelay& CanaleRelay::operator=(CanaleRelay&&) noexcept = default;
CanaleRelay::~CanaleRelay() = default;

namespace {

// The relay sees exactly Host, Connection, Upgrade, Sec-WebSocket-Version and
// Sec-WebSocket-Key: Beast's default User-Agent is taken out again.
template <class Ws>
void configura(Ws& ws) {
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& richiesta) {
        richiesta.erase(beast::http::field::user_agent);
    }));
    websocket::permessage_deflate senza_compressione;
    senza_compressione.client_enable = false;
    ws.set_option(senza_compressione);
    ws.read_message_max(massimo_messaggio_relay);
    // One local read is one frame: never split, masked in one pass.
    ws.auto_fragment(false);
    ws.write_buffer_bytes(64 * 1024);
}

Interruzione guasto(Guasto g, std::string dettaglio) {
    return {g, std::move(dettaglio)};
}

std::string testo_handshake(const error_code& ec, const websocket::response_type& risposta) {
    if (ec != websocket::error::upgrade_declined)
        return ec.message();
    auto motivo = std::string(risposta.reason());
    if (motivo.empty())
        motivo = std::string(beast::http::obsolete_reason(risposta.result()));
    return testo_handshake_rifiutato(risposta.result_int(), motivo);
}

// TLS needs the server name for SNI and for checking the certificate; an IP
// literal is checked against the certificate's addresses and sends no SNI.
error_code prepara_tls(asio::ssl::stream<PresaRelay>& tls, const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    if (ec && !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()))
        return error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_verify_callback(asio::ssl::host_name_verification(host));
    return {};
}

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

// TCP to the relay, or a tunnel through a proxy: the ways of the choice in
// order, each within its share of the opening's time when there are several,
// so that one black-holed proxy does not use up the whole opening.
// `attraverso` is then the proxy the way went through, if any.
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

asio::awaitable<std::optional<Interruzione>> collega(WsPiano& ws, const Destinazione& d,
                                                     const SceltaProxy& scelta, const Tempi& tempi,
                                                     const Proxy*& attraverso) {
    co_return co_await raggiungi(ws.next_layer(), d, scelta, tempi, attraverso);
}

bool certificato_rifiutato(const error_code& ec) {
    return ec.category() == asio::error::get_ssl_category() &&
           ERR_GET_REASON(static_cast<unsigned long>(ec.value())) ==
               SSL_R_CERTIFICATE_VERIFY_FAILED;
}

asio::awaitable<std::optional<Interruzione>> collega(WsTls& ws, const Destinazione& d,
                                                     const SceltaProxy& scelta, const Tempi& tempi,
                                                     const Proxy*& attraverso) {
    if (auto fallito =
            co_await raggiungi(ws.next_layer().next_layer(), d, scelta, tempi, attraverso))
        co_return fallito;
    if (auto ec = prepara_tls(ws.next_layer(), d.host))
        co_return guasto(Guasto::connessione, ec.message());
    auto [ec] =
        co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, come_tupla);
    if (ec && attraverso && certificato_rifiutato(ec))
        co_return guasto(Guasto::proxy, testo_tls_dietro_proxy(*attraverso, ec.message()));
    if (ec)
        co_return guasto(Guasto::connessione, ec.message());
    co_return std::nullopt;
}

// A relay's refusal of the handshake through a proxy: 401 is still the
// credential of the console; any other answer may well be the proxy's own.
Interruzione handshake_fallito(const error_code& ec, const websocket::response_type& risposta,
                               const Proxy* attraverso) {
    if (attraverso && ec == websocket::error::upgrade_declined && risposta.result_int() != 401) {
        auto motivo = std::string(risposta.reason());
        if (motivo.empty())
            motivo = std::string(beast::http::obsolete_reason(risposta.result()));
        return guasto(Guasto::proxy,
                      testo_relay_dietro_proxy(*attraverso, risposta.result_int(), motivo));
    }
    return guasto(Guasto::connessione, testo_handshake(ec, risposta));
}

bool fine_della_connessione(const error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof ||
           ec == asio::ssl::error::stream_truncated;
}

// Everything up to the relay's decision. Empty on "ready". `chiusura_ricevuta`
// tells a close frame of the relay, which the WebSocket layer has answered,
// apart from a connection that just ended.
template <class Ws>
asio::awaitable<std::optional<Interruzione>> attendi_risposta(Ws& ws, bool& chiusura_ricevuta);

template <class Ws>
asio::awaitable<std::optional<Interruzione>>
apri(Ws& ws, const Destinazione& d, const SceltaProxy& scelta, const std::string& messaggio,
     const Tempi& tempi, bool& chiusura_ricevuta) {
    configura(ws);
    const Proxy* attraverso = nullptr;
    if (auto fallito = co_await collega(ws, d, scelta, tempi, attraverso))
        co_return fallito;
    websocket::response_type risposta;
    if (auto [ec] = co_await ws.async_handshake(risposta, d.host_http, d.bersaglio, come_tupla); ec)
        co_return handshake_fallito(ec, risposta, attraverso);
    ws.text(true);
    if (auto [ec, n] = co_await ws.async_write(asio::buffer(messaggio), come_tupla); ec)
        co_return guasto(Guasto::richiesta, ec.message());
    // The relay may take long to reach the customer's PC: the wait is pinged
    // like an open channel, so a middlebox does not end it as idle.
    Sorveglianza sorveglianza(ws.get_executor(), tempi.ping, tempi.silenzio);
    auto esito = co_await (attendi_risposta(ws, chiusura_ricevuta) || pinga(ws, sorveglianza) ||
                           veglia(beast::get_lowest_layer(ws), sorveglianza));
    if (esito.index() == 0)
        co_return std::get<0>(std::move(esito));
    if (esito.index() == 1)
        co_return guasto(Guasto::lettura, std::get<1>(esito).message());
    co_return guasto(Guasto::lettura, error_code(asio::error::timed_out).message());
}

template <class Ws>
asio::awaitable<std::optional<Interruzione>> attendi_risposta(Ws& ws, bool& chiusura_ricevuta) {
    beast::flat_buffer ricevuto(massimo_messaggio_relay);
    for (;;) {
        ricevuto.clear();
        auto [ec, n] = co_await ws.async_read(ricevuto, come_tupla);
        chiusura_ricevuta = ec == websocket::error::closed;
        if (ec)
            co_return guasto(fine_della_connessione(ec) ? Guasto::chiuso : Guasto::lettura,
                             ec.message());
        if (!ws.got_text())
            continue;
        const auto testo = beast::buffers_to_string(ricevuto.data());
        switch (riconosci(testo)) {
        case Risposta::pronto:
            ws.binary(true);
            co_return std::nullopt;
        case Risposta::chiuso:
            co_return guasto(Guasto::rifiuto, testo);
        case Risposta::nessuna:
            break;
        }
    }
}

template <class Ws>
struct Aperto {
    std::unique_ptr<Ws> ws;
    std::optional<Interruzione> interruzione;
    bool chiusura_ricevuta = false;
};

template <class Ws>
asio::awaitable<Aperto<Ws>> apri_flusso(asio::any_io_executor ex, const Destinazione& d,
                                        const SceltaProxy& scelta, const std::string& messaggio,
                                        const Tempi& tempi) {
    Aperto<Ws> a;
    if constexpr (std::is_same_v<Ws, WsTls>)
        a.ws = std::make_unique<Ws>(ex, contesto_tls());
    else
        a.ws = std::make_unique<Ws>(ex);
    a.interruzione = co_await apri(*a.ws, d, scelta, messaggio, tempi, a.chiusura_ricevuta);
    co_return a;
}

// The probe closes with a frame of its own once it waited for the reply,
// unless the relay's close frame was already answered by the WebSocket layer;
// a relay that just ended TCP still gets one (its failure is ignored). A
// failed handshake or attach message is released without a close frame.
template <class Ws>
bool chiude_con_frame(const Aperto<Ws>& a) {
    if (!a.interruzione)
        return true;
    switch (a.interruzione->guasto) {
    case Guasto::connessione:
    case Guasto::richiesta:
    case Guasto::proxy:
        return false;
    case Guasto::chiuso:
        return !a.chiusura_ricevuta;
    default:
        return true;
    }
}

template <class Ws>
asio::awaitable<EsitoVuoto> prova_su(asio::any_io_executor ex, Destinazione d, SceltaProxy scelta,
                                     std::string id, std::uint16_t porta_remota, Tempi tempi) {
    auto a = co_await apri_flusso<Ws>(ex, d, scelta, messaggio_attacco(id, porta_remota), tempi);
    if (chiude_con_frame(a))
        co_await invia_chiusura(*a.ws);
    if (a.interruzione)
        co_return fallimento(testo_prova(*a.interruzione, id, porta_remota));
    co_return riuscito();
}

template <class Ws>
asio::awaitable<Esito<CanaleRelay>> canale_su(asio::any_io_executor ex, Destinazione d,
                                              SceltaProxy scelta, std::string id,
                                              std::uint16_t porta_remota, Tempi tempi) {
    auto a = co_await apri_flusso<Ws>(ex, d, scelta, messaggio_attacco(id, porta_remota), tempi);
    if (a.interruzione)
        co_return fallimento(testo_canale(*a.interruzione));
    auto dentro = std::make_unique<CanaleRelay::Dentro>();
    dentro->ws = std::move(a.ws);
    co_return CanaleRelay(std::move(dentro));
}

} // namespace

asio::awaitable<EsitoVuoto> prova_relay(std::string url, std::string id, std::uint16_t porta_remota,
                                        SceltaProxy proxy, Tempi tempi) {
    auto d = destinazione(url);
    if (!d)
        co_return fallimento(testo_prova({Guasto::connessione, d.errore()}, id, porta_remota));
    // The probe's steps follow one another, so it needs no strand of its own.
    auto ex = co_await asio::this_coro::executor;
    if (d->tls)
        co_return co_await prova_su<WsTls>(ex, d.valore(), std::move(proxy), id, porta_remota,
                                           tempi);
    co_return co_await prova_su<WsPiano>(ex, d.valore(), std::move(proxy), id, porta_remota, tempi);
}

asio::awaitable<Esito<CanaleRelay>> apri_canale(std::string url, std::string id,
                                                std::uint16_t porta_remota, SceltaProxy proxy,
                                                Tempi tempi) {
    auto d = destinazione(url);
    if (!d)
        co_return fallimento(testo_canale({Guasto::connessione, d.errore()}));
    auto ex = co_await asio::this_coro::executor;
    if (d->tls)
        co_return co_await canale_su<WsTls>(ex, std::move(d).valore(), std::move(proxy),
                                            std::move(id), porta_remota, tempi);
    co_return co_await canale_su<WsPiano>(ex, std::move(d).valore(), std::move(proxy),
                                          std::move(id), porta_remota, tempi);
}

} // namespace orvane::ponte
