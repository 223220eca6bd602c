// A real iSCSI path through the bridge: Debian's tgtd serves a small disk
// image as the customer's target, the test relay forwards to it, and
// libiscsi's command-line initiator reaches it through the bridge's port.
#include "ponte/ponte.hpp"
#include "supporto/bersaglio_iscsi.hpp"
#include "supporto/campo_prova.hpp"
#include "supporto/esegui.hpp"
#include "supporto/processo.hpp"
#include "supporto/relay_prova.hpp"
#include "supporto/rete.hpp"
#include "supporto/squid_prova.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>
#include <thread>

namespace orvane::ponte {
namespace {

using namespace std::chrono_literals;

constexpr std::uintmax_t dimensione_disco = 8u << 20;

using prova::esegui_comando;

class PonteIscsi : public prova::ConBersaglioIscsi {
protected:
    // In the build tree, whose path is the same for the tests and for tgtd
    // when the tests run under Wine.
    PonteIscsi() : ConBersaglioIscsi(ORVANE_BINARI, "disco-prova", dimensione_disco) {}
};

TEST_F(PonteIscsi, LIniziatoreRaggiungeIlBersaglioAttraversoPonteERelay) {
    Runtime rt(2);
    prova::RelayProva relay;
    const std::string id = "pronto/inoltra";
    auto ponte = prova::esegui(rt, avvia(relay.server(), "segreto", id, bersaglio->porta(), 0));
    ASSERT_TRUE(ponte.ok()) << ponte.errore();

    const auto inq = esegui_comando("/usr/bin/iscsi-inq " + lun(ponte->porta));
    EXPECT_EQ(inq.codice, 0) << inq.testo;
    EXPECT_NE(inq.testo.find("Product:VIRTUAL-DISK"), std::string::npos) << inq.testo;
    EXPECT_NE(inq.testo.find("Peripheral Device Type:DIRECT_ACCESS"), std::string::npos);

    const auto capacita = esegui_comando("/usr/bin/iscsi-readcapacity16 " + lun(ponte->porta));
    EXPECT_EQ(capacita.codice, 0) << capacita.testo;
    EXPECT_NE(capacita.testo.find(fmt::format("Total size:{}", dimensione_disco)),
              std::string::npos)
        << capacita.testo;

    // Each initiator session was a channel of its own; none failed.
    EXPECT_GE(relay.connessioni_di(id).size(), 3u);
    EXPECT_FALSE(ponte->ultimo_errore->copia());
}

// Sanitizers and Wine (every socket call crosses Wine's server) slow the
// bridge's side far more than tgtd's; a stalled write still costs more.
int lentezza_ammessa() {
#ifdef ORVANE_SANITIZZATO
    // The thread sanitizer alone makes TLS through the bridge some 25 times
    // slower; a stalled write (40 ms each, against about 0.5 ms) stays above.
    return 50;
#else
    return prova::sotto_wine() ? 25 : 10;
#endif
}

// An iSCSI write is a command followed by its data: two small frames one after
// the other, where a stall on the second one (tens of milliseconds each time)
// would make writes through the bridge many times slower than direct ones.
// The same writes run direct and through the bridge in the same test, so the
// comparison holds on a slow machine too.
TEST_F(PonteIscsi, LeScrittureAttraversoIlPonteTengonoIlPassoDiQuelleDirette) {
    const auto scrivi = [&](std::uint16_t porta) {
        const auto inizio = std::chrono::steady_clock::now();
        // Writes of 1 to 256 blocks at the start and at the end of the disk.
        const auto u = esegui_comando("/usr/bin/iscsi-test-cu --dataloss --fail --silent "
                                      "--test=ALL.Write10.Simple " +
                                          lun(porta),
                                      std::chrono::seconds(300));
        EXPECT_EQ(u.codice, 0) << u.testo;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio);
    };
    Runtime rt(2);
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        prova::OpzioniRelay opzioni;
        if (tls) {
            opzioni.certificato = ORVANE_CA_PROVA "/relay.pem";
            opzioni.chiave = ORVANE_CA_PROVA "/relay.key";
        }
        prova::RelayProva relay(opzioni);
        const auto server = (tls ? "https" : "http") + relay.server().substr(4);
        auto ponte =
            prova::esegui(rt, avvia(server, "segreto", "pronto/inoltra", bersaglio->porta(), 0));
        ASSERT_TRUE(ponte.ok()) << ponte.errore();
        const auto diretto = scrivi(bersaglio->porta());
        const auto attraverso = scrivi(ponte->porta);
        EXPECT_LT(attraverso, diretto * lentezza_ammessa())
            << "direct " << diretto.count() << " s, through the bridge " << attraverso.count()
            << " s";
        EXPECT_FALSE(ponte->ultimo_errore->copia());
    }
}

// --- Idle and frozen relays ------------------------------------------------------

