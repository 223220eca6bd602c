// orvane-comandi end to end: a real child process fed JSON lines.
#include "attacca/banco.hpp"
#include "supporto/relay_prova.hpp"

#include <boost/asio/error.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include "supporto/processo.hpp"
#include "supporto/rete.hpp"
#include "supporto/squid_prova.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvane::prova {
namespace {

namespace json = boost::json;

// orvane-comandi as a child process fed lines on its standard input.
class Comandi {
public:
    void manda(const std::string& riga) { p_.scrivi(riga + "\n"); }
    void chiudi_ingresso() { p_.chiudi_ingresso(); }
    // The next answer line, or empty after the time limit or end of output.
    std::string riga(std::chrono::milliseconds limite = std::chrono::seconds(20)) {
        return p_.riga(limite).value_or("");
    }
    // The exit status, once the program has ended by itself.
    int fine() { return p_.fine(std::chrono::seconds(60)).value_or(-1); }

private:
    Processo p_{{ORVANE_COMANDI}};
};

class OrvaneComandi : public BancoAttacco {};

TEST_F(OrvaneComandi, ChiamateSovrapposteRispondonoAppenaFinisconoColLoroId) {
    RelayProva relay;
    imposta("ORVANE_FINTO_AIUTANTE", ORVANE_FINTO_AIUTANTE);
    imposta("ORVANE_FINTO_PASSI", "scrivi {segreto}\\n\ndormi 1000\n"
                                  "scrivi {\"ok\":true,\"disco\":2,\"nome\":\"D\",\"byte\":9}\\n\n"
                                  "aspetta_fine\n");
    Comandi p;
    p.manda(R"({"id":"avvio","cmd":"ponte_avvia","args":{"server":")" + relay.server() +
            R"(","credenziale":"segreto","id":"pronto","portaRemota":3260,"portaLocale":0}})");
    const auto avvio = json::parse(p.riga());
    ASSERT_EQ(avvio.at("id"), "avvio") << avvio;
    const auto porta = avvio.at("ok").at("porta").as_int64();
    EXPECT_EQ(json::serialize(avvio.at("ok")),
              R"({"porta":)" + std::to_string(porta) + R"(,"id":"pronto"})");

    p.manda(R"({"id":[1,2],"cmd":"disco_attacca","args":{"iqn":""}})");
    // Lets the attach take the disk slot's lock before the status asks for it.
    ASSERT_TRUE(entro(5s, [&] { return contenuto(cartella / "comandi.txt") != ""; }));
    p.manda(R"({"id":3,"cmd":"ponte_stato"})");
    p.manda(R"({"id":{"k":4},"cmd":"comando_ignoto","args":{}})");
    p.manda("questa non e' una chiamata");
    p.manda(R"({"id":5,"cmd":"ponte_avvia","args":"AAEC"})");

    // Immediate answers first; the status waits for the attach's lock.
    EXPECT_EQ(p.riga(), R"({"id":{"k":4},"err":"Command comando_ignoto not found"})");
    const auto guasta = json::parse(p.riga());
    EXPECT_TRUE(guasta.at("id").is_null());
    EXPECT_TRUE(guasta.at("err").is_string());
    EXPECT_EQ(p.riga(), R"({"id":5,"err":"invalid args `server` for command `ponte_avvia`: )"
                        R"(command ponte_avvia expected a value for key server but the IPC call )"
                        R"(used a bytes payload"})");
    // The attach and the status end together (the status waits for the attach's
    // lock and saw its disk), so their two lines may come in either order.
    std::set<std::string> ultime{p.riga(), p.riga()};
    EXPECT_EQ(ultime, (std::set<std::string>{
                          R"({"id":[1,2],"ok":{"disco":2,"nome":"D","byte":9}})",
                          R"({"id":3,"ok":{"ponte":true,"porta":)" + std::to_string(porta) +
                              R"(,"id":"pronto","disco":true,"installata":true}})"}));

    // End of input: calls under way answer, then the program ends by itself.
    p.manda(R"({"id":6,"cmd":"ponte_stato"})");
    p.chiudi_ingresso();
    EXPECT_EQ(json::parse(p.riga()).at("id"), 6);
    EXPECT_EQ(p.fine(), 0);
    // No stop step ran: the helper was never told to detach.
    EXPECT_EQ(registro().find("letto stacca"), std::string::npos) << registro();
}

