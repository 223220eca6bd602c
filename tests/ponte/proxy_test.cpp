// The proxy route without sockets: proxy addresses and no_proxy as curl reads
// them, the choice from the environment, a PAC's answer and Windows' lists,
// the CONNECT request, the reading of the proxy's answer and the failure
// texts.
#include "ponte/proxy.hpp"

#include <boost/beast/http/write.hpp>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace orvane::ponte {
namespace {

TEST(ProxyIndirizzo, LeggeHostPortaECredenzialiDecodificate) {
    struct Caso {
        std::string indirizzo;
        std::optional<Proxy> atteso;
    };
    const Caso casi[] = {
        {"http://proxy.example:3128", Proxy{"proxy.example", "3128", "", ""}},
        {"proxy.example:3128", Proxy{"proxy.example", "3128", "", ""}},
        {" HTTP://proxy.example:8080/ ", Proxy{"proxy.example", "8080", "", ""}},
        {"http://proxy.example", Proxy{"proxy.example", "1080", "", ""}},
        {"http://u%40d:p%3Aw%20x@10.0.0.1:3128", Proxy{"10.0.0.1", "3128", "u@d", "p:w x"}},
        {"http://utente@proxy:3128", Proxy{"proxy", "3128", "utente", ""}},
        {"http://[::1]:3128", Proxy{"::1", "3128", "", ""}},
        // What the bridge cannot use is not a proxy: the relay is then
        // reached directly.
        {"socks5://proxy:1080", std::nullopt},
        {"https://proxy:443", std::nullopt},
        {"http://proxy:3128/percorso", std::nullopt},
        {"http://:3128", std::nullopt},
        {"http://proxy:99999", std::nullopt},
        {"http://proxy:0", std::nullopt},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.indirizzo);
        const auto p = leggi_proxy(c.indirizzo);
        ASSERT_EQ(p.has_value(), c.atteso.has_value());
        if (!p)
            continue;
        EXPECT_EQ(p->host, c.atteso->host);
        EXPECT_EQ(p->porta, c.atteso->porta);
        EXPECT_EQ(p->utente, c.atteso->utente);
        EXPECT_EQ(p->password, c.atteso->password);
    }
    // Texts show where the proxy is, never its credentials.
    EXPECT_EQ(nome_proxy(*leggi_proxy("http://u:segreta@[::1]:3128")), "[::1]:3128");
}

// The ways of a choice as texts: "host:port" for a proxy, "DIRECT" for the
// straight one.
std::vector<std::string> nomi_vie(const SceltaProxy& s) {
    std::vector<std::string> nomi;
    for (const auto& via : s.vie)
        nomi.push_back(via.proxy ? nome_proxy(*via.proxy) : "DIRECT");
    return nomi;
}

using Testi = std::vector<std::string>;