// Load balancers and firewalls end connections idle for a while; the
// bridge's pings keep an idle session's channel from looking idle.
TEST_F(PonteIscsi, UnaSessioneInattivaSopravviveAUnIntermediarioCheChiudeLeConnessioniInattive) {
    if (!prova::SessioneIscsi::disponibile())
        GTEST_SKIP() << "built without libiscsi's headers (libiscsi-dev): no session to hold idle";
    Runtime rt(2);
    prova::RelayProva relay;
    prova::Intermediario verso_relay(relay.porta(), {.inattivita = 25});
    // The same middlebox in front of a server that only reads, with a client that
    // stays silent: it shows that the middlebox does end idle connections.
    prova::ServerTcp pozzo([](prova::Presa p) {
        char pezzo[4096];
        while (p.leggi(pezzo, sizeof pezzo) > 0) {
        }
    });
    prova::Intermediario controllo(pozzo.porta(), {.inattivita = 25});
    auto zitto = prova::Presa::connetti(controllo.porta());
    ASSERT_TRUE(zitto.valida());

    const std::string id = "pronto/inoltra";
    const auto server = fmt::format("http://127.0.0.1:{}", verso_relay.porta());
    auto ponte = prova::esegui(rt, avvia(server, "segreto", id, bersaglio->porta(), 0));
    ASSERT_TRUE(ponte.ok()) << ponte.errore();
    prova::SessioneIscsi sessione(lun(ponte->porta));
    ASSERT_EQ(sessione.riga(30s), "pronta");
    ASSERT_EQ(sessione.leggi(30s), "letto");
    std::this_thread::sleep_for(70s);
    EXPECT_EQ(sessione.leggi(30s), "letto");

    // One channel all along (the probe, then the session's), none cut.
    EXPECT_EQ(relay.connessioni_di(id).size(), 2u);
    EXPECT_EQ(verso_relay.riga(100ms), std::nullopt);
    EXPECT_EQ(controllo.riga(1s), "tagliata 1");
    EXPECT_TRUE(zitto.pronta(1s));
}

// A relay that stops without ending TCP (here frozen with SIGSTOP, as a host
// gone from the network): the session's local connection ends within the
// minute after which Windows' initiator gives up on the disk, and once the
// relay runs again a new channel carries a new session.
TEST_F(PonteIscsi, UnRelayBloccatoFinisceIlCanaleDellaSessioneEUnNuovoFunzionaAppenaRiparte) {
    if (!prova::SessioneIscsi::disponibile())
        GTEST_SKIP() << "built without libiscsi's headers (libiscsi-dev): no session to freeze";
    Runtime rt(2);
    prova::RelayProva relay;
    const std::string id = "pronto/inoltra";
    auto ponte = prova::esegui(rt, avvia(relay.server(), "segreto", id, bersaglio->porta(), 0));
    ASSERT_TRUE(ponte.ok()) << ponte.errore();
    prova::SessioneIscsi sessione(lun(ponte->porta));
    ASSERT_EQ(sessione.riga(30s), "pronta");
    ASSERT_EQ(sessione.leggi(30s), "letto");

    auto disgelo = prova::congela(relay.pid());
    ASSERT_TRUE(disgelo);
    const auto inizio = std::chrono::steady_clock::now();
    const auto esito = sessione.leggi(120s);
    const auto durata = prova::secondi_da(inizio);
    disgelo.reset();
    EXPECT_TRUE(esito.starts_with("errore")) << esito;
    EXPECT_LT(durata, 55);
    // The bridge gave up on its own, not at the limit of some other wait.
    EXPECT_GT(durata, 30);

    const auto inq = esegui_comando("/usr/bin/iscsi-inq " + lun(ponte->porta));
    EXPECT_EQ(inq.codice, 0) << inq.testo;
    EXPECT_GE(relay.connessioni_di(id).size(), 3u);
}

#ifndef _WIN32
// The office's way out: the initiator's sessions cross bridge, squid (with
// Basic authentication, named in the environment as on a Linux desktop) and
// relay, over ws and wss; squid's own log lists a tunnel for every channel
// the relay saw (over wss, at least the probe's and one per tool).
TEST_F(PonteIscsi, LIniziatoreRaggiungeIlBersaglioAttraversoSquidSuWsEWss) {
    ASSERT_TRUE(prova::SquidProva::disponibile())
        << "squid is missing: install it with scripts/installa-dipendenze.sh";
    Runtime rt(2);
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        prova::SquidProva squid({.basic = "tecnico:in-ufficio"});
        prova::OpzioniRelay opzioni;
        if (tls) {
            opzioni.certificato = ORVANE_CA_PROVA "/relay.pem";
            opzioni.chiave = ORVANE_CA_PROVA "/relay.key";
        }
        prova::RelayProva relay(opzioni);
        prova::VariabiliProxy variabili(
            {{tls ? "https_proxy" : "http_proxy",
              fmt::format("http://tecnico:in-ufficio@127.0.0.1:{}", squid.porta())}});
        const auto server = (tls ? "https" : "http") + relay.server().substr(4);
        const std::string id = "pronto/inoltra";
        auto ponte = prova::esegui(rt, avvia(server, "segreto", id, bersaglio->porta(), 0));
        ASSERT_TRUE(ponte.ok()) << ponte.errore();

        const auto capacita = esegui_comando("/usr/bin/iscsi-readcapacity16 " + lun(ponte->porta));
        EXPECT_EQ(capacita.codice, 0) << capacita.testo;
        EXPECT_NE(capacita.testo.find(fmt::format("Total size:{}", dimensione_disco)),
                  std::string::npos)
            << capacita.testo;
        const auto scritture = esegui_comando("/usr/bin/iscsi-test-cu --dataloss --fail --silent "
                                              "--test=ALL.Write10.Simple " +
                                                  lun(ponte->porta),
                                              std::chrono::seconds(300));
        EXPECT_EQ(scritture.codice, 0) << scritture.testo;
        EXPECT_FALSE(ponte->ultimo_errore->copia());

        // The probe and at least one session of each tool; the relay's record
        // is read over plain HTTP only.
        const auto canali = tls ? 3u : relay.connessioni_di(id).size();
        EXPECT_GE(canali, 3u);
        const auto tunnel =
            squid.aspetta_tunnel(fmt::format("127.0.0.1:{}", relay.porta()), "tecnico", canali);
        EXPECT_TRUE(tls ? tunnel >= canali : tunnel == canali) << squid.accessi();
    }
}
#endif

} // namespace
} // namespace orvane::ponte