#ifdef _WIN32

// The current user's Internet settings as Windows keeps them: the binary
// value WinHTTP reads (a version, a counter, the flags, then the proxy list,
// the bypass list and the PAC address, each with its length). The value found
// before is put back at the end.
class ImpostazioniInternet {
public:
    static constexpr DWORD diretto = 1, manuale = 2, pac = 4, rileva = 8;

    ImpostazioniInternet(DWORD flag, const std::string& proxy, const std::string& bypass,
                         const std::string& indirizzo_pac) {
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, chiave, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                              nullptr, &k_, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot open the Internet settings");
        DWORD dimensione = 0;
        if (::RegQueryValueExW(k_, valore, nullptr, nullptr, nullptr, &dimensione) ==
            ERROR_SUCCESS) {
            prima_.emplace(dimensione, '\0');
            ::RegQueryValueExW(k_, valore, nullptr, nullptr,
                               reinterpret_cast<BYTE*>(prima_->data()), &dimensione);
        }
        std::string blob;
        const auto dword = [&](DWORD v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
        const auto testo = [&](const std::string& t) {
            dword(static_cast<DWORD>(t.size()));
            blob += t;
        };
        dword(0x46);
        dword(++contatore);
        dword(flag);
        testo(proxy);
        testo(bypass);
        testo(indirizzo_pac);
        blob.append(32, '\0');
        scrivi(blob);
    }
    ~ImpostazioniInternet() {
        if (prima_)
            scrivi(*prima_);
        else
            ::RegDeleteValueW(k_, valore);
        ::RegCloseKey(k_);
    }

private:
    void scrivi(const std::string& blob) {
        ::RegSetValueExW(k_, valore, 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                         static_cast<DWORD>(blob.size()));
    }
    static constexpr const wchar_t* chiave =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    static constexpr const wchar_t* valore = L"DefaultConnectionSettings";
    static inline DWORD contatore = 100;
    HKEY k_ = nullptr;
    std::optional<std::string> prima_;
};

// A bridge's start towards the test relay, as call 1.
std::string avvio_verso(const RelayProva& relay) {
    return R"({"id":1,"cmd":"ponte_avvia","args":{"server":")" + relay.server() +
           R"(","credenziale":"segreto","id":"pronto","portaRemota":3260,"portaLocale":0}})";
}

// The bridge takes the route the user's Internet settings give, as the web
// engine does: a manual proxy, a PAC file served over HTTP, and the bypass
// list. squid's own log shows which probes went through it.
TEST(OrvaneComandiProxy, IlPonteSegueLeImpostazioniInternetDellUtente) {
    SquidProva squid;
    RelayProva relay;
    const auto destinazione = fmt::format("127.0.0.1:{}", relay.porta());
    const auto morta = porta_libera();
    struct Caso {
        const char* nome;
        DWORD flag;
        std::string proxy, bypass, pac;
        bool attraverso_squid;
    };
    const Caso casi[] = {
        {"manuale", ImpostazioniInternet::manuale, fmt::format("127.0.0.1:{}", squid.porta()),
         "diretto;<local>", "", true},
        {"manuale per schema", ImpostazioniInternet::manuale,
         fmt::format("https=127.0.0.1:{};http=127.0.0.1:{}", morta, squid.porta()), "", "", true},
        {"pac", ImpostazioniInternet::pac, "", "", squid.indirizzo_pac(), true},
        // Detection finds no WPAD here; the PAC address is then asked on its own.
        {"rilevamento e pac", ImpostazioniInternet::rileva | ImpostazioniInternet::pac, "", "",
         squid.indirizzo_pac(), true},
        // A PAC nobody serves says nothing: the manual proxy holds.
        {"pac assente e manuale", ImpostazioniInternet::pac | ImpostazioniInternet::manuale,
         fmt::format("127.0.0.1:{}", squid.porta()), "",
         fmt::format("http://127.0.0.1:{}/proxy.pac", morta), true},
        // The bypass list takes the relay's host off a proxy that would fail.
        {"esclusione", ImpostazioniInternet::manuale, fmt::format("127.0.0.1:{}", morta),
         "localhost;127.0.0.*", "", false},
    };
    std::size_t tunnel = 0;
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        ImpostazioniInternet impostazioni(c.flag, c.proxy, c.bypass, c.pac);
        Comandi p;
        p.manda(avvio_verso(relay));
        const auto avvio = json::parse(p.riga(60s));
        EXPECT_TRUE(avvio.as_object().contains("ok")) << avvio;
        p.chiudi_ingresso();
        EXPECT_EQ(p.fine(), 0);
        tunnel += c.attraverso_squid;
        EXPECT_EQ(squid.aspetta_tunnel(destinazione, "-", tunnel), tunnel) << squid.accessi();
    }
    // What went through squid went to the relay and nowhere else.
    EXPECT_EQ(relay.connessioni_di("pronto").size(), std::size(casi));
}

