#include "ponte/proxy.hpp"
#include "comune/testo.hpp"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace orvane::ponte {

namespace http = boost::beast::http;

namespace {

char minuscola(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string in_minuscolo(std::string_view t) {
    std::string fuori(t);
    std::ranges::transform(fuori, fuori.begin(), minuscola);
    return fuori;
}

std::string_view senza_spazi(std::string_view s) {
    const auto spazio = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && spazio(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && spazio(s.back()))
        s.remove_suffix(1);
    return s;
}

// 1 to 65535 in decimal digits.
bool porta_valida(std::string_view porta) {
    if (porta.empty() || porta.size() > 5)
        return false;
    unsigned valore = 0;
    for (const char c : porta) {
        if (c < '0' || c > '9')
            return false;
        valore = valore * 10 + static_cast<unsigned>(c - '0');
    }
    return valore >= 1 && valore <= 65535;
}

// A host with brackets where a port is to follow.
std::string host_con_porta(std::string_view host, std::string_view porta) {
    if (host.find(':') != std::string_view::npos)
        return fmt::format("[{}]:{}", host, porta);
    return fmt::format("{}:{}", host, porta);
}

// The first of the variables that is set to something: curl takes a variable
// set to nothing as not set.
std::optional<std::string> variabile(const LeggiVariabile& leggi,
                                     std::initializer_list<const char*> nomi) {
    for (const char* nome : nomi) {
        auto valore = leggi(nome);
        if (valore && !valore->empty())
            return valore;
    }
    return std::nullopt;
}

bool uguali_senza_maiuscole(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, {}, minuscola, minuscola);
}

// How a text may show an address: without what comes before its last '@'
// (after the scheme), where a user and a password would be. A password may
// hold '/', '?' or '#' unescaped, so the search does not stop at them.
std::string senza_credenziali(std::string_view indirizzo) {
    const auto schema = indirizzo.find("://");
    const auto inizio = schema == std::string_view::npos ? 0 : schema + 3;
    const auto chiocciola = indirizzo.rfind('@');
    if (chiocciola == std::string_view::npos || chiocciola < inizio)
        return std::string(indirizzo);
    return std::string(indirizzo.substr(0, inizio)) + std::string(indirizzo.substr(chiocciola + 1));
}

// The length after a no_proxy entry's '/', read as C's atoi reads it (curl
// does): leading white space and a sign, then digits up to the first other
// character, nothing at all being 0. Nothing for a length no network has,
// which then matches no address.
std::optional<unsigned> bit_del_prefisso(std::string_view testo) {
    while (!testo.empty() && std::isspace(static_cast<unsigned char>(testo.front())))
        testo.remove_prefix(1);
    bool negativo = false;
    if (!testo.empty() && (testo.front() == '+' || testo.front() == '-')) {
        negativo = testo.front() == '-';
        testo.remove_prefix(1);
    }
    unsigned valore = 0;
    for (const char c : testo) {
        if (c < '0' || c > '9')
            break;
        valore = valore * 10 + static_cast<unsigned>(c - '0');
        if (valore > 128)
            return std::nullopt;
    }
    if (negativo && valore != 0)
        return std::nullopt;
    return valore;
}

// An IPv4 relay against an entry "address[/bits]": 1 to 31 bits compare that
// many leading bits, no length (or 0, or 32) the whole address.
bool nella_rete_v4(std::uint32_t host, std::string_view voce) {
    const auto barra = voce.find('/');
    const auto rete = boost::urls::parse_ipv4_address(voce.substr(0, barra));
    if (!rete)
        return false;
    const auto bit = barra == std::string_view::npos ? std::optional<unsigned>(0)
                                                     : bit_del_prefisso(voce.substr(barra + 1));
    if (!bit || *bit > 32)
        return false;
    if (*bit == 0 || *bit == 32)
        return host == rete->to_uint();
    const auto maschera = ~std::uint32_t{0} << (32 - *bit);
    return ((host ^ rete->to_uint()) & maschera) == 0;
}

// An IPv6 relay against an entry "address[/bits]": no length (or 0) is the
// whole address.
bool nella_rete_v6(const std::array<unsigned char, 16>& host, std::string_view voce) {
    const auto barra = voce.find('/');
    const auto rete = boost::urls::parse_ipv6_address(voce.substr(0, barra));
    if (!rete)
        return false;
    auto bit = barra == std::string_view::npos ? std::optional<unsigned>(0)
                                               : bit_del_prefisso(voce.substr(barra + 1));
    if (!bit || *bit > 128)
        return false;
    if (*bit == 0)
        bit = 128;
    const auto byte_rete = rete->to_bytes();
    for (unsigned i = 0; i < 16 && *bit > i * 8; ++i) {
        const unsigned bit_qui = std::min(8u, *bit - i * 8);
        const auto maschera = static_cast<unsigned char>(0xff << (8 - bit_qui));
        if (((host[i] ^ byte_rete[i]) & maschera) != 0)
            return false;
    }
    return true;
}

// A host name against an entry: one trailing dot of each and one leading dot
// of the entry do not count; the entry matches that name and every name
// below it, in any case.
bool sotto_il_nome(std::string_view nome, std::string_view voce) {
    if (nome.ends_with('.'))
        nome.remove_suffix(1);
    if (voce.ends_with('.'))
        voce.remove_suffix(1);
    if (voce.starts_with('.'))
        voce.remove_prefix(1);
    if (voce.size() == nome.size())
        return uguali_senza_maiuscole(voce, nome);
    if (voce.size() > nome.size())
        return false;
    const auto coda = nome.size() - voce.size();
    return nome[coda - 1] == '.' && uguali_senza_maiuscole(voce, nome.substr(coda));
}

// "host[:port]" of a PAC entry, port 80 by default: no scheme, no
// credentials, no path.
std::optional<Proxy> indirizzo_pac(std::string_view indirizzo) {
    if (indirizzo.find_first_of("/@") != std::string_view::npos)
        return std::nullopt;
    return leggi_proxy(indirizzo, "80");
}

// RFC 9110's token characters.
bool carattere_token(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The challenges of one Proxy-Authenticate value. Commas separate
// challenges and also the parameters of one: a part that begins with a token
// followed by '=' goes on the current challenge, any other token starts a new
// one. Commas inside quotes separate nothing.
void aggiungi_sfide(std::string_view valore, std::vector<Sfida>& sfide) {
    std::vector<std::string_view> parti;
    bool tra_virgolette = false;
    std::size_t inizio = 0;
    for (std::size_t i = 0; i <= valore.size(); ++i) {
        if (i == valore.size() || (valore[i] == ',' && !tra_virgolette)) {
            parti.push_back(senza_spazi(valore.substr(inizio, i - inizio)));
            inizio = i + 1;
        } else if (valore[i] == '"') {
            tra_virgolette = !tra_virgolette;
        }
    }
    bool sfida_aperta = false; // a challenge of this value takes parameters
    for (const auto parte : parti) {
        const auto fine_token = std::ranges::find_if_not(parte, carattere_token) - parte.begin();
        if (fine_token == 0)
            continue;
        const auto resto = parte.substr(static_cast<std::size_t>(fine_token));
        if (senza_spazi(resto).starts_with('=')) {
            if (!sfida_aperta)
                continue; // a parameter of no scheme
            auto& dati = sfide.back().dati;
            dati += dati.empty() ? "" : ", ";
            dati += parte;
        } else {
            sfide.push_back({in_minuscolo(parte.substr(0, static_cast<std::size_t>(fine_token))),
                             std::string(senza_spazi(resto))});
            sfida_aperta = true;
        }
    }
}

// The entries of a Windows list: separated by ';' or blanks.
std::vector<std::string> voci(std::string_view lista) {
    std::vector<std::string> fuori;
    std::string voce;
    for (const char c : lista) {
        if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!voce.empty())
                fuori.push_back(std::exchange(voce, {}));
        } else {
            voce.push_back(c);
        }
    }
    if (!voce.empty())
        fuori.push_back(voce);
    return fuori;
}

