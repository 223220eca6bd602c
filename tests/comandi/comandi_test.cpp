// The four commands through the dispatcher, on the real engines: the bridge
// against the Python relay, the attach against the stand-in helper.
#include "attacca/banco.hpp"
#include "comandi/comandi.hpp"
#include "comandi/stato.hpp"
#include "supporto/esegui.hpp"
#include "supporto/relay_prova.hpp"
#include "supporto/rete.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <future>

namespace orvane::prova {
namespace {

namespace json = boost::json;
using Risposta = Esito<std::string>;

const std::string non_acceso =
    "il ponte non e' acceso: prima condividi un disco dalla console, poi attaccalo.";
const std::string gia_attaccato =
    "c'e' gia' un disco attaccato: staccalo prima di attaccarne un altro.";
const std::string rifiuto_consenso =
    "Windows non ha concesso i pieni poteri: hai premuto No nella finestra blu, oppure questo "
    "utente non puo' darli.";

// What the stand-in helper does for a disk that attaches well and detaches on
// the detach line; while it handles that line it looks at the bridge, which
// its logoff still needs.
const std::string aiutante_buono = "scrivi {segreto}\\r\\n\n"
                                   "scrivi {\"ok\":true,\"disco\":3,\"nome\":\"Disco finto\","
                                   "\"byte\":1048576,\"stato\":\"Online\"}\\r\\n\n"
                                   "leggi\n"
                                   "sonda_ponte\n"
                                   "scrivi {\"staccato\":true}\\r\\n\n"
                                   "chiudi\n";
// The helper's log for an orderly detach, in order: it read the detach line, found the bridge
// still on, then closed. The middle line is what proves that the bridge outlived the detach.
const std::string stacco_col_ponte = "letto stacca\\n\nponte acceso\nchiuso\n";

// Runs commands by name against one shared Stato, so what a command leaves there, a bridge or a
// disk, is what the next one finds. Members are destroyed in reverse order: stato goes before the
// relay that its bridge talks to.
class Comandi : public BancoAttacco {
protected:
    // Starts a command without waiting, so a test can have two in flight. An unknown name is
    // answered through the same future, so callers handle one kind of result.
    std::future<Risposta> lancia(std::string_view nome, std::string argomenti = "{}") {
        // Shared because the answer may come after this function has returned, and because the
        // callback and the fallback below both need the promise.
        auto promessa = std::make_shared<std::promise<Risposta>>();
        auto futuro = promessa->get_future();
        const bool avviato =
            smista(rt.esecutore(), stato, nome, Argomenti{false, std::move(argomenti)},
                   [promessa](Risposta r) { promessa->set_value(std::move(r)); });
        if (!avviato)
            promessa->set_value(fallimento(testo_non_trovato(nome)));
        return futuro;
    }

    // Waits up to 60 seconds and then throws, so a test does not wait forever on a command that
    // never answers.
    Risposta chiama(std::string_view nome, std::string argomenti = "{}") {
        auto futuro = lancia(nome, std::move(argomenti));
        if (futuro.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            throw std::runtime_error("command did not answer");
        return futuro.get();
    }

    // Joins raw JSON text without escaping: id must need none, and extra must start with its own
    // comma. With extra ,"portaLocale":0 the text ends in "portaRemota":3260,"portaLocale":0}.
    std::string avvio(const std::string& id, const std::string& extra = "") {
        return R"({"server":")" + relay.server() + R"(","credenziale":"segreto","id":")" + id +
               R"(","portaRemota":3260)" + extra + "}";
    }

    // Starts a bridge on a port of the system's choice; its port.
    std::uint16_t accendi(const std::string& id = "pronto") {
        auto r = chiama("ponte_avvia", avvio(id, R"(,"portaLocale":0)"));
        EXPECT_TRUE(r.ok()) << r.errore();
        // A failed start has already been reported by the check above; 0 lets the test go on
        // without reading a value that is not there.
        return r.ok() ? static_cast<std::uint16_t>(json::parse(r.valore()).at("porta").as_int64())
                      : 0;
    }

    // The script has one step per line and must be set before the disco_attacca that is to run it.
    void aiutante(const std::string& passi) {
        imposta("ORVANE_FINTO_AIUTANTE", ORVANE_FINTO_AIUTANTE);
        imposta("ORVANE_FINTO_PASSI", passi);
    }