// A PAC file served over plain HTTP by the test itself: `copione`, or,
// without one, a server that takes the connection and never answers.
class ServerPac {
public:
    explicit ServerPac(std::optional<std::string> copione = std::nullopt)
        : copione_(std::move(copione)), server_([this](Presa p) { servi(std::move(p)); }) {}
    ~ServerPac() { chiuso_ = true; }

    std::string indirizzo() const {
        return fmt::format("http://127.0.0.1:{}/proxy.pac", server_.porta());
    }
    int richieste() const { return server_.accettate(); }

private:
    void servi(Presa p) {
        if (!copione_) {
            while (!chiuso_)
                std::this_thread::sleep_for(50ms);
            return;
        }
        std::string richiesta;
        char pezzo[1024];
        while (richiesta.find("\r\n\r\n") == std::string::npos) {
            const auto n = p.leggi(pezzo, sizeof pezzo);
            if (n <= 0)
                return;
            richiesta.append(pezzo, static_cast<std::size_t>(n));
        }
        p.invia(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                            "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                            copione_->size(), *copione_));
    }

    std::optional<std::string> copione_;
    std::atomic<bool> chiuso_{false};
    ServerTcp server_; // last: its threads end before the members they use
};

// A PAC server that never answers (WinHTTP under Wine waits on it for
// minutes): the start still answers within the opening limit, straight to
// the relay as the settings without the network say, and the other calls
// are not held behind it.
TEST(OrvaneComandiProxy, UnPacCheNonRispondeNonFermaIComandi) {
    ServerPac muto;
    RelayProva relay;
    ImpostazioniInternet impostazioni(ImpostazioniInternet::pac, "", "", muto.indirizzo());
    Comandi p;
    const auto inizio = std::chrono::steady_clock::now();
    p.manda(avvio_verso(relay));
    p.manda(R"({"id":2,"cmd":"ponte_stato"})");
    const auto prima = json::parse(p.riga(60s));
    const auto stato_dopo = std::chrono::steady_clock::now() - inizio;
    EXPECT_EQ(prima.at("id"), 2) << prima;
    EXPECT_TRUE(prima.as_object().contains("ok")) << prima;
    const auto avvio = json::parse(p.riga(60s));
    const auto avvio_dopo = std::chrono::steady_clock::now() - inizio;
    EXPECT_EQ(avvio.at("id"), 1) << avvio;
    EXPECT_TRUE(avvio.as_object().contains("ok")) << avvio;
    EXPECT_LT(avvio_dopo, 60s);
    // The status did not wait for the PAC: it came while the start still
    // waited on it.
    EXPECT_GT(avvio_dopo - stato_dopo, 5s);
    EXPECT_GE(muto.richieste(), 1);
    EXPECT_EQ(relay.connessioni_di("pronto").size(), 1u);
    p.chiudi_ingresso();
    EXPECT_EQ(p.fine(), 0);
}

// A PAC that names a proxy nobody answers on, then DIRECT. Windows' resolver
// gives every entry and the relay is reached straight; Wine's WinHTTP has
// no resolver and gives the first entry only, so there the start fails on
// that proxy.
TEST(OrvaneComandiProxy, UnPacConProxyMortoEDirectArrivaAlRelayDoveWindowsDaTutteLeVoci) {
    const auto morta = porta_libera();
    ServerPac pac(fmt::format(
        "function FindProxyForURL(url, host) {{ return \"PROXY 127.0.0.1:{}; DIRECT\"; }}\n",
        morta));
    RelayProva relay;
    ImpostazioniInternet impostazioni(ImpostazioniInternet::pac, "", "", pac.indirizzo());
    Comandi p;
    p.manda(avvio_verso(relay));
    const auto avvio = json::parse(p.riga(60s));
    EXPECT_GE(pac.richieste(), 1);
    if (sotto_wine()) {
        ASSERT_TRUE(avvio.as_object().contains("err")) << avvio;
        EXPECT_EQ(
            json::value_to<std::string>(avvio.at("err")),
            fmt::format("non riesco ad arrivare al proxy 127.0.0.1:{}: {}", morta,
                        boost::asio::error::make_error_code(boost::asio::error::connection_refused)
                            .message()));
        EXPECT_EQ(relay.connessioni_di("pronto").size(), 0u);
    } else {
        EXPECT_TRUE(avvio.as_object().contains("ok")) << avvio;
        EXPECT_EQ(relay.connessioni_di("pronto").size(), 1u);
    }
}

// A proxy that asks for Windows sign-on (NTLM, squid's ntlm_fake_auth): the
// bridge answers the 407 with the system's own NTLM negotiation token, then
// hands the proxy's challenge back to the system. Wine's NTLM is winbind's
// ntlm_auth, which without winbindd's cached credentials cannot write the
// last message: there the start ends with the 407 text after the challenge;
// with them, or on Windows, the tunnel opens. When the proxy offers
// Negotiate first, Wine's Negotiate has no Kerberos and fails inside the
// system: the bridge then falls back to the NTLM the proxy also offered.
TEST(OrvaneComandiProxy, LAccessoNtlmRispondeAlProxyCoiGettoniDelSistema) {
    if (esegui_comando("test -x /usr/bin/ntlm_auth").codice != 0)
        GTEST_SKIP() << "winbind's ntlm_auth is missing: Wine has no NTLM without it (install it "
                        "with scripts/installa-dipendenze.sh --windows)";
    struct Caso {
        const char* nome;
        bool negoziazione;
    };
    // Windows' Negotiate would write a token of its own, which this squid
    // cannot take: the second case holds where Negotiate fails, under Wine.
    std::vector<Caso> casi{{"solo NTLM", false}};
    if (sotto_wine())
        casi.push_back({"Negotiate e NTLM", true});
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        SquidProva squid({.ntlm = true, .negoziazione = c.negoziazione});
        RelayProva relay;
        ImpostazioniInternet impostazioni(ImpostazioniInternet::manuale,
                                          fmt::format("127.0.0.1:{}", squid.porta()), "", "");
        Comandi p;
        p.manda(avvio_verso(relay));
        const auto avvio = json::parse(p.riga(60s));
        if (avvio.as_object().contains("ok")) {
            // The probe's tunnel, logged when it ended, under the user the
            // system signed on as.
            std::string log;
            for (int i = 0; i < 200 && log.find("TCP_TUNNEL/200 ") == std::string::npos; ++i) {
                std::this_thread::sleep_for(100ms);
                log = squid.accessi();
            }
            EXPECT_NE(log.find("TCP_TUNNEL/200 "), std::string::npos) << log;
        } else {
            EXPECT_EQ(json::value_to<std::string>(avvio.at("err")),
                      fmt::format("il proxy 127.0.0.1:{} vuole le credenziali (407) e non ha "
                                  "accettato l'accesso con l'utente di Windows: chiedi a chi "
                                  "gestisce la rete di abilitare questo utente sul proxy, oppure "
                                  "metti utente e password del proxy nelle impostazioni di rete e "
                                  "riprova.",
                                  squid.porta()));
        }
        // The first CONNECT went without credentials, the next with an NTLM
        // type 1 message ("NTLMSSP\0" and 1), and squid answered it with its
        // challenge.
        const auto log = squid.accessi();
        const auto primo = log.find("TCP_DENIED/407");
        ASSERT_NE(primo, std::string::npos) << log;
        if (c.negoziazione) {
            EXPECT_NE(log.find("Proxy-Authenticate: Negotiate", primo), std::string::npos) << log;
        }
        const auto negoziazione = log.find("Proxy-Authorization: NTLM TlRMTVNTUAAB", primo);
        EXPECT_NE(negoziazione, std::string::npos) << log;
        EXPECT_NE(log.find("Proxy-Authenticate: NTLM TlRMTVNTUAAC", negoziazione),
                  std::string::npos)
            << log;
    }
}

#endif

} // namespace
} // namespace orvane::prova