TEST(ProxyEsclusioni, NoProxyComeLoLeggeCurl) {
    struct Caso {
        std::string lista;
        std::string host;
        bool escluso;
    };
    const Caso casi[] = {
        // "*" alone leaves out everything; in a list it is a name like any
        // other, which no host has.
        {"*", "relay.example.com", true},
        {"*", "10.0.0.1", true},
        {"a.org,*", "relay.example.com", false},
        {" *", "relay.example.com", false},
        {"*.example.com", "relay.example.com", false},
        // Names: that name and every name below it, in any case, with one
        // trailing dot of either and one leading dot of the entry ignored.
        {"example.com", "example.com", true},
        {"example.com", "relay.example.com", true},
        {"example.com", "badexample.com", false},
        {"example.com", "nonexample.com", false},
        {"relay.example.com", "example.com", false},
        {".example.com", "relay.example.com", true},
        {".example.com", "example.com", true},
        {"..example.com", "relay.example.com", false},
        {"example.com.", "relay.example.com", true},
        {"example.com", "relay.example.com.", true},
        {"a.org, EXAMPLE.com ", "relay.example.COM", true},
        {"example.com:443", "example.com", false},
        {"localhost", "127.0.0.1", false},
        // Separators: commas, blanks and tabs, in any number and mix.
        {"a.org example.com", "relay.example.com", true},
        {"a.org\texample.com", "relay.example.com", true},
        {" ,a.org ,\t, example.com,,", "relay.example.com", true},
        {"", "relay.example.com", false},
        {",,", "relay.example.com", false},
        {" \t ", "relay.example.com", false},
        // IPv4 relays: the address, or a network of 1 to 31 bits; never the
        // end of the text.
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.10", false},
        {"0.1", "127.0.0.1", false},
        {"0.0.1", "127.0.0.1", false},
        {"127.0.0.1,", "127.0.0.1", true},
        {",,127.0.0.1", "127.0.0.1", true},
        {"127.0.0.0/8", "127.0.0.1", true},
        {"127.0.0.0/8", "128.0.0.1", false},
        {"10.0.0.0/8 192.168.0.0/16", "192.168.3.4", true},
        {"172.16.0.0/12", "172.31.255.1", true},
        {"172.16.0.0/12", "172.32.0.1", false},
        {"10.0.0.1/32", "10.0.0.1", true},
        {"10.0.0.1/0", "10.0.0.1", true},  // 0 bits: the address itself
        {"10.0.0.0/0", "10.0.0.1", false}, // ...not every address
        {"10.0.0.0/33", "10.0.0.1", false},
        {"10.0.0.0/-8", "10.0.0.1", false},
        {"10.0.0.0/abc", "10.0.0.0", true}, // no digits: no length
        {"10.0.0.0/8x", "10.9.9.9", true},  // the digits up to the first other
        {"10.0.0.0/8/16", "10.9.9.9", true},
        {"localhost", "127.0.0.1", false},
        {"127.0.0.1", "localhost", false},
        // IPv6 relays (the host is without brackets): the address in any
        // spelling, or a prefix.
        {"::1", "::1", true},
        {"0:0:0:0:0:0:0:1", "::1", true},
        {"::1", "::2", false},
        {"[::1]", "::1", false}, // curl does not take brackets off an entry
        {"fd00::/8", "fd12::1", true},
        {"fd00::/8", "fe12::1", false},
        {"fc00::/7", "fd12::1", true},
        {"fc00::/7", "fe12::1", false},
        {"2001:db8::/33", "2001:db8:7fff::1", true},
        {"2001:db8::/33", "2001:db8:8000::1", false},
        {"2001:db8::1/128", "2001:db8::1", true},
        {"2001:db8::/0", "2001:db8::1", false}, // 0 bits: the address itself
        {"2001:db8::/129", "2001:db8::", false},
        {"1", "::1", false},
        {"::ffff:10.0.0.0/104", "::ffff:10.1.2.3", true},
        {"10.0.0.0/8", "::ffff:10.1.2.3", false},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE("no_proxy=\"" + c.lista + "\" host " + c.host);
        EXPECT_EQ(escluso_dal_proxy(c.lista, c.host), c.escluso);
    }
}