// '*' matches any run of characters, everything else itself.
bool corrisponde(std::string_view modello, std::string_view testo) {
    std::size_t m = 0, t = 0, stella = std::string_view::npos, ripresa = 0;
    while (t < testo.size()) {
        if (m < modello.size() && modello[m] == '*') {
            stella = m++;
            ripresa = t;
        } else if (m < modello.size() && modello[m] == testo[t]) {
            ++m;
            ++t;
        } else if (stella != std::string_view::npos) {
            m = stella + 1;
            t = ++ripresa;
        } else {
            return false;
        }
    }
    while (m < modello.size() && modello[m] == '*')
        ++m;
    return m == modello.size();
}

} // namespace

std::string nome_proxy(const Proxy& p) {
    return host_con_porta(p.host, p.porta);
}

std::optional<Proxy> leggi_proxy(std::string_view indirizzo, std::string_view porta_predefinita) {
    indirizzo = senza_spazi(indirizzo);
    std::string completo(indirizzo);
    const auto fine_schema = indirizzo.find("://");
    if (fine_schema == std::string_view::npos)
        completo = "http://" + completo;
    else if (in_minuscolo(indirizzo.substr(0, fine_schema)) != "http")
        return std::nullopt;
    const auto letto = boost::urls::parse_uri(completo);
    if (!letto || !letto->has_authority() || letto->has_query() || letto->has_fragment())
        return std::nullopt;
    if (const auto percorso = letto->encoded_path(); !percorso.empty() && percorso != "/")
        return std::nullopt;
    Proxy p;
    if (letto->host_type() == boost::urls::host_type::ipv6)
        p.host = letto->host_ipv6_address().to_string();
    else
        p.host = letto->host_address();
    if (p.host.empty())
        return std::nullopt;
    const bool con_porta = letto->has_port() && !letto->port().empty();
    if (con_porta && !porta_valida(letto->port()))
        return std::nullopt;
    p.porta = con_porta ? std::string(letto->port()) : std::string(porta_predefinita);
    if (letto->has_userinfo()) {
        p.utente = letto->user();
        p.password = letto->password();
    }
    return p;
}

