#include "ponte/proxy.hpp"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/url/parse.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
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

bool finisce_con(std::string_view t, std::string_view coda) {
    return t.size() >= coda.size() && t.substr(t.size() - coda.size()) == coda;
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

std::optional<std::string> variabile(const LeggiVariabile& leggi, const char* minuscolo,
                                     const char* maiuscolo) {
    for (const char* nome : {minuscolo, maiuscolo}) {
        auto valore = leggi(nome);
        if (valore && !senza_spazi(*valore).empty())
            return valore;
    }
    return std::nullopt;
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
    auto nome = in_minuscolo(host);
    while (nome.ends_with('.'))
        nome.pop_back();
    while (!lista.empty()) {
        const auto virgola = std::min(lista.find(','), lista.size());
        auto voce = senza_spazi(lista.substr(0, virgola));
        lista.remove_prefix(std::min(virgola + 1, lista.size()));
        if (voce == "*")
            return true;
        if (voce.starts_with('[') && voce.ends_with(']'))
            voce = voce.substr(1, voce.size() - 2);
        while (voce.starts_with('.'))
            voce.remove_prefix(1);
        while (voce.ends_with('.'))
            voce.remove_suffix(1);
        if (voce.empty())
            continue;
        const auto cercata = in_minuscolo(voce);
        if (nome == cercata || finisce_con(nome, "." + cercata))
            return true;
    }
    return false;
}

SceltaProxy proxy_da_variabili(const Destinazione& d, const LeggiVariabile& leggi) {
    if (const auto lista = variabile(leggi, "no_proxy", "NO_PROXY");
        lista && escluso_dal_proxy(*lista, d.host))
        return {};
    auto indirizzo = d.tls ? variabile(leggi, "https_proxy", "HTTPS_PROXY")
                           : variabile(leggi, "http_proxy", "HTTP_PROXY");
    if (!indirizzo)
        indirizzo = variabile(leggi, "all_proxy", "ALL_PROXY");
    if (!indirizzo)
        return {};
    SceltaProxy s;
    if (auto p = leggi_proxy(*indirizzo))
        s.proxy.push_back(std::move(*p));
    return s;
}

SceltaProxy proxy_da_elenco(std::string_view elenco, bool tls) {
    SceltaProxy s;
    for (const auto& voce : voci(elenco)) {
        auto indirizzo = std::string_view(voce);
        if (const auto uguale = indirizzo.find('='); uguale != std::string_view::npos) {
            if (in_minuscolo(indirizzo.substr(0, uguale)) != (tls ? "https" : "http"))
                continue;
            indirizzo.remove_prefix(uguale + 1);
        }
        if (auto p = leggi_proxy(indirizzo, "80"))
            s.proxy.push_back(std::move(*p));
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
    namespace base64 = boost::beast::detail::base64;
    const auto chiaro = p.utente + ":" + p.password;
    std::string codificato(base64::encoded_size(chiaro.size()), '\0');
    codificato.resize(base64::encode(codificato.data(), chiaro.data(), chiaro.size()));
    return "Basic " + codificato;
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
    for (const auto& p : s.proxy)
        nomi += (nomi.empty() ? "" : ", ") + nome_proxy(p);
    return fmt::format("non riesco ad arrivare al proxy {}: {}", nomi, ec.message());
}

std::string testo_proxy_risposta(const Proxy& p, std::string_view dettaglio) {
    return fmt::format("il proxy {} non ha dato una risposta valida: {}", nome_proxy(p), dettaglio);
}

std::string testo_proxy_credenziali(const Proxy& p, bool credenziali_date) {
    if (credenziali_date)
        return fmt::format("il proxy {} vuole le credenziali (407) e non ha accettato quelle date: "
                           "controlla utente e password del proxy e riprova.",
                           nome_proxy(p));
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

} // namespace orvane::ponte