    json::value stato_ponte() {
        auto r = chiama("ponte_stato");
        EXPECT_TRUE(r.ok());
        return json::parse(r.valore());
    }

    // Reads the channel error with the bridge slot locked and copies it out before the lock goes;
    // no bridge gives nullopt. Stato is a parameter and not a capture because a coroutine keeps
    // its parameters in its frame, but not the lambda's captures.
    std::optional<std::string> ultimo_errore_canali() {
        return esegui(rt, [](Stato& s) -> boost::asio::awaitable<std::optional<std::string>> {
            auto ponte = co_await s.ponte.blocca();
            co_return *ponte ? (*ponte)->ultimo_errore->copia() : std::nullopt;
        }(stato));
    }

    RelayProva relay;
    Stato stato{rt.esecutore()};
};

bool in_ascolto(std::uint16_t porta) {
    return Presa::connetti(porta).valida();
}

TEST_F(Comandi, INomiSonoEsattiENullaGiraSuUnaChiamataSbagliata) {
    for (std::string_view nome : {"Ponte_stato", "PONTE_FERMA", "ponte_avvia ", "disco", ""})
        EXPECT_EQ(chiama(nome).errore(), "Command " + std::string(nome) + " not found");

    EXPECT_EQ(chiama("ponte_stato").valore(),
              R"({"ponte":false,"porta":0,"id":"","disco":false,"installata":true})");
    EXPECT_EQ(chiama("ponte_ferma").valore(), "null");
    // Same state, two answers: with good arguments the missing bridge is the cause, with a wrong
    // iqn the argument error is. A bad argument takes precedence over the missing bridge.
    EXPECT_EQ(chiama("disco_attacca").errore(), non_acceso);
    EXPECT_EQ(chiama("disco_attacca", R"({"iqn":5})").errore(),
              "invalid args `iqn` for command `disco_attacca`: invalid type: integer `5`, "
              "expected a string");
}

// Bad arguments must be refused before the running bridge is replaced; a start that fails later
// does take it down, as UnAvvioFallitoNonLasciaNessunPonte shows.
TEST_F(Comandi, GliErroriNegliArgomentiNonToccanoIlPonteAcceso) {
    const auto porta = accendi();
    const std::string frame = "invalid args `{}` for command `ponte_avvia`: ";
    struct Caso {
        std::string argomenti, errore;
    };
    // Both avvio calls give the same text, so the position found in one fits the other; 65536 is
    // one past the u16 range.
    const Caso casi[] = {
        {R"({"credenziale":"c","id":"i","portaRemota":1})",
         "invalid args `server` for command `ponte_avvia`: command ponte_avvia missing required "
         "key server"},
        {avvio("pronto", "").replace(avvio("pronto", "").find("3260"), 4, "65536"),
         "invalid args `portaRemota` for command `ponte_avvia`: invalid value: integer `65536`, "
         "expected u16"},
        {avvio("pronto", "").replace(avvio("pronto", "").find("3260"), 4, "\"3260\""),
         "invalid args `portaRemota` for command `ponte_avvia`: invalid type: string \"3260\", "
         "expected u16"},
    };
    for (const auto& c : casi)
        EXPECT_EQ(chiama("ponte_avvia", c.argomenti).errore(), c.errore);
    // Goes to smista directly because lancia can only build JSON arguments. The promise is
    // captured by reference, which holds because get() below waits for the answer.
    auto bytes = std::promise<Risposta>();
    smista(rt.esecutore(), stato, "ponte_avvia", Argomenti{true, ""},
           [&](Risposta r) { bytes.set_value(std::move(r)); });
    EXPECT_EQ(bytes.get_future().get().errore(),
              "invalid args `server` for command `ponte_avvia`: command ponte_avvia expected a "
              "value for key server but the IPC call used a bytes payload");

    // Only the first start probed the relay (counted before the port is
    // tried: a connection to it opens a channel through the relay).
    EXPECT_EQ(relay.connessioni().size(), 1u);
    const auto s = stato_ponte();
    EXPECT_EQ(s.at("ponte"), true);
    EXPECT_EQ(s.at("porta"), porta);
    EXPECT_TRUE(in_ascolto(porta));
}