bool escluso_dal_proxy(std::string_view lista, std::string_view host) {
    if (host.empty() || lista.empty())
        return false;
    if (lista == "*")
        return true;
    std::optional<std::uint32_t> v4;
    std::optional<std::array<unsigned char, 16>> v6;
    if (const auto a = boost::urls::parse_ipv4_address(host))
        v4 = a->to_uint();
    else if (const auto b = boost::urls::parse_ipv6_address(host))
        v6 = b->to_bytes();
    const auto separatore = [](char c) { return c == ',' || c == ' ' || c == '\t'; };
    while (!lista.empty()) {
        const auto inizio = std::ranges::find_if_not(lista, separatore) - lista.begin();
        lista.remove_prefix(static_cast<std::size_t>(inizio));
        const auto lunghezza = std::ranges::find_if(lista, separatore) - lista.begin();
        const auto voce = lista.substr(0, static_cast<std::size_t>(lunghezza));
        lista.remove_prefix(static_cast<std::size_t>(lunghezza));
        if (voce.empty())
            continue;
        // An address is compared as one, never as the end of a name: "0.1"
        // is not a domain that 127.0.0.1 is below.
        bool dentro = false;
        if (v4)
            dentro = voce.size() < 128 && nella_rete_v4(*v4, voce);
        else if (v6)
            dentro = voce.size() < 128 && nella_rete_v6(*v6, voce);
        else
            dentro = sotto_il_nome(host, voce);
        if (dentro)
            return true;
    }
    return false;
}

