/*
 * These GoogleTest cases pin down the text a relay client exchanges and shows. A server address
 * and a credential become a WebSocket URL, which is then split into what the connection needs and
 * what the HTTP request needs. Other cases fix the attach message byte for byte, the recognition
 * of the relay's reply, and the Italian wording for a failure. Expected values are literal
 * strings, so a change of one character in the output fails a test.
 */
#include "ponte/protocollo.hpp"

#include <gtest/gtest.h>

namespace orvane::ponte {
namespace {

struct CasoUrl {
    const char* server;
    const char* credenziale;
    const char* atteso;
};

TEST(UrlRelay, SchemaBarreEChiaveNellaQuery) {
    const CasoUrl casi[] = {
        {"https://relay.example//", "tok", "wss://relay.example/ws/bridge?token=tok"},
        {"https://relay.example///", "orvk_abc", "wss://relay.example/ws/bridge?key=orvk_abc"},
        {"http://relay.example:8080", "orvk_", "ws://relay.example:8080/ws/bridge?key=orvk_"},
        {"relay.example", "orvk", "wss://relay.example/ws/bridge?token=orvk"},
        {"relay.example:9443/", "ab", "wss://relay.example:9443/ws/bridge?token=ab"},
        {"HTTPS://relay.example", "x", "wss://HTTPS://relay.example/ws/bridge?token=x"},
        {"ftp://relay.example", "x", "wss://ftp://relay.example/ws/bridge?token=x"},
        {"https://relay.example/sub", "a b&c", "wss://relay.example/sub/ws/bridge?token=a b&c"},
        {"", "", "wss:///ws/bridge?token="},
    };
    for (const auto& c : casi)
        EXPECT_EQ(url_relay(c.server, c.credenziale), c.atteso) << c.server << " " << c.credenziale;
}

TEST(MessaggioAttacco, ByteEsattiEJsonConGliEscape) {
    EXPECT_EQ(messaggio_attacco("pc-42", 3260),
              R"({"t":"attach","id":"pc-42","porta":3260,"host":"127.0.0.1"})");
    // An empty id and port 0 are still formatted rather than refused.
    EXPECT_EQ(messaggio_attacco("", 0), R"({"t":"attach","id":"","porta":0,"host":"127.0.0.1"})");
    EXPECT_EQ(messaggio_attacco("a\"b\\c\n\x01", 65535),
              R"({"t":"attach","id":"a\"b\\c\n\u0001","porta":65535,"host":"127.0.0.1"})");
    EXPECT_EQ(messaggio_attacco("città/è", 1),
              R"({"t":"attach","id":"città/è","porta":1,"host":"127.0.0.1"})");
}

TEST(Riconosci, SoloParoleTraVirgolette) {
    EXPECT_EQ(riconosci(R"({"t":"ready"})"), Risposta::pronto);
    EXPECT_EQ(riconosci(R"({"t":"chiuso","motivo":"x"})"), Risposta::chiuso);
    // When both words are present, ready wins even though chiuso comes first.
    EXPECT_EQ(riconosci(R"(["chiuso","ready"])"), Risposta::pronto);
    EXPECT_EQ(riconosci("ready chiuso"), Risposta::nessuna);
    // The opening quote is part of the match: already" ends in ready" but has no quote before the
    // r.
    EXPECT_EQ(riconosci(R"({"t":"already"})"), Risposta::nessuna);
    EXPECT_EQ(riconosci(""), Risposta::nessuna);
}

TEST(Destinazione, DivideLIndirizzoPerConnessioneERichiesta) {
    auto d = destinazione("wss://relay.example/ws/bridge?key=orvk_1");
    ASSERT_TRUE(d.ok());
    EXPECT_TRUE(d->tls);
    EXPECT_EQ(d->host, "relay.example");
    // The URL names no port, so wss supplies 443, and host_http leaves that default out.
    EXPECT_EQ(d->porta, "443");
    EXPECT_EQ(d->host_http, "relay.example");
    EXPECT_EQ(d->bersaglio, "/ws/bridge?key=orvk_1");

    d = destinazione("ws://[::1]:8080/ws/bridge?token=t");
    ASSERT_TRUE(d.ok());
    EXPECT_FALSE(d->tls);
    // The brackets of an IPv6 literal are dropped from host but kept in host_http, where they
    // separate the address from the port.
    EXPECT_EQ(d->host, "::1");
    EXPECT_EQ(d->porta, "8080");
    EXPECT_EQ(d->host_http, "[::1]:8080");

    // This is the URL that url_relay builds from an empty server and credential; the missing host
    // makes it fail here.
    EXPECT_FALSE(destinazione("wss:///ws/bridge?token=").ok());
    EXPECT_FALSE(destinazione("http://relay.example/").ok());
}

TEST(Destinazione, UnaCredenzialeNonPuoRompereLaRigaDiRichiesta) {
    auto d = destinazione("ws://r.example/ws/bridge?token=a b\r\nX-Evil: 1#\xc3\xa8");
    ASSERT_TRUE(d.ok());
    // Raw CR and LF would end the request line early, and a raw # would start a fragment. The
    // colon is legal in a query and stays.
    EXPECT_EQ(d->bersaglio, "/ws/bridge?token=a%20b%0D%0AX-Evil:%201%23%C3%A8");
    d = destinazione("ws://r.example/ws/bridge?token=Ab-._~!$&'()*+,;=:@/?%41");
    ASSERT_TRUE(d.ok());
    // %41 is already a valid escape, so its percent sign is not encoded again to %2541.
    EXPECT_EQ(d->bersaglio, "/ws/bridge?token=Ab-._~!$&'()*+,;=:@/?%41");
}

// What the relay reads must be a request target a URL reader accepts: a '%'
// that starts no escape is one, and so is a target without its leading '/'.
TEST(Destinazione, IlBersaglioDellaRichiestaESempreUnaOriginFormValida) {
    struct Caso {
        const char* url;
        const char* bersaglio;
    };
    // A percent sign is kept only before two hex digits: %zz becomes %25zz, and a final %4 becomes
    // %254. Existing escapes keep their letter case.
    const Caso casi[] = {
        {"ws://r.example/ws/bridge?token=a%zz%4", "/ws/bridge?token=a%25zz%254"},
        {"ws://r.example/ws/bridge?token=%", "/ws/bridge?token=%25"},
        {"ws://r.example/ws/bridge?token=%2f%C3%a8", "/ws/bridge?token=%2f%C3%a8"},
        {"ws://r.example?x/ws/bridge?token=t", "/?x/ws/bridge?token=t"},
        {"ws://r.example", "/"},
    };
    for (const auto& c : casi) {
        const auto d = destinazione(c.url);
        ASSERT_TRUE(d.ok()) << c.url;
        EXPECT_EQ(d->bersaglio, c.bersaglio) << c.url;
    }
}

TEST(TestiApertura, TestiDellaSondaEDelCanaleDati) {
    // Rows are filled by position, and prova and canale share a type, so swapping them would still
    // compile.
    struct Caso {
        Guasto guasto;
        const char* dettaglio;
        const char* prova;
        const char* canale;
    };
    // For connessione, "unauthorized" in any case selects the credential advice in the probe text,
    // while 403 keeps the generic one. The channel text quotes the detail in both. For chiuso
    // neither text shows the detail. For rifiuto the probe trims the surrounding whitespace, but
    // the channel text keeps it.
    const Caso casi[] = {
        {Guasto::connessione, "HTTP error: 401 Unauthorized",
         "il server ha rifiutato la credenziale della console: ricarica la pagina (Ctrl+F5) e "
         "riprova a condividere il disco.",
         "non riesco ad aprire il canale sul relay: HTTP error: 401 Unauthorized"},
        {Guasto::connessione, "boom UNAUTHORIZED",
         "il server ha rifiutato la credenziale della console: ricarica la pagina (Ctrl+F5) e "
         "riprova a condividere il disco.",
         "non riesco ad aprire il canale sul relay: boom UNAUTHORIZED"},
        {Guasto::connessione, "HTTP error: 403 Forbidden",
         "non riesco ad arrivare al server: HTTP error: 403 Forbidden",
         "non riesco ad aprire il canale sul relay: HTTP error: 403 Forbidden"},
        // A proxy's text stands alone in the probe: "401" in a proxy's name
        // or port is no credential refusal.
        {Guasto::proxy, "il proxy 10.0.0.1:4011 vuole le credenziali (407)",
         "il proxy 10.0.0.1:4011 vuole le credenziali (407)",
         "non riesco ad aprire il canale sul relay: il proxy 10.0.0.1:4011 vuole le credenziali "
         "(407)"},
        {Guasto::richiesta, "Broken pipe", "il server non ha accettato la richiesta: Broken pipe",
         "il relay non ha accettato la richiesta: Broken pipe"},
        {Guasto::lettura, "Connection reset by peer",
         "il collegamento e' caduto: Connection reset by peer",
         "canale caduto: Connection reset by peer"},
        {Guasto::chiuso, "End of file", "il server ha chiuso senza rispondere",
         "il relay ha chiuso senza rispondere"},
        {Guasto::rifiuto, "  {\"t\":\"chiuso\"}\n",
         "il PC pc-7 non risponde sulla porta 3260: il disco non e' piu' condiviso, oppure il PC "
         "si e' scollegato. Riprova a premere Condividi. ({\"t\":\"chiuso\"})",
         "il PC del cliente ha rifiutato:   {\"t\":\"chiuso\"}\n"},
    };
    for (const auto& c : casi) {
        const Interruzione i{c.guasto, c.dettaglio};
        EXPECT_EQ(testo_prova(i, "pc-7", 3260), c.prova);
        EXPECT_EQ(testo_canale(i), c.canale);
    }
}

} // namespace
} // namespace orvane::ponte
