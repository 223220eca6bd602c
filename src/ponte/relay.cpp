/*
 * Opens a WebSocket to the relay over plain TCP or TLS, sends the attach message and waits for the
 * relay's decision; the probe then closes the connection, while a channel keeps it. Both entry
 * points parse the URL, choose WsTls or WsPiano from it and run the same templates: apri_flusso
 * builds the stream, apri connects, shakes hands and sends, attendi_risposta reads the reply. A
 * failure comes back as an Interruzione, an empty optional meaning success, and is worded for the
 * caller only at the end.
 */
#include "ponte/relay.hpp"
#include "ponte/flusso_relay.hpp"
#include "ponte/protocollo.hpp"
#include "ponte/radici.hpp"
#include "ponte/strada.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>
#include <optional>

namespace orvane::ponte {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;
constexpr auto come_tupla = asio::as_tuple(asio::use_awaitable);

// Destroying a unique_ptr<Dentro> needs the complete type, which the class header only declares,
// so even the defaulted members are defined here.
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
    // With client_enable false the handshake offers no compression extension, which keeps
    // Sec-WebSocket-Extensions out of the request.
    websocket::permessage_deflate senza_compressione;
    senza_compressione.client_enable = false;
    ws.set_option(senza_compressione);
    ws.read_message_max(massimo_messaggio_relay);
    // One local read is one frame: never split, masked in one pass.
    ws.auto_fragment(false);
    // A client masks its payload in this buffer before sending: up to 64 KiB takes one pass, a
    // larger frame several.
    ws.write_buffer_bytes(64 * 1024);
}

std::string testo_handshake(const error_code& ec, const websocket::response_type& risposta) {
    // Only a declined upgrade surely has a status worth showing. A 503 without a reason phrase is
    // shown with the standard "Service Unavailable"; other errors keep their own message.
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
    // A valid chain alone would accept a certificate issued for another host; the callback ties it
    // to this one. Both are set on the stream, before its handshake, because the context is shared
    // between connections.
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_verify_callback(asio::ssl::host_name_verification(host));
    return {};
}

// On success `attraverso` points at the proxy inside `scelta`, or is null for the straight way, so
// `scelta` must outlive its use.
asio::awaitable<std::optional<Interruzione>> collega(WsPiano& ws, const Destinazione& d,
                                                     const SceltaProxy& scelta, const Tempi& tempi,
                                                     const Proxy*& attraverso) {
    co_return co_await raggiungi(ws.next_layer(), d, scelta, tempi, attraverso);
}

// An OpenSSL error value packs more than the reason, so the reason is extracted first. The
// category is checked before that because other categories number their errors differently.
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
    // Behind a proxy, a refused certificate may be the proxy's own, so it is reported as a proxy
    // failure. Other TLS errors stay connection failures even there.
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
    // With a proxy, a 403 becomes Guasto::proxy and a 401 Guasto::connessione; without one, both
    // are Guasto::connessione.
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
    // The options come before the handshake because the decorator and the compression setting
    // shape its request.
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
    // The first of the three to finish cancels the others, and the result arrives only once all
    // have ended, so none still uses the stream afterwards. The index follows the order written
    // here: 0 the relay's decision, 1 a failed ping, 2 a silence beyond the limit, reported as a
    // time-out.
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
        // async_read appends to the buffer; without this, a second message would be read joined to
        // the one before.
        ricevuto.clear();
        auto [ec, n] = co_await ws.async_read(ricevuto, come_tupla);
        chiusura_ricevuta = ec == websocket::error::closed;
        if (ec)
            co_return guasto(fine_della_connessione(ec) ? Guasto::chiuso : Guasto::lettura,
                             ec.message());
        // Binary messages, and text that riconosci does not know, are passed over and the wait
        // goes on. Nothing in this loop limits it: the race in apri and the caller's own limit do.
        if (!ws.got_text())
            continue;
        const auto testo = beast::buffers_to_string(ricevuto.data());
        switch (riconosci(testo)) {
        case Risposta::pronto:
            // The attach message went out as text; what is written after "ready" goes out as
            // binary frames.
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
    // Kept on failure too, since the probe may still have to send a close frame on it. Being a
    // pointer, it can pass to the channel without moving the stream itself.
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
    // After the relay's close frame this gives false; after a bare end of TCP, true.
    case Guasto::chiuso:
        return !a.chiusura_ricevuta;
    default:
        return true;
    }
}

// The parameters are taken by value so that this coroutine's frame owns them: apri_flusso and what
// it awaits hold only references to them.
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
    // Unlike the probe, a failed channel sends no close frame: the stream is simply released with
    // `a`.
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
    // An address that cannot be parsed is reported like a failed connection, before any network
    // use.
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
    // The stream is built on the caller's executor, so the caller's strand also serialises the
    // later work on the channel.
    auto ex = co_await asio::this_coro::executor;
    if (d->tls)
        co_return co_await canale_su<WsTls>(ex, std::move(d).valore(), std::move(proxy),
                                            std::move(id), porta_remota, tempi);
    co_return co_await canale_su<WsPiano>(ex, std::move(d).valore(), std::move(proxy),
                                          std::move(id), porta_remota, tempi);
}

} // namespace orvane::ponte