SceltaProxy proxy_da_variabili(const Destinazione& d, const LeggiVariabile& leggi) {
    if (const auto lista = variabile(leggi, {"no_proxy", "NO_PROXY"});
        lista && escluso_dal_proxy(*lista, d.host))
        return {};
    // Never HTTP_PROXY: a CGI program finds there the request's "Proxy:"
    // header, which whoever sends the request chooses.
    auto indirizzo =
        d.tls ? variabile(leggi, {"https_proxy", "HTTPS_PROXY"}) : variabile(leggi, {"http_proxy"});
    if (!indirizzo)
        indirizzo = variabile(leggi, {"all_proxy", "ALL_PROXY"});
    if (!indirizzo)
        return {};
    SceltaProxy s;
    if (auto p = leggi_proxy(*indirizzo))
        s.vie.push_back({std::move(*p)});
    else if (const auto scritto = senza_spazi(*indirizzo); !scritto.empty())
        s.ignorati.push_back(senza_credenziali(scritto));
    return s;
}

SceltaProxy proxy_da_pac(std::string_view risposta) {
    SceltaProxy s;
    bool diretta = false;
    while (!risposta.empty()) {
        const auto fine = std::min(risposta.find(';'), risposta.size());
        const auto voce = senza_spazi(risposta.substr(0, fine));
        risposta.remove_prefix(std::min(fine + 1, risposta.size()));
        const auto spazio = std::min(voce.find_first_of(" \t"), voce.size());
        const auto parola = in_minuscolo(voce.substr(0, spazio));
        const auto indirizzo = senza_spazi(voce.substr(spazio));
        if (parola == "direct" && indirizzo.empty()) {
            // Once straight is enough: a second try would fail the same way.
            if (!std::exchange(diretta, true))
                s.vie.push_back({});
            continue;
        }
        const auto p = indirizzo_pac(indirizzo);
        if (!p)
            continue;
        if (parola == "proxy" || parola == "http")
            s.vie.push_back({*p});
        else if (parola == "socks" || parola == "socks4" || parola == "socks5" || parola == "https")
            s.ignorati.push_back(fmt::format("{} {}", voce.substr(0, spazio), indirizzo));
    }
    return s;
}

SceltaProxy proxy_da_elenco(std::string_view elenco, bool tls) {
    SceltaProxy s;
    for (const auto& voce : voci(elenco)) {
        auto indirizzo = std::string_view(voce);
        if (const auto uguale = indirizzo.find('='); uguale != std::string_view::npos) {
            const auto schema = in_minuscolo(indirizzo.substr(0, uguale));
            indirizzo.remove_prefix(uguale + 1);
            // Windows sends every scheme without a proxy of its own to SOCKS.
            if (schema == "socks" && !indirizzo.empty())
                s.ignorati.push_back(
                    fmt::format("{}={}", voce.substr(0, uguale), senza_credenziali(indirizzo)));
            if (schema != (tls ? "https" : "http"))
                continue;
        }
        if (auto p = leggi_proxy(indirizzo, "80"))
            s.vie.push_back({std::move(*p)});
    }
    return s;
}

bool escluso_da_bypass(std::string_view lista, std::string_view host) {
    const auto nome = in_minuscolo(host);
    for (const auto& voce : voci(lista)) {
        const auto modello = in_minuscolo(voce);
        if (modello == "<local>") {
            if (nome.find('.') == std::string::npos && nome.find(':') == std::string::npos)
                return true;
        } else if (corrisponde(modello, nome)) {
            return true;
        }
    }
    return false;
}

http::request<http::empty_body> richiesta_connect(const Destinazione& d,
                                                  std::string_view autorizzazione) {
    const auto bersaglio = host_con_porta(d.host, d.porta);
    http::request<http::empty_body> r{http::verb::connect, bersaglio, 11};
    r.set(http::field::host, bersaglio);
    if (!autorizzazione.empty())
        r.set(http::field::proxy_authorization, autorizzazione);
    return r;
}

std::string autorizzazione_basic(const Proxy& p) {
    return "Basic " + in_base64(p.utente + ":" + p.password);
}

void prepara_lettore(LettoreRisposta& lettore) {
    lettore.header_limit(16 * 1024);
    lettore.body_limit(64 * 1024);
}

