#pragma once
// The route to the relay through an HTTP proxy, without any I/O: which proxy
// the settings name for a relay address, the CONNECT request, how the proxy's
// answer is read, and the failure texts that name the proxy. Beast's HTTP
// types appear here: include only from the bridge's own sources and tests.

#include "ponte/protocollo.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ponte {

struct Proxy {
    std::string host;   // without brackets for IPv6 literals
    std::string porta;  // decimal
    std::string utente; // decoded; empty: no Basic credentials
    std::string password;
};

// How failure texts show a proxy: host and port, never its credentials.
std::string nome_proxy(const Proxy& p);

// One way to the relay in a proxy list: through a proxy, or straight to the
// relay (a PAC's DIRECT).
struct Via {
    std::optional<Proxy> proxy; // none: straight to the relay
};

class Accesso;
// How one tunnel answers a proxy's 407 beyond the credentials in the proxy's
// address; `nome_canonico` is the proxy's canonical host name where the
// system resolved one, else its host as written.
using CreaAccesso =
    std::function<std::unique_ptr<Accesso>(const Proxy& p, const std::string& nome_canonico)>;

// The ways to try for one relay address, in order; none: straight to the
// relay. Decided once when a bridge starts and used by all of its channels.
struct SceltaProxy {
    std::vector<Via> vie;
    // Proxies the settings name that the bridge cannot use (SOCKS, a proxy
    // reached over TLS), as written there but without a user and password:
    // the relay is then reached without them, and a failure to reach it says
    // so.
    std::vector<std::string> ignorati;
    // Empty: the logged-on user's single sign-on (AccessoSistema). The tests
    // put a scripted exchange here.
    CreaAccesso accesso;
};

// "[http://][user:password@]host[:port]" with percent-escapes in the user
// and the password, as curl reads a proxy variable; the port defaults to
// 1080. Nothing for an address the bridge cannot use (another scheme, a
// path, no host).
std::optional<Proxy> leggi_proxy(std::string_view indirizzo,
                                 std::string_view porta_predefinita = "1080");

// Whether `host` (IPv6 without brackets) is left out by a no_proxy list, as
// curl decides: the list "*" leaves out all; otherwise entries separated by
// commas and blanks. For an IPv4 or IPv6 host an entry is an address with an
// optional "/bits" network, never a text the host ends with; for a name it
// matches that name and every name below it, in any case, one trailing dot
// of either and one leading dot of the entry ignored.
bool escluso_dal_proxy(std::string_view lista, std::string_view host);

// The value of an environment variable; nothing when it is not set.
using LeggiVariabile = std::function<std::optional<std::string>(const char* nome)>;

// What curl would do for the relay's https:// (wss://) or http:// (ws://)
// address: https_proxy then HTTPS_PROXY, or http_proxy alone; then all_proxy,
// ALL_PROXY; unless no_proxy (then NO_PROXY) leaves the relay's host out. A
// variable set to nothing is not set. An address the bridge cannot use is
// among the ignored ones.
SceltaProxy proxy_da_variabili(const Destinazione& d, const LeggiVariabile& leggi);

// A PAC's answer, as FindProxyForURL returns it: entries separated by ';',
// "PROXY host:port" or "HTTP host:port" (port 80 by default) and "DIRECT"
// kept in order (one DIRECT), "SOCKS…" and "HTTPS …" entries among the
// ignored ones, anything else passed over.
SceltaProxy proxy_da_pac(std::string_view risposta);

// Windows' proxy list, as the Internet settings and WinHTTP give it: entries
// separated by ';' or blanks, each "host[:port]" (port 80 by default) for
// every scheme or "scheme=host[:port]" for one; the entries for https (wss://)
// or http (ws://) and those for every scheme, in order, and "socks=" entries
// among the ignored ones.
SceltaProxy proxy_da_elenco(std::string_view elenco, bool tls);

// Whether Windows' bypass list leaves `host` out: entries separated by ';'
// or blanks, '*' matching any run of characters, "<local>" matching names
// without a dot.
bool escluso_da_bypass(std::string_view lista, std::string_view host);