TEST(ProxyAmbiente, ScegleLaVariabileDelloSchemaComeCurl) {
    using Variabili = std::map<std::string, std::string>;
    struct Caso {
        std::string url;
        Variabili variabili;
        Testi vie;      // host:port; none: straight to the relay
        Testi ignorati; // = {}
    };
    const Caso casi[] = {
        {"wss://relay.example/ws", {{"https_proxy", "http://a:1"}}, {"a:1"}},
        {"wss://relay.example/ws", {{"HTTPS_PROXY", "http://a:1"}}, {"a:1"}},
        {"wss://relay.example/ws", {{"http_proxy", "http://a:1"}}, {}},
        {"ws://relay.example/ws", {{"http_proxy", "http://a:1"}}, {"a:1"}},
        // Upper case HTTP_PROXY is what a CGI program gets from a request's
        // "Proxy:" header: never read.
        {"ws://relay.example/ws", {{"HTTP_PROXY", "http://a:1"}}, {}},
        {"ws://relay.example/ws", {{"HTTP_PROXY", "http://a:1"}, {"ALL_PROXY", "c:3"}}, {"c:3"}},
        {"ws://relay.example/ws", {{"https_proxy", "http://a:1"}}, {}},
        {"wss://relay.example/ws",
         {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}},
         {"a:1"}},
        {"wss://relay.example/ws", {{"all_proxy", "http://c:3"}}, {"c:3"}},
        {"ws://relay.example/ws", {{"ALL_PROXY", "c:3"}}, {"c:3"}},
        {"wss://relay.example/ws", {{"all_proxy", "c:3"}, {"ALL_PROXY", "d:4"}}, {"c:3"}},
        // Set to nothing is not set.
        {"wss://relay.example/ws", {{"https_proxy", ""}, {"all_proxy", "c:3"}}, {"c:3"}},
        {"wss://relay.example/ws", {{"https_proxy", ""}, {"HTTPS_PROXY", "b:2"}}, {"b:2"}},
        {"wss://relay.example/ws",
         {{"https_proxy", "http://a:1"}, {"all_proxy", "http://c:3"}},
         {"a:1"}},
        {"wss://relay.example/ws", {{"https_proxy", "http://a:1"}, {"no_proxy", "example"}}, {}},
        {"wss://relay.example/ws",
         {{"https_proxy", "http://a:1"}, {"NO_PROXY", "relay.example"}},
         {}},
        {"wss://relay.example/ws",
         {{"https_proxy", "http://a:1"}, {"no_proxy", ""}, {"NO_PROXY", "relay.example"}},
         {}},
        {"wss://relay.example/ws",
         {{"https_proxy", "http://a:1"}, {"no_proxy", "other.example"}, {"NO_PROXY", "*"}},
         {"a:1"}},
        {"wss://relay.example/ws",
         {{"https_proxy", "http://a:1"}, {"no_proxy", "other.example"}},
         {"a:1"}},
        {"wss://relay.example/ws",
         {{"https_proxy", "http://a:1"}, {"no_proxy", "x.org\texample"}},
         {}},
        {"wss://[::1]:8443/ws", {{"https_proxy", "http://a:1"}, {"no_proxy", "::1"}}, {}},
        {"wss://[fd12::1]:8443/ws", {{"https_proxy", "http://a:1"}, {"no_proxy", "fd00::/8"}}, {}},
        {"ws://127.0.0.1:8080/ws", {{"http_proxy", "http://a:1"}, {"no_proxy", "0.1"}}, {"a:1"}},
        // What the bridge cannot use is named, never with its credentials,
        // and the relay is reached straight; no other variable stands in.
        {"wss://relay.example/ws", {{"https_proxy", "socks5://a:1"}}, {}, {"socks5://a:1"}},
        {"wss://relay.example/ws",
         {{"https_proxy", " socks5h://utente:segreta@a:1 "}, {"all_proxy", "http://c:3"}},
         {},
         {"socks5h://a:1"}},
        {"wss://relay.example/ws",
         {{"HTTPS_PROXY", "https://u:p/#?@b:443"}},
         {},
         {"https://b:443"}},
        {"ws://relay.example/ws", {{"all_proxy", "socks4://a:1080"}}, {}, {"socks4://a:1080"}},
        {"ws://relay.example/ws", {{"http_proxy", "u:p@a:1/via"}}, {}, {"a:1/via"}},
        {"wss://relay.example/ws",
         {{"https_proxy", "socks5://a:1"}, {"no_proxy", "relay.example"}},
         {}},
    };
    for (const auto& c : casi) {
        std::string variabili;
        for (const auto& [nome, valore] : c.variabili)
            variabili += " " + nome + "=\"" + valore + "\"";
        SCOPED_TRACE(c.url + variabili);
        const auto d = destinazione(c.url);
        ASSERT_TRUE(d.ok());
        const auto scelta =
            proxy_da_variabili(d.valore(), [&](const char* nome) -> std::optional<std::string> {
                if (auto i = c.variabili.find(nome); i != c.variabili.end())
                    return i->second;
                return std::nullopt;
            });
        EXPECT_EQ(nomi_vie(scelta), c.vie);
        EXPECT_EQ(scelta.ignorati, c.ignorati);
    }
}

TEST(ProxyPac, LaRispostaDiFindProxyForUrlDaLeVieInOrdine) {
    struct Caso {
        std::string risposta;
        Testi vie;
        Testi ignorati; // = {}
    };
    const Caso casi[] = {
        {"PROXY a:1", {"a:1"}},
        {"DIRECT", {"DIRECT"}},
        {"", {}},
        {"PROXY a:1; PROXY b:2; DIRECT", {"a:1", "b:2", "DIRECT"}},
        {"DIRECT; PROXY a:1", {"DIRECT", "a:1"}},
        {" proxy\ta:1 ;;http  b:2;direct ", {"a:1", "b:2", "DIRECT"}},
        {"PROXY a", {"a:80"}},
        {"PROXY [::1]:3128; PROXY 10.0.0.1", {"[::1]:3128", "10.0.0.1:80"}},
        {"PROXY a:1; DIRECT; PROXY b:2; DIRECT", {"a:1", "DIRECT", "b:2"}},
        // Ways the bridge has no use for are named, as written.
        {"SOCKS5 s:1080; PROXY a:1", {"a:1"}, {"SOCKS5 s:1080"}},
        {"socks s:1; SOCKS4 t:2; HTTPS h:443; DIRECT",
         {"DIRECT"},
         {"socks s:1", "SOCKS4 t:2", "HTTPS h:443"}},
        // Entries that are no entry are passed over.
        {"PROXY; PROXY a:1:2; PROXYa:1; PROXY a:1 b:2; PROXY http://a:1; PROXY u:p@a:1; "
         "PROXY a:99999; DIRECT x; QUIC q:443; SOCKS; PROXY c:3",
         {"c:3"}},
        {"garbage", {}},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.risposta);
        const auto scelta = proxy_da_pac(c.risposta);
        EXPECT_EQ(nomi_vie(scelta), c.vie);
        EXPECT_EQ(scelta.ignorati, c.ignorati);
    }
}