RispostaProxy interpreta_risposta(const http::response_header<>& intestazione) {
    RispostaProxy r;
    r.stato = intestazione.result_int();
    r.motivo = std::string(intestazione.reason());
    if (r.motivo.empty())
        r.motivo = std::string(http::obsolete_reason(intestazione.result()));
    const auto [inizio, fine] = intestazione.equal_range(http::field::proxy_authenticate);
    for (auto campo = inizio; campo != fine; ++campo)
        aggiungi_sfide(campo->value(), r.sfide);
    return r;
}

std::optional<RispostaProxy> leggi_risposta_proxy(std::string_view dati) {
    LettoreRisposta lettore;
    prepara_lettore(lettore);
    lettore.eager(false);
    boost::system::error_code ec;
    while (!dati.empty() && !lettore.is_header_done()) {
        const auto usati = lettore.put(boost::asio::buffer(dati.data(), dati.size()), ec);
        if (ec == http::error::need_more)
            return std::nullopt;
        if (ec || usati == 0)
            return std::nullopt;
        dati.remove_prefix(usati);
    }
    if (!lettore.is_header_done())
        return std::nullopt;
    return interpreta_risposta(lettore.get().base());
}

std::string testo_proxy_irraggiungibile(const SceltaProxy& s, const boost::system::error_code& ec) {
    std::string nomi;
    for (const auto& via : s.vie)
        if (via.proxy)
            nomi += (nomi.empty() ? "" : ", ") + nome_proxy(*via.proxy);
    return fmt::format("non riesco ad arrivare al proxy {}: {}", nomi, ec.message());
}

std::string testo_proxy_risposta(const Proxy& p, std::string_view dettaglio) {
    return fmt::format("il proxy {} non ha dato una risposta valida: {}", nome_proxy(p), dettaglio);
}

std::string testo_proxy_credenziali(const Proxy& p, Credenziali quali) {
    switch (quali) {
    case Credenziali::date:
        return fmt::format("il proxy {} vuole le credenziali (407) e non ha accettato quelle date: "
                           "controlla utente e password del proxy e riprova.",
                           nome_proxy(p));
    case Credenziali::sistema:
        // The user typed no password: what can change is the proxy's list of
        // users, or credentials of the proxy's own in the settings.
        return fmt::format("il proxy {} vuole le credenziali (407) e non ha accettato l'accesso "
                           "con l'utente di Windows: chiedi a chi gestisce la rete di abilitare "
                           "questo utente sul proxy, oppure metti utente e password del proxy "
                           "nelle impostazioni di rete e riprova.",
                           nome_proxy(p));
    case Credenziali::nessuna:
        break;
    }
    return fmt::format("il proxy {} vuole le credenziali (407): metti utente e password "
                       "del proxy nelle impostazioni di rete e riprova.",
                       nome_proxy(p));
}

std::string testo_proxy_rifiuto(const Proxy& p, unsigned stato, std::string_view motivo) {
    return fmt::format("il proxy {} non lascia passare il collegamento al server: {} {}",
                       nome_proxy(p), stato, motivo);
}

std::string testo_relay_dietro_proxy(const Proxy& p, unsigned stato, std::string_view motivo) {
    return fmt::format("il server ha risposto {} {} invece di aprire la WebSocket: il proxy {} "
                       "potrebbe bloccare le WebSocket.",
                       stato, motivo, nome_proxy(p));
}

std::string testo_tls_dietro_proxy(const Proxy& p, std::string_view dettaglio) {
    return fmt::format("il certificato del server non supera la verifica ({}): la rete passa dal "
                       "proxy {}, che potrebbe ispezionare il TLS.",
                       dettaglio, nome_proxy(p));
}

std::string con_proxy_ignorati(const SceltaProxy& s, std::string dettaglio) {
    if (s.ignorati.empty())
        return dettaglio;
    return fmt::format("{} (le impostazioni di rete indicano {}, che il ponte non sa usare: ha "
                       "provato senza proxy)",
                       dettaglio, fmt::join(s.ignorati, ", "));
}

} // namespace orvane::ponte
