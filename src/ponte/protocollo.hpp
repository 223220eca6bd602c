#pragma once
// The relay channel's rules without any I/O: the relay address, the attach
// message, reply recognition and the failure texts of every opening outcome.

#include "comune/esito.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::ponte {

// The service's access keys begin with this text; other credentials are tokens.
inline constexpr std::string_view prefisso_chiave = "orvk_";

std::string url_relay(std::string_view server, std::string_view credenziale);

std::string messaggio_attacco(std::string_view id, std::uint16_t porta_remota);

enum class Risposta { nessuna, pronto, chiuso };
// Looks only for the quoted words; "ready" wins when both are there.
Risposta riconosci(std::string_view testo);

// Where a relay address leads, split for the TCP/TLS connection and the GET.
struct Destinazione {
    bool tls = false;
    std::string host;      // without brackets for IPv6 literals
    std::string porta;     // decimal
    std::string host_http; // the Host header: host as written, with the port if given
    std::string bersaglio; // path and query of the request line
};
Esito<Destinazione> destinazione(std::string_view url);

// How an opening ended when it did not reach "ready".
enum class Guasto {
    connessione, // TCP, TLS, name lookup or the WebSocket handshake failed
    richiesta,   // the attach message could not be sent
    lettura,     // a read error while waiting for the reply
    chiuso,      // the relay closed without answering
    rifiuto,     // the reply said "chiuso"
    proxy,       // the way through the proxy failed; the detail says it all
};
struct Interruzione {
    Guasto guasto;
    std::string dettaglio; // the client's error text, or the refusal text
};
inline Interruzione guasto(Guasto g, std::string dettaglio) {
    return {g, std::move(dettaglio)};
}

// The client error text of a refused handshake names its status, e.g.
// "HTTP error: 401 Unauthorized"; the probe tells the credential apart by it.
bool credenziale_rifiutata(std::string_view testo_errore);
std::string testo_handshake_rifiutato(unsigned stato, std::string_view motivo);

std::string testo_prova(const Interruzione& e, std::string_view id, std::uint16_t porta_remota);
std::string testo_canale(const Interruzione& e);

// The relay did not get to "ready" within the opening's time limit.
std::string testo_prova_scaduta(std::chrono::steady_clock::duration limite);
std::string testo_canale_scaduto(std::chrono::steady_clock::duration limite);

} // namespace orvane::ponte