// The system's choice for the relay address: the environment on Linux, the
// current user's Internet settings through WinHTTP on Windows. On Windows it
// may wait on the network (automatic detection, a PAC download): it runs on
// a thread of its own (scopri_proxy), never on the run time's.
SceltaProxy scegli_proxy(std::string_view url_relay);
// What applies when the full choice does not come in time: the settings
// that need no network (on Windows the manual proxy and its bypass list,
// as the engine falls back to them). Quick.
SceltaProxy scelta_senza_rete(std::string_view url_relay);

// "CONNECT host:port HTTP/1.1" with the same Host header, and
// Proxy-Authorization when `autorizzazione` is not empty.
boost::beast::http::request<boost::beast::http::empty_body>
richiesta_connect(const Destinazione& d, std::string_view autorizzazione);

// "Basic " and the base64 of "user:password".
std::string autorizzazione_basic(const Proxy& p);

// The proxy's answer is read with this parser, header first; the body of an
// answer other than 2xx is read only to reuse the connection.
using LettoreRisposta = boost::beast::http::response_parser<boost::beast::http::string_body>;
void prepara_lettore(LettoreRisposta& lettore);

// A challenge of Proxy-Authenticate: the scheme in lower case and what
// follows it (a token for Negotiate and NTLM, parameters for Basic).
struct Sfida {
    std::string schema;
    std::string dati;
};

struct RispostaProxy {
    unsigned stato = 0;
    std::string motivo;
    std::vector<Sfida> sfide;
    bool tunnel_aperto() const { return stato >= 200 && stato < 300; }
};
RispostaProxy interpreta_risposta(const boost::beast::http::response_header<>& intestazione);
// The same reading of an answer header that arrives whole in `dati`; nothing
// when it is not a complete, valid header.
std::optional<RispostaProxy> leggi_risposta_proxy(std::string_view dati);

// The answers of one tunnel to a proxy's 407s.
class Accesso {
public:
    virtual ~Accesso() = default;
    // The next Proxy-Authorization value for a 407 answer; nothing when
    // there is none (no scheme it speaks, or its exchange has failed).
    virtual std::optional<std::string> risposta(const RispostaProxy& r) = 0;
};

// The logged-on user's single sign-on towards a proxy that asks for it with
// Negotiate or NTLM, as the web engine answers it: one exchange per tunnel.
// Only Windows has one; elsewhere it never answers.
class AccessoSistema final : public Accesso {
public:
    AccessoSistema(const Proxy& p, const std::string& nome_canonico);
    ~AccessoSistema() override;
    AccessoSistema(const AccessoSistema&) = delete;
    AccessoSistema& operator=(const AccessoSistema&) = delete;
    std::optional<std::string> risposta(const RispostaProxy& r) override;

    struct Stato;

private:
    std::unique_ptr<Stato> s_;
};

// The failure texts; each names the proxy (or the proxies tried).
std::string testo_proxy_irraggiungibile(const SceltaProxy& s, const boost::system::error_code& ec);
std::string testo_proxy_risposta(const Proxy& p, std::string_view dettaglio);
// Which credentials the proxy refused with its 407: none were given, the
// ones in its address, or the logged-on user's single sign-on.
enum class Credenziali { nessuna, date, sistema };
std::string testo_proxy_credenziali(const Proxy& p, Credenziali quali);
std::string testo_proxy_rifiuto(const Proxy& p, unsigned stato, std::string_view motivo);
std::string testo_relay_dietro_proxy(const Proxy& p, unsigned stato, std::string_view motivo);
std::string testo_tls_dietro_proxy(const Proxy& p, std::string_view dettaglio);
// A failure on the straight way to the relay, naming the proxies of the
// settings that were left out (SceltaProxy::ignorati), if any.
std::string con_proxy_ignorati(const SceltaProxy& s, std::string dettaglio);

} // namespace orvane::ponte