TEST(ProxyWindows, ElencoEdEsclusioniLettiComeLiScrivonoLeImpostazioniInternet) {
    struct Caso {
        std::string elenco;
        bool tls;
        Testi attesi;
        Testi ignorati; // = {}
    };
    const Caso casi[] = {
        {"proxy.example:3128", true, {"proxy.example:3128"}},
        {"proxy.example", false, {"proxy.example:80"}},
        {"http=a:1;https=b:2", true, {"b:2"}},
        {"http=a:1;https=b:2", false, {"a:1"}},
        {"http=a:1", true, {}},
        {"HTTPS=http://b:2 socks=s:1080", true, {"b:2"}, {"socks=s:1080"}},
        {"http=a:1;SOCKS=u:p@s:1080", true, {}, {"SOCKS=s:1080"}},
        {"ftp=f:21;socks=", true, {}},
        {"a:1; c:2", true, {"a:1", "c:2"}},
        {"", true, {}},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.elenco);
        const auto scelta = proxy_da_elenco(c.elenco, c.tls);
        EXPECT_EQ(nomi_vie(scelta), c.attesi);
        EXPECT_EQ(scelta.ignorati, c.ignorati);
    }

    struct Esclusione {
        std::string lista;
        std::string host;
        bool escluso;
    };
    const Esclusione esclusioni[] = {
        {"<local>", "intranet", true},
        {"<local>", "relay.example", false},
        {"<LOCAL>", "::1", false},
        {"*.example.com", "relay.EXAMPLE.com", true},
        {"*.example.com", "example.com", false},
        {"10.*;192.168.*", "192.168.1.20", true},
        {"10.*;192.168.*", "110.0.0.1", false},
        {"relay.example", "relay.example", true},
        {"relay.ex*le", "relay.example", true},
        {"", "relay.example", false},
    };
    for (const auto& e : esclusioni) {
        SCOPED_TRACE(e.lista + " / " + e.host);
        EXPECT_EQ(escluso_da_bypass(e.lista, e.host), e.escluso);
    }
}

std::string scritta(const Destinazione& d, std::string_view autorizzazione) {
    std::ostringstream s;
    s << richiesta_connect(d, autorizzazione);
    return s.str();
}