TEST_F(Comandi, AvviaRispondePortaEIdEFermaLiberaIlPosto) {
    const auto porta = accendi("pronto");
    EXPECT_EQ(json::serialize(stato_ponte()),
              R"({"ponte":true,"porta":)" + std::to_string(porta) +
                  R"(,"id":"pronto","disco":false,"installata":true})");
    EXPECT_EQ(chiama("ponte_ferma").valore(), "null");
    EXPECT_EQ(stato_ponte().at("ponte"), false);
    EXPECT_TRUE(entro(5s, [&] { return !in_ascolto(porta); }));
}

TEST_F(Comandi, LaPortaLocalePredefinitaE3260) {
    if (in_ascolto(3260))
        GTEST_SKIP() << "127.0.0.1:3260 is taken on this machine";
    // Missing and null both mean 3260, unlike 0, which asks the system for a port.
    for (const char* extra : {"", R"(,"portaLocale":null)"}) {
        auto r = chiama("ponte_avvia", avvio("pronto", extra));
        ASSERT_TRUE(r.ok()) << r.errore();
        EXPECT_EQ(r.valore(), R"({"porta":3260,"id":"pronto"})");
        ASSERT_TRUE(chiama("ponte_ferma").ok());
        // The next round needs the same port, so it must be free first.
        EXPECT_TRUE(entro(5s, [] { return !in_ascolto(3260); }));
    }
}

TEST_F(Comandi, UnAvvioFallitoNonLasciaNessunPonte) {
    const auto vecchia = accendi();
    relay.cambia_credenziale("un'altra");
    EXPECT_EQ(chiama("ponte_avvia", avvio("pronto")).errore(),
              "il server ha rifiutato la credenziale della console: ricarica la pagina (Ctrl+F5) "
              "e riprova a condividere il disco.");
    // The old bridge is gone although the new one never came up: a start refused by the relay
    // gives up the old bridge too.
    EXPECT_EQ(stato_ponte().at("ponte"), false);
    EXPECT_EQ(chiama("disco_attacca").errore(), non_acceso);
    EXPECT_TRUE(entro(5s, [&] { return !in_ascolto(vecchia); }));
}

TEST_F(Comandi, DueAvviInsiemeLascianoEsattamenteUnPonte) {
    auto primo = lancia("ponte_avvia", avvio("pronto", R"(,"portaLocale":0)"));
    auto secondo = lancia("ponte_avvia", avvio("pronto", R"(,"portaLocale":0)"));
    auto a = primo.get(), b = secondo.get();
    ASSERT_TRUE(a.ok() && b.ok()) << a.errore() << b.errore();
    const auto pa = json::parse(a.valore()).at("porta").as_int64();
    const auto pb = json::parse(b.valore()).at("porta").as_int64();
    // Read only after both starts have answered, so it names the survivor. Which one that is
    // depends on timing: with pa 50001, pb 50002 and rimasta 50002, spenta is 50001 and must stop
    // listening.
    const auto rimasta = stato_ponte().at("porta").as_int64();
    ASSERT_TRUE(rimasta == pa || rimasta == pb);
    const auto spenta = static_cast<std::uint16_t>(rimasta == pa ? pb : pa);
    EXPECT_TRUE(in_ascolto(static_cast<std::uint16_t>(rimasta)));
    EXPECT_TRUE(entro(5s, [&] { return !in_ascolto(spenta); }));
}

TEST_F(Comandi, AttaccoStatoEDistaccoOrdinato) {
    accendi();
    aiutante(aiutante_buono);
    EXPECT_EQ(chiama("disco_attacca", R"({"iqn":null})").valore(),
              R"({"disco":3,"nome":"Disco finto","byte":1048576})");
    EXPECT_EQ(stato_ponte().at("disco"), true);
    EXPECT_EQ(chiama("disco_attacca").errore(), gia_attaccato);

    EXPECT_EQ(chiama("ponte_ferma").valore(), "null");
    EXPECT_TRUE(entro(5s, [&] { return registro() == stacco_col_ponte; })) << registro();
    const auto s = stato_ponte();
    EXPECT_EQ(s.at("ponte"), false);
    EXPECT_EQ(s.at("disco"), false);
}

