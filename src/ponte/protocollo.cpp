#include "ponte/protocollo.hpp"
#include "comune/testo.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace orvane::ponte {

namespace {

bool inizia_con(std::string_view testo, std::string_view prefisso) {
    return testo.substr(0, prefisso.size()) == prefisso;
}

// Characters that RFC 3986 allows, unencoded, in a path or query ('%' only
// as the start of an escape).
bool ammesso_nel_bersaglio(unsigned char c) {
    if (std::isalnum(c))
        return true;
    return std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

// Whether a percent escape ("%" and two hex digits) starts at `i`.
bool escape_a(std::string_view t, std::size_t i) {
    return t[i] == '%' && i + 2 < t.size() && std::isxdigit(static_cast<unsigned char>(t[i + 1])) &&
           std::isxdigit(static_cast<unsigned char>(t[i + 2]));
}

// The credential travels as given, but a byte that may not stand in a request
// line (a blank, a control character, '#', non-ASCII) would split or end the
// request, or smuggle header lines into it: such bytes are percent-encoded, and
// so is a '%' that starts no escape, which a relay's URL reader would refuse.
// An address without a path ("host?query") still asks for "/".
std::string bersaglio_sicuro(std::string_view grezzo) {
    std::string fuori = grezzo.starts_with('/') ? "" : "/";
    for (std::size_t i = 0; i < grezzo.size(); ++i) {
        const auto c = static_cast<unsigned char>(grezzo[i]);
        if (ammesso_nel_bersaglio(c) || escape_a(grezzo, i))
            fuori.push_back(static_cast<char>(c));
        else
            fuori += fmt::format("%{:02X}", c);
    }
    return fuori;
}

} // namespace

std::string url_relay(std::string_view server, std::string_view credenziale) {
    while (!server.empty() && server.back() == '/')
        server.remove_suffix(1);
    std::string base;
    if (inizia_con(server, "https://"))
        base = std::string("wss://").append(server.substr(8));
    else if (inizia_con(server, "http://"))
        base = std::string("ws://").append(server.substr(7));
    else
        base = std::string("wss://").append(server);
    const bool chiave = credenziale.size() >= 5 && inizia_con(credenziale, prefisso_chiave);
    return fmt::format("{}/ws/bridge?{}={}", base, chiave ? "key" : "token", credenziale);
}

std::string messaggio_attacco(std::string_view id, std::uint16_t porta_remota) {
    return fmt::format(R"({{"t":"attach","id":{},"porta":{},"host":"127.0.0.1"}})",
                       boost::json::serialize(boost::json::string(id)), porta_remota);
}

Risposta riconosci(std::string_view testo) {
    if (testo.find("\"ready\"") != std::string_view::npos)
        return Risposta::pronto;
    if (testo.find("\"chiuso\"") != std::string_view::npos)
        return Risposta::chiuso;
    return Risposta::nessuna;
}

Esito<Destinazione> destinazione(std::string_view url) {
    Destinazione d;
    if (inizia_con(url, "wss://")) {
        d.tls = true;
        url.remove_prefix(6);
    } else if (inizia_con(url, "ws://")) {
        url.remove_prefix(5);
    } else {
        return fallimento("indirizzo del relay senza ws:// o wss://");
    }
    const auto fine_autorita = std::min(url.find('/'), url.find('?'));
    const auto autorita = url.substr(0, fine_autorita);
    const auto letta = boost::urls::parse_authority(autorita);
    if (!letta)
        return fallimento(letta.error().message());
    if (letta->host_type() == boost::urls::host_type::ipv6)
        d.host = letta->host_ipv6_address().to_string();
    else
        d.host = letta->host_address();
    if (d.host.empty())
        return fallimento("indirizzo del relay senza nome dell'host");
    d.porta = letta->port().empty() ? (d.tls ? "443" : "80") : std::string(letta->port());
    d.host_http = std::string(letta->encoded_host_and_port());
    d.bersaglio = bersaglio_sicuro(
        fine_autorita == std::string_view::npos ? std::string_view{} : url.substr(fine_autorita));
    return d;
}

bool credenziale_rifiutata(std::string_view testo_errore) {
    if (testo_errore.find("401") != std::string_view::npos)
        return true;
    std::string minuscolo(testo_errore);
    std::ranges::transform(minuscolo, minuscolo.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return minuscolo.find("unauthorized") != std::string::npos;
}

std::string testo_handshake_rifiutato(unsigned stato, std::string_view motivo) {
    return fmt::format("HTTP error: {} {}", stato, motivo);
}

std::string testo_prova(const Interruzione& e, std::string_view id, std::uint16_t porta_remota) {
    switch (e.guasto) {
    case Guasto::connessione:
        if (credenziale_rifiutata(e.dettaglio))
            return "il server ha rifiutato la credenziale della console: ricarica la pagina "
                   "(Ctrl+F5) e riprova a condividere il disco.";
        return fmt::format("non riesco ad arrivare al server: {}", e.dettaglio);
    case Guasto::richiesta:
        return fmt::format("il server non ha accettato la richiesta: {}", e.dettaglio);
    case Guasto::lettura:
        return fmt::format("il collegamento e' caduto: {}", e.dettaglio);
    case Guasto::chiuso:
        return "il server ha chiuso senza rispondere";
    case Guasto::rifiuto:
        return fmt::format("il PC {} non risponde sulla porta {}: il disco non e' piu' condiviso, "
                           "oppure il PC si e' scollegato. Riprova a premere Condividi. ({})",
                           id, porta_remota, spuntata(e.dettaglio));
    case Guasto::proxy:
        return e.dettaglio;
    }
    return e.dettaglio;
}

std::string testo_canale(const Interruzione& e) {
    switch (e.guasto) {
    case Guasto::connessione:
    case Guasto::proxy:
        return fmt::format("non riesco ad aprire il canale sul relay: {}", e.dettaglio);
    case Guasto::richiesta:
        return fmt::format("il relay non ha accettato la richiesta: {}", e.dettaglio);
    case Guasto::lettura:
        return fmt::format("canale caduto: {}", e.dettaglio);
    case Guasto::chiuso:
        return "il relay ha chiuso senza rispondere";
    case Guasto::rifiuto:
        return fmt::format("il PC del cliente ha rifiutato: {}", e.dettaglio);
    }
    return e.dettaglio;
}

namespace {
long long secondi(std::chrono::steady_clock::duration d) {
    return std::chrono::ceil<std::chrono::seconds>(d).count();
}
} // namespace

std::string testo_prova_scaduta(std::chrono::steady_clock::duration limite) {
    return fmt::format("il server non ha risposto entro {} secondi: riprova a premere Condividi.",
                       secondi(limite));
}

std::string testo_canale_scaduto(std::chrono::steady_clock::duration limite) {
    return fmt::format("il relay non ha risposto entro {} secondi", secondi(limite));
}

} // namespace orvane::ponte