TEST(ProxyConnect, LaRichiestaNominaHostEPortaDelRelayENullAltro) {
    EXPECT_EQ(scritta(destinazione("wss://relay.example/ws/bridge?key=x").valore(), ""),
              "CONNECT relay.example:443 HTTP/1.1\r\nHost: relay.example:443\r\n\r\n");
    EXPECT_EQ(scritta(destinazione("ws://[::1]:8080/ws").valore(), "Basic dTpw"),
              "CONNECT [::1]:8080 HTTP/1.1\r\nHost: [::1]:8080\r\n"
              "Proxy-Authorization: Basic dTpw\r\n\r\n");
    // RFC 7617's own example.
    EXPECT_EQ(autorizzazione_basic({"h", "1", "Aladdin", "open sesame"}),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(ProxyRisposta, LeggeStatoMotivoEOgniSfida) {
    const auto aperto = leggi_risposta_proxy("HTTP/1.1 200 Connection established\r\n\r\n");
    ASSERT_TRUE(aperto);
    EXPECT_TRUE(aperto->tunnel_aperto());
    EXPECT_EQ(aperto->motivo, "Connection established");

    const auto vietato = leggi_risposta_proxy("HTTP/1.0 403 \r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(vietato);
    EXPECT_FALSE(vietato->tunnel_aperto());
    EXPECT_EQ(vietato->stato, 403u);
    EXPECT_EQ(vietato->motivo, "Forbidden");

    // Challenges in fields of their own and in one list, commas inside
    // quotes included.
    const auto chiede = leggi_risposta_proxy(
        "HTTP/1.1 407 Proxy Authentication Required\r\n"
        "Proxy-Authenticate: Basic realm=\"a, b\"\r\n"
        "proxy-authenticate: NTLM\r\n"
        "Proxy-Authenticate: Negotiate YII=, Digest realm=\"x\", qop=\"auth\"\r\n"
        "Content-Length: 4\r\n\r\nbody");
    ASSERT_TRUE(chiede);
    EXPECT_EQ(chiede->stato, 407u);
    std::vector<std::pair<std::string, std::string>> sfide;
    for (const auto& s : chiede->sfide)
        sfide.emplace_back(s.schema, s.dati);
    EXPECT_EQ(sfide, (std::vector<std::pair<std::string, std::string>>{
                         {"basic", "realm=\"a, b\""},
                         {"ntlm", ""},
                         {"negotiate", "YII="},
                         {"digest", "realm=\"x\", qop=\"auth\""},
                     }));

    // A parameter before any scheme belongs to none; a scheme ends at the
    // first character that cannot be in a token.
    const auto strana = leggi_risposta_proxy("HTTP/1.1 407 X\r\n"
                                             "Proxy-Authenticate: realm=\"a b\", NTLM\tTlRM\r\n"
                                             "Proxy-Authenticate: Basic!realm=\"a, b\"\r\n\r\n");
    ASSERT_TRUE(strana);
    sfide.clear();
    for (const auto& s : strana->sfide)
        sfide.emplace_back(s.schema, s.dati);
    EXPECT_EQ(sfide, (std::vector<std::pair<std::string, std::string>>{{"ntlm", "TlRM"}}))
        << "the second field is one parameter named \"Basic!realm\"";

    for (const std::string_view guasta :
         {"", "HTTP/1.1 200 OK\r\n", "SSH-2.0-OpenSSH\r\n\r\n", "HTTP/1.1 2000 X\r\n\r\n"}) {
        SCOPED_TRACE(guasta);
        EXPECT_FALSE(leggi_risposta_proxy(guasta));
    }
}

TEST(ProxyTesti, NominanoIlProxySenzaCredenzialiEDiconoCosaFare) {
    const Proxy p{"proxy.example", "3128", "utente", "segreta"};
    EXPECT_EQ(testo_proxy_credenziali(p, Credenziali::nessuna),
              "il proxy proxy.example:3128 vuole le credenziali (407): metti utente e password "
              "del proxy nelle impostazioni di rete e riprova.");
    EXPECT_EQ(testo_proxy_credenziali(p, Credenziali::date),
              "il proxy proxy.example:3128 vuole le credenziali (407) e non ha accettato quelle "
              "date: controlla utente e password del proxy e riprova.");
    // No password was typed: the text does not ask to check one.
    EXPECT_EQ(testo_proxy_credenziali(p, Credenziali::sistema),
              "il proxy proxy.example:3128 vuole le credenziali (407) e non ha accettato "
              "l'accesso con l'utente di Windows: chiedi a chi gestisce la rete di abilitare "
              "questo utente sul proxy, oppure metti utente e password del proxy nelle "
              "impostazioni di rete e riprova.");

    // Only the proxies are named among the ways tried.
    SceltaProxy scelta;
    scelta.vie = {{p}, {}, {Proxy{"::1", "8080", "", ""}}};
    EXPECT_EQ(testo_proxy_irraggiungibile(scelta,
                                          make_error_code(boost::system::errc::connection_refused)),
              "non riesco ad arrivare al proxy proxy.example:3128, [::1]:8080: " +
                  make_error_code(boost::system::errc::connection_refused).message());

    // The straight way's failure says which proxies of the settings were
    // left out, and nothing when there were none.
    EXPECT_EQ(con_proxy_ignorati(SceltaProxy{}, "connessione rifiutata"), "connessione rifiutata");
    EXPECT_EQ(con_proxy_ignorati(proxy_da_variabili(destinazione("wss://relay.example/ws").valore(),
                                                    [](const char*) -> std::optional<std::string> {
                                                        return "socks5://u:segreta@s:1080";
                                                    }),
                                 "connessione rifiutata"),
              "connessione rifiutata (le impostazioni di rete indicano socks5://s:1080, che il "
              "ponte non sa usare: ha provato senza proxy)");
    EXPECT_EQ(con_proxy_ignorati(proxy_da_pac("SOCKS5 s:1080; HTTPS h:443; DIRECT"), "x"),
              "x (le impostazioni di rete indicano SOCKS5 s:1080, HTTPS h:443, che il ponte non "
              "sa usare: ha provato senza proxy)");
}

} // namespace
} // namespace orvane::ponte
