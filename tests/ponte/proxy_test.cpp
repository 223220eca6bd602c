// The proxy route without sockets: proxy addresses and no_proxy as curl reads
// them, the choice from the environment, the CONNECT request and the reading
// of the proxy's answer.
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

TEST(ProxyEsclusioni, NoProxyValePerGliHostEPerINomiSottoDiLoro) {
    struct Caso {
        std::string lista;
        std::string host;
        bool escluso;
    };
    const Caso casi[] = {
        {"*", "relay.example.com", true},
        {"example.com", "example.com", true},
        {"example.com", "relay.example.com", true},
        {"example.com", "badexample.com", false},
        {".example.com", "relay.example.com", true},
        {".example.com", "example.com", true},
        {"a.org, EXAMPLE.com ", "relay.example.COM", true},
        {"example.com", "relay.example.com.", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.10", false},
        {"[::1]", "::1", true},
        {"localhost", "127.0.0.1", false},
        {"", "relay.example.com", false},
        {",,", "relay.example.com", false},
        {"*.example.com", "relay.example.com", false}, // curl has no wildcards but "*" alone
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.lista + " / " + c.host);
        EXPECT_EQ(escluso_dal_proxy(c.lista, c.host), c.escluso);
    }
}

TEST(ProxyAmbiente, ScegleLaVariabileDelloSchemaComeCurl) {
    using Variabili = std::map<std::string, std::string>;
    struct Caso {
        std::string url;
        Variabili variabili;
        std::string proxy; // host:port, empty: directly
    };
    const Caso casi[] = {
        {"wss://relay.example/ws", {{"https_proxy", "http://a:1"}}, "a:1"},
        {"wss://relay.example/ws", {{"HTTPS_PROXY", "http://a:1"}}, "a:1"},
        {"wss://relay.example/ws", {{"http_proxy", "http://a:1"}}, ""},
        {"ws://relay.example/ws", {{"http_proxy", "http://a:1"}}, "a:1"},
        {"ws://relay.example/ws", {{"HTTP_PROXY", "http://a:1"}}, "a:1"},
        {"ws://relay.example/ws", {{"https_proxy", "http://a:1"}}, ""},
        {"wss://relay.example/ws",
         {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}},
         "a:1"},
        {"wss://relay.example/ws", {{"all_proxy", "http://c:3"}}, "c:3"},
        {"ws://relay.example/ws", {{"ALL_PROXY", "c:3"}}, "c:3"},
        {"wss://relay.example/ws", {{"https_proxy", ""}, {"all_proxy", "c:3"}}, "c:3"},
        {"wss://relay.example/ws",
         {{"https_proxy", "http://a:1"}, {"all_proxy", "http://c:3"}},
         "a:1"},
        {"wss://relay.example/ws", {{"https_proxy", "http://a:1"}, {"no_proxy", "example"}}, ""},
        {"wss://relay.example/ws",
         {{"https_proxy", "http://a:1"}, {"NO_PROXY", "relay.example"}},
         ""},
        {"wss://relay.example/ws",
         {{"https_proxy", "http://a:1"}, {"no_proxy", "other.example"}},
         "a:1"},
        {"wss://relay.example/ws", {{"https_proxy", "socks5://a:1"}}, ""},
        {"wss://[::1]:8443/ws", {{"https_proxy", "http://a:1"}, {"no_proxy", "::1"}}, ""},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.url);
        const auto d = destinazione(c.url);
        ASSERT_TRUE(d.ok());
        const auto scelta =
            proxy_da_variabili(d.valore(), [&](const char* nome) -> std::optional<std::string> {
                if (auto i = c.variabili.find(nome); i != c.variabili.end())
                    return i->second;
                return std::nullopt;
            });
        if (c.proxy.empty()) {
            EXPECT_TRUE(scelta.proxy.empty());
        } else {
            ASSERT_EQ(scelta.proxy.size(), 1u);
            EXPECT_EQ(nome_proxy(scelta.proxy[0]), c.proxy);
        }
    }
}

TEST(ProxyWindows, ElencoEdEsclusioniLettiComeLiScrivonoLeImpostazioniInternet) {
    struct Caso {
        std::string elenco;
        bool tls;
        std::vector<std::string> attesi;
    };
    const Caso casi[] = {
        {"proxy.example:3128", true, {"proxy.example:3128"}},
        {"proxy.example", false, {"proxy.example:80"}},
        {"http=a:1;https=b:2", true, {"b:2"}},
        {"http=a:1;https=b:2", false, {"a:1"}},
        {"http=a:1", true, {}},
        {"HTTPS=http://b:2 socks=s:1080", true, {"b:2"}},
        {"a:1; c:2", true, {"a:1", "c:2"}}, // a list from a PAC file
        {"", true, {}},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.elenco);
        std::vector<std::string> nomi;
        for (const auto& p : proxy_da_elenco(c.elenco, c.tls).proxy)
            nomi.push_back(nome_proxy(p));
        EXPECT_EQ(nomi, c.attesi);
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

} // namespace
} // namespace orvane::ponte
