#include "ponte/relay.hpp"
#include "ponte/flusso_relay.hpp"
#include "ponte/protocollo.hpp"
#include "ponte/radici.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>

#include <openssl/ssl.h>

#include <optional>

namespace orvane::ponte {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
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

asio::awaitable<error_code> connetti(tcp::socket& socket, const Destinazione& d) {
    tcp::resolver risolutore(socket.get_executor());
    auto [ec, indirizzi] = co_await risolutore.async_resolve(d.host, d.porta, come_tupla);
    if (ec)
        co_return ec;
    auto [ec_conn, _] = co_await asio::async_connect(socket, indirizzi, come_tupla);
    // Each frame goes out as one write, so Nagle has nothing to gather; it
    // would only hold a small frame (an iSCSI write's data after its command)
    // until the relay acknowledges the previous one, which a delayed
    // acknowledgement puts off by tens of milliseconds.
    if (!ec_conn) {
        error_code ignorato;
        socket.set_option(tcp::no_delay(true), ignorato);
    }
    co_return ec_conn;
}

asio::awaitable<error_code> collega(WsPiano& ws, const Destinazione& d) {
    co_return co_await connetti(ws.next_layer(), d);
}

asio::awaitable<error_code> collega(WsTls& ws, const Destinazione& d) {
    if (auto ec = co_await connetti(ws.next_layer().next_layer(), d))
        co_return ec;
    if (auto ec = prepara_tls(ws.next_layer(), d.host))
        co_return ec;
    auto [ec] =
        co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, come_tupla);
    co_return ec;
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
asio::awaitable<std::optional<Interruzione>> apri(Ws& ws, const Destinazione& d,
                                                  const std::string& messaggio, const Tempi& tempi,
                                                  bool& chiusura_ricevuta) {
    configura(ws);
    if (auto ec = co_await collega(ws, d))
        co_return guasto(Guasto::connessione, ec.message());
    websocket::response_type risposta;
    if (auto [ec] = co_await ws.async_handshake(risposta, d.host_http, d.bersaglio, come_tupla); ec)
        co_return guasto(Guasto::connessione, testo_handshake(ec, risposta));
    ws.text(true);
    if (auto [ec, n] = co_await ws.async_write(asio::buffer(messaggio), come_tupla); ec)
        co_return guasto(Guasto::richiesta, ec.message());
    // The relay may take long to reach the customer's PC: the wait is pinged
    // like an open channel, so a middlebox does not end it as idle.
    auto esito = co_await (attendi_risposta(ws, chiusura_ricevuta) || pinga(ws, tempi.ping));
    if (esito.index() == 0)
        co_return std::get<0>(std::move(esito));
    co_return guasto(Guasto::lettura, std::get<1>(esito).message());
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
                                        const std::string& messaggio, const Tempi& tempi) {
    Aperto<Ws> a;
    if constexpr (std::is_same_v<Ws, WsTls>)
        a.ws = std::make_unique<Ws>(ex, contesto_tls());
    else
        a.ws = std::make_unique<Ws>(ex);
    a.interruzione = co_await apri(*a.ws, d, messaggio, tempi, a.chiusura_ricevuta);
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
        return false;
    case Guasto::chiuso:
        return !a.chiusura_ricevuta;
    default:
        return true;
    }
}

template <class Ws>
asio::awaitable<EsitoVuoto> prova_su(asio::any_io_executor ex, Destinazione d, std::string id,
                                     std::uint16_t porta_remota, Tempi tempi) {
    auto a = co_await apri_flusso<Ws>(ex, d, messaggio_attacco(id, porta_remota), tempi);
    if (chiude_con_frame(a))
        co_await invia_chiusura(*a.ws);
    if (a.interruzione)
        co_return fallimento(testo_prova(*a.interruzione, id, porta_remota));
    co_return riuscito();
}

template <class Ws>
asio::awaitable<Esito<CanaleRelay>> canale_su(asio::any_io_executor ex, Destinazione d,
                                              std::string id, std::uint16_t porta_remota,
                                              Tempi tempi) {
    auto a = co_await apri_flusso<Ws>(ex, d, messaggio_attacco(id, porta_remota), tempi);
    if (a.interruzione)
        co_return fallimento(testo_canale(*a.interruzione));
    auto dentro = std::make_unique<CanaleRelay::Dentro>();
    dentro->ws = std::move(a.ws);
    co_return CanaleRelay(std::move(dentro));
}

} // namespace

asio::awaitable<EsitoVuoto> prova_relay(std::string url, std::string id, std::uint16_t porta_remota,
                                        Tempi tempi) {
    auto d = destinazione(url);
    if (!d)
        co_return fallimento(testo_prova({Guasto::connessione, d.errore()}, id, porta_remota));
    // The probe's steps follow one another, so it needs no strand of its own.
    auto ex = co_await asio::this_coro::executor;
    if (d->tls)
        co_return co_await prova_su<WsTls>(ex, d.valore(), id, porta_remota, tempi);
    co_return co_await prova_su<WsPiano>(ex, d.valore(), id, porta_remota, tempi);
}

asio::awaitable<Esito<CanaleRelay>> apri_canale(std::string url, std::string id,
                                                std::uint16_t porta_remota, Tempi tempi) {
    auto d = destinazione(url);
    if (!d)
        co_return fallimento(testo_canale({Guasto::connessione, d.errore()}));
    auto ex = co_await asio::this_coro::executor;
    if (d->tls)
        co_return co_await canale_su<WsTls>(ex, std::move(d).valore(), std::move(id), porta_remota,
                                            tempi);
    co_return co_await canale_su<WsPiano>(ex, std::move(d).valore(), std::move(id), porta_remota,
                                          tempi);
}

} // namespace orvane::ponte