TEST_F(Comandi, LoStatoLasciaUnAiutanteAndatoEAttaccaPuoRipartire) {
    accendi();
    aiutante("scrivi {segreto}\\n\n"
             "scrivi {\"ok\":true,\"disco\":-1,\"nome\":\"collegato\"}\\n\n"
             "chiudi\n");
    ASSERT_TRUE(chiama("disco_attacca").ok());
    // The helper must have ended before the status is asked, or the slot could still count as
    // taken.
    ASSERT_TRUE(entro(5s, [&] { return registro().find("chiuso") != std::string::npos; }));
    EXPECT_EQ(stato_ponte().at("disco"), false);
    // Refusing consent makes the next attach fail at a later step: getting this text and not
    // gia_attaccato shows the slot was free again.
    imposta("ORVANE_FINTO_CONSENSO", "no");
    EXPECT_EQ(chiama("disco_attacca").errore(), rifiuto_consenso);
}

TEST_F(Comandi, LoStatoAspettaUnAttaccoInCorso) {
    accendi();
    aiutante("scrivi {segreto}\\n\n"
             "dormi 1500\n"
             "scrivi {\"ok\":true,\"disco\":1}\\n\n"
             "aspetta_fine\n");
    auto attacco = lancia("disco_attacca");
    // The elevation request was made: the attach holds the disk slot's lock.
    ASSERT_TRUE(entro(5s, [&] { return contenuto(cartella / "comandi.txt") != ""; }));
    auto stato_durante = lancia("ponte_stato");
    // The helper sleeps 1500 ms before it reports, so 800 ms without an answer falls inside the
    // attach; the status then sees the finished attach and says true.
    EXPECT_EQ(stato_durante.wait_for(800ms), std::future_status::timeout);
    ASSERT_TRUE(attacco.get().ok());
    EXPECT_EQ(json::parse(stato_durante.get().valore()).at("disco"), true);
}

TEST_F(Comandi, UnNuovoAvvioStaccaIlDiscoPrimaCheIlSuoPonteSiFermi) {
    const auto vecchia = accendi();
    aiutante(aiutante_buono);
    ASSERT_TRUE(chiama("disco_attacca").ok());
    // Started with the disk still attached: the log must match that of an orderly stop, so the
    // detach ran while a bridge was up.
    const auto nuova = accendi();
    EXPECT_TRUE(entro(5s, [&] { return registro() == stacco_col_ponte; })) << registro();
    const auto s = stato_ponte();
    EXPECT_EQ(s.at("porta"), nuova);
    EXPECT_EQ(s.at("disco"), false);
    EXPECT_TRUE(entro(5s, [&] { return !in_ascolto(vecchia); }));
}

TEST_F(Comandi, IlFallimentoDellAttaccoESpiegatoDallUltimoFallimentoDiCanale) {
    // The probe is answered "ready", every channel after it is refused.
    const auto porta = accendi("pronto/rifiuta");
    {
        auto iniziatore = Presa::connetti(porta);
        ASSERT_TRUE(iniziatore.valida());
        EXPECT_EQ(iniziatore.ricevi_fino_alla_fine(), "");
    }
    // The channel task records its failure just after it lets the connection go.
    ASSERT_TRUE(entro(5s, [&] { return ultimo_errore_canali().has_value(); }));
    imposta("ORVANE_FINTO_CONSENSO", "no");
    const auto errore = chiama("disco_attacca").errore();
    // rfind from position 0 can match only there, so this tests the prefix; the tail holds detail
    // that is checked apart.
    EXPECT_EQ(errore.rfind(rifiuto_consenso + "\n\nMa il motivo vero e' un altro: canale 1: il PC "
                                              "del cliente ha rifiutato: ",
                           0),
              0u)
        << errore;
    EXPECT_NE(errore.find("\"chiuso\""), std::string::npos) << errore;
    // Without a channel failure the attach's own text stands alone.
    ASSERT_TRUE(chiama("ponte_ferma").ok());
    // A fresh bridge starts with no recorded channel failure, so the earlier one must not show up
    // in this answer.
    accendi("pronto");
    EXPECT_EQ(chiama("disco_attacca").errore(), rifiuto_consenso);
}

} // namespace
} // namespace orvane::prova
