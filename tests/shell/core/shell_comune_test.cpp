// The engine-independent halves of the shell: the page's message format, the
// access decision on both documents, answer and event routing by document,
// what the page hears of files dragged onto the window.

#include "banco_facolta.hpp"
#include "impostazioni.hpp"
#include "shell/core/ciclo_documento.hpp"
#include "shell/core/documenti.hpp"
#include "shell/core/messaggi.hpp"
#include "shell/core/trascinamento.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvane::shell {
namespace {

namespace json = boost::json;

const std::string console = std::string("https://") + impostazioni::host_servizio + "/console/";
const std::string altrove = "https://altro.example/";

std::string gettone_numero(std::uint64_t n) {
    static constexpr char cifre[] = "0123456789abcdef";
    std::string g(16, '0');
    for (int i = 15; i >= 0; --i, n >>= 4)
        g[static_cast<std::size_t>(i)] = cifre[n & 15];
    return g;
}

TEST(MessaggiPagina, LeChiamateSiLeggonoSoloDaiLoroCampi) {
    auto letta = leggi_chiamata(R"({"id":7,"nome":"ponte_stato","json":"{\"a\":1}"})");
    ASSERT_TRUE(letta) << letta.errore();
    EXPECT_EQ(letta->id, 7u);
    EXPECT_EQ(letta->nome, "ponte_stato");
    EXPECT_FALSE(letta->argomenti.payload_byte);
    EXPECT_EQ(letta->argomenti.json, R"({"a":1})");

    // An address in the message is the page's claim, and is not read at all.
    letta = leggi_chiamata(R"({"id":1.0,"nome":"x","indirizzo":"https://finto/","byte":true})");
    ASSERT_TRUE(letta) << letta.errore();
    EXPECT_EQ(letta->id, 1u);
    EXPECT_TRUE(letta->argomenti.payload_byte);

    letta = leggi_chiamata(R"({"id":2,"nome":"x"})");
    ASSERT_TRUE(letta);
    EXPECT_EQ(letta->argomenti.json, "{}");
    EXPECT_EQ(letta->documento, "");

    // The document's token is read only when it is one the script could draw.
    letta = leggi_chiamata(R"({"id":3,"nome":"x","documento":"0123456789abcdef"})");
    ASSERT_TRUE(letta);
    EXPECT_EQ(letta->documento, "0123456789abcdef");
    for (std::string_view m : {R"({"id":3,"nome":"x","documento":"0123456789ABCDEF"})",
                               R"({"id":3,"nome":"x","documento":"0123456789abcde"})",
                               R"({"id":3,"nome":"x","documento":12345678901234567})",
                               R"({"id":3,"nome":"x","documento":"0123456789abcdef\u0000"})"}) {
        letta = leggi_chiamata(m);
        ASSERT_TRUE(letta) << m;
        EXPECT_EQ(letta->documento, "") << m;
    }
    const auto passo = leggi_trascinamento(
        R"({"tipo":"trascina","fase":"esce","x":1,"y":2,"documento":"fedcba9876543210"})");
    ASSERT_TRUE(passo);
    EXPECT_EQ(passo->documento, "fedcba9876543210");
}

TEST(MessaggiPagina, IMessaggiACuiNonSiPuoRispondereSonoRifiutati) {
    for (std::string_view m : {"", "non json", "[1,2]", R"({"nome":"x"})",
                               R"({"id":-1,"nome":"x"})", R"({"id":1.5,"nome":"x"})",
                               R"({"id":"1","nome":"x"})", R"({"id":1})", R"({"id":1,"nome":3})"})
        EXPECT_FALSE(leggi_chiamata(m)) << m;
}

TEST(MessaggiPagina, RisposteEdEventiSonoJsonCheLaPaginaSaLeggere) {
    auto r = json::parse(testo_risposta(3, Esito<std::string>(R"({"porta":3260})")));
    EXPECT_EQ(r.at("tipo"), "risposta");
    EXPECT_EQ(r.at("id"), 3);
    EXPECT_EQ(r.at("ok"), true);
    EXPECT_EQ(r.at("valore"), R"({"porta":3260})");
    EXPECT_FALSE(r.as_object().contains("documento"));
    r = json::parse(testo_risposta(3, Esito<std::string>("1"), "0123456789abcdef"));
    EXPECT_EQ(r.at("documento"), "0123456789abcdef");

    r = json::parse(
        testo_risposta(4, Esito<std::string>(fallimento("testo \"con\" virgolette\n"))));
    EXPECT_EQ(r.at("ok"), false);
    EXPECT_EQ(r.at("errore"), "testo \"con\" virgolette\n");

    auto e = json::parse(testo_evento("orvane://trascina-esce", "null"));
    EXPECT_EQ(e.at("tipo"), "evento");
    EXPECT_EQ(e.at("evento"), "orvane://trascina-esce");
    EXPECT_TRUE(e.at("payload").is_null());
    e = json::parse(testo_evento("x", R"({"percorsi":["C:\\a b"]})"));
    EXPECT_EQ(e.at("payload").at("percorsi").at(0), "C:\\a b");
    // Broken payload text never breaks the message around it.
    EXPECT_TRUE(json::parse(testo_evento("x", "{rotto")).at("payload").is_null());
}

TEST(DocumentiFinestra, UnaRispostaVaSoloAlDocumentoCheHaChiesto) {
    CicloDocumento c;
    documento_caricato(c, std::nullopt, console);
    const auto per = [&c](std::uint64_t generazione) {
        return sorte(c, Invio{Provenienza{generazione, true}, {}, "null", nullptr}, "main");
    };
    const auto chi_chiede = c.documento.principale.generazione;
    EXPECT_EQ(per(chi_chiede), Sorte::consegna);
    // The page's process is lost: nothing reaches it meanwhile.
    processo_perso(c);
    EXPECT_EQ(per(chi_chiede), Sorte::scarta);
    // The console page again, but another document: the answer is dropped.
    documento_caricato(c, std::nullopt, console);
    EXPECT_EQ(per(chi_chiede), Sorte::scarta);
    EXPECT_EQ(per(c.documento.principale.generazione), Sorte::consegna);
    documento_caricato(c, std::nullopt, altrove);
    EXPECT_EQ(per(c.documento.principale.generazione), Sorte::scarta);
}

TEST(DocumentiFinestra, IMessaggiDiUnDocumentoSostituitoNonSonoDiNessuno) {
    const std::string vecchio(16, 'a'), nuovo(16, 'b'), muto(16, 'c');
    DocumentiVisti visti;
    EXPECT_TRUE(da_documento_attuale(visti, vecchio));
    EXPECT_TRUE(da_documento_attuale(visti, vecchio));
    // A reload: the same address, another document.
    documento_sostituito(visti);
    EXPECT_FALSE(da_documento_attuale(visti, vecchio));
    EXPECT_TRUE(da_documento_attuale(visti, nuovo));
    // A page that never spoke before it went is not known by its token.
    EXPECT_TRUE(da_documento_attuale(visti, muto));
    documento_sostituito(visti);
    for (const auto& g : {vecchio, nuovo, muto})
        EXPECT_FALSE(da_documento_attuale(visti, g)) << g;
    // No token, or one the script could not have drawn: nobody's.
    for (std::string_view g : {"", "0123", "0123456789ABCDEF", "0123456789abcdeg"})
        EXPECT_FALSE(da_documento_attuale(visti, g)) << g;
}

// On WebKitGTK every frame's document draws a token of its own: a page whose
// frames spoke, or whose one frame loaded again and again, still has its own
// token refused once a reload replaced it.
TEST(DocumentiFinestra, LeCorniciNonFannoDimenticareIlDocumentoPrincipale) {
    for (const std::uint64_t cornici : {8u, 9u, 40u, 500u}) {
        SCOPED_TRACE(::testing::Message() << cornici << " frame documents");
        DocumentiVisti visti;
        const auto principale = gettone_numero(0);
        ASSERT_TRUE(da_documento_attuale(visti, principale));
        for (std::uint64_t n = 1; n <= cornici; ++n)
            ASSERT_TRUE(da_documento_attuale(visti, gettone_numero(n)));
        documento_sostituito(visti);
        // The old top document's message that arrives after the reload.
        EXPECT_FALSE(da_documento_attuale(visti, principale));
        for (std::uint64_t n = 1; n <= cornici; ++n)
            EXPECT_FALSE(da_documento_attuale(visti, gettone_numero(n))) << n;
    }
}

// Random pages speaking and being replaced, against the rule: a token once
// seen and then replaced is never taken again, however many came since within
// the bound, and the shown document's own token is always taken.
TEST(DocumentiFinestra, UnGettoneLasciatoNonTornaMaiAttuale) {
    const auto seme = std::random_device{}();
    std::mt19937 caso(seme);
    SCOPED_TRACE(::testing::Message() << "seed " << seme);
    DocumentiVisti visti;
    std::vector<std::string> lasciati;
    std::vector<std::string> da_lasciare;
    std::uint64_t prossimo = 0;
    std::string attuale = gettone_numero(prossimo++);
    for (int passo = 0; passo < 5000; ++passo) {
        switch (caso() % 4) {
        case 0: // the shown document speaks
            ASSERT_TRUE(da_documento_attuale(visti, attuale));
            da_lasciare.push_back(attuale);
            break;
        case 1: // a document gone speaks late
            if (!lasciati.empty()) {
                ASSERT_FALSE(da_documento_attuale(visti, lasciati[caso() % lasciati.size()]));
            }
            break;
        case 2: // the top document changes
            documento_sostituito(visti);
            lasciati.insert(lasciati.end(), da_lasciare.begin(), da_lasciare.end());
            da_lasciare.clear();
            attuale = gettone_numero(prossimo++);
            // Only the latest are remembered: the bound is well past any
            // message a page still has on its way.
            if (lasciati.size() > 512)
                lasciati.erase(lasciati.begin(), lasciati.end() - 512);
            break;
        default: // the shown document speaks more than once
            ASSERT_TRUE(da_documento_attuale(visti, attuale));
            ASSERT_TRUE(da_documento_attuale(visti, attuale));
            da_lasciare.push_back(attuale);
        }
    }
}

TEST(DocumentiFinestra, GliEventiArrivanoSoloAUnDocumentoDellaConsoleInAscolto) {
    BancoFacolta banco;
    documento_caricato(banco.ciclo, std::nullopt, console);
    const Documento& d = banco.ciclo.documento;
    const auto ascolta = [&](std::string_view evento) {
        auto id = banco.chiama("eventi.ascolta",
                               Argomenti{.json = R"({"evento":")" + std::string(evento) + "\"}"});
        EXPECT_TRUE(id && *id);
        return std::stoull(id->valore());
    };

    EXPECT_FALSE(evento_consegnabile(d, "main", "orvane://trascina-entra"));
    const auto id = ascolta("orvane://trascina-entra");
    EXPECT_TRUE(evento_consegnabile(d, "main", "orvane://trascina-entra"));
    EXPECT_FALSE(evento_consegnabile(d, "main", "orvane://trascina-esce"));
    EXPECT_FALSE(evento_consegnabile(d, "altra", "orvane://trascina-entra"));

    auto fatto =
        banco.chiama("eventi.smetti", Argomenti{.json = R"({"id":)" + std::to_string(id) + "}"});
    ASSERT_TRUE(fatto && *fatto);
    EXPECT_FALSE(evento_consegnabile(d, "main", "orvane://trascina-entra"));

    // A new document listens to nothing, and never gets an id used before.
    ascolta("e");
    documento_caricato(banco.ciclo, std::nullopt, console);
    EXPECT_FALSE(evento_consegnabile(d, "main", "e"));
    EXPECT_GT(ascolta("e"), id + 1);

    fatto = banco.chiama("eventi.emetti", Argomenti{.json = R"({"evento":"e","payload":[1]})"});
    ASSERT_TRUE(fatto && *fatto);
    fatto = banco.chiama("eventi.emetti_a",
                         Argomenti{.json = R"({"destinazione":"altra","evento":"e"})"});
    ASSERT_TRUE(fatto && *fatto);
    ASSERT_EQ(banco.consegnati.size(), 1u);
    EXPECT_EQ(banco.consegnati[0], (std::pair<std::string, std::string>{"e", "[1]"}));

    fatto = banco.chiama("eventi.ascolta", Argomenti{.json = "{}"});
    ASSERT_TRUE(fatto);
    EXPECT_FALSE(*fatto);

    // The application's listeners are a list apart: only `app.smetti` ends one.
    const auto app = banco.chiama("app.ascolta");
    ASSERT_TRUE(app && *app);
    const auto id_app = std::stoull(app->valore());
    EXPECT_EQ(d.ascoltatori_app, std::set<std::uint64_t>{id_app});
    EXPECT_FALSE(d.ascoltatori.contains(id_app));
    const Argomenti di_app{.json = R"({"id":)" + std::to_string(id_app) + "}"};
    fatto = banco.chiama("eventi.smetti", di_app);
    ASSERT_TRUE(fatto && *fatto);
    EXPECT_EQ(d.ascoltatori_app.size(), 1u);
    fatto = banco.chiama("app.smetti", di_app);
    ASSERT_TRUE(fatto && *fatto);
    EXPECT_TRUE(d.ascoltatori_app.empty());
}

// One drag as the platform reports it, step by step: 'e' the files arrive,
// 's' they move, 'r' they drop, 'u' they leave. Each step's event, if any,
// as "event payload".
std::vector<std::string> trascina(std::string_view passi,
                                  const std::vector<std::string>& percorsi) {
    Trascinamento t;
    std::vector<std::string> visti;
    const auto vedi = [&](const std::optional<EventoTrascinamento>& e) {
        if (e)
            visti.push_back(std::string(e->evento) + " " + e->payload_json);
    };
    std::int64_t x = 0;
    for (const char passo : passi) {
        const PuntoTrascinamento punto{x, 2 * x};
        x += 10;
        if (passo == 'e')
            vedi(trascinamento_entra(t, percorsi, punto));
        else if (passo == 's')
            vedi(trascinamento_sopra(t, punto));
        else if (passo == 'r')
            vedi(trascinamento_rilascia(t, percorsi, punto));
        else
            vedi(trascinamento_esce(t));
    }
    return visti;
}

TEST(FileTrascinati, LaPaginaSenteUnTrascinamentoDallArrivoAllaFine) {
    const std::vector<std::string> file = {"/casa/perché \"così\".txt", "C:\\Dati\\日本.iso"};
    const std::string elenco = R"(["/casa/perché \"così\".txt","C:\\Dati\\日本.iso"])";
    const auto carico = [&](int x) {
        return R"({"percorsi":)" + elenco + R"(,"posizione":{"x":)" + std::to_string(x) +
               R"(,"y":)" + std::to_string(2 * x) + "}}";
    };
    const std::string entra = "orvane://trascina-entra ", sopra = "orvane://trascina-sopra ",
                      rilascia = "orvane://trascina-rilascia ",
                      esce = "orvane://trascina-esce null";
    const struct {
        std::string_view passi;
        std::vector<std::string> attesi;
    } casi[] = {
        {"essr",
         {entra + carico(0), sopra + carico(10), sopra + carico(20), rilascia + carico(30)}},
        {"esu", {entra + carico(0), sopra + carico(10), esce}},
        // Nothing is told after the end, until files arrive again.
        {"erssuu", {entra + carico(0), rilascia + carico(10)}},
        {"euusesr",
         {entra + carico(0), esce, entra + carico(40), sopra + carico(50), rilascia + carico(60)}},
        // Moves and leaves before any arrival say nothing; a drop still does.
        {"sur", {rilascia + carico(20)}},
    };
    for (const auto& c : casi)
        EXPECT_EQ(trascina(c.passi, file), c.attesi) << c.passi;

    // Every payload is JSON the page reads back to the same paths.
    for (const auto& visto : trascina("esr", file)) {
        const auto carico_letto = json::parse(visto.substr(visto.find(' ') + 1));
        EXPECT_EQ(carico_letto.at("percorsi"), json::parse(elenco)) << visto;
    }
    EXPECT_EQ(
        trascina("er", {}),
        (std::vector<std::string>{entra + R"({"percorsi":[],"posizione":{"x":0,"y":0}})",
                                  rilascia + R"({"percorsi":[],"posizione":{"x":10,"y":20}})"}));
}

// What a page posts of a drag where the engine's only channel is a text
// message: exactly one of the four steps, with whole coordinates no view
// could exceed; anything else is no drag step at all.
TEST(FileTrascinati, IlMessaggioDiTrascinamentoELettoConRigore) {
    const struct {
        std::string_view testo;
        std::optional<std::pair<FaseTrascinamento, PuntoTrascinamento>> atteso;
    } casi[] = {
        {R"({"tipo":"trascina","fase":"entra","x":100,"y":80})",
         {{FaseTrascinamento::entra, {100, 80}}}},
        {R"({"fase":"sopra","y":-3,"x":0.0,"tipo":"trascina","altro":[1]})",
         {{FaseTrascinamento::sopra, {0, -3}}}},
        {R"({"tipo":"trascina","fase":"rilascia","x":1000000,"y":-1000000})",
         {{FaseTrascinamento::rilascia, {1000000, -1000000}}}},
        {R"({"tipo":"trascina","fase":"esce","x":2e2,"y":0})",
         {{FaseTrascinamento::esce, {200, 0}}}},
        {R"({"tipo":"trascina","fase":"esce","x":1000001,"y":0})", std::nullopt},
        {R"({"tipo":"trascina","fase":"esce","x":1e300,"y":0})", std::nullopt},
        {R"({"tipo":"trascina","fase":"esce","x":18446744073709551615,"y":0})", std::nullopt},
        {R"({"tipo":"trascina","fase":"esce","x":-9223372036854775808,"y":0})", std::nullopt},
        {R"({"tipo":"trascina","fase":"esce","x":0.5,"y":0})", std::nullopt},
        {R"({"tipo":"trascina","fase":"esce","x":"1","y":0})", std::nullopt},
        {R"({"tipo":"trascina","fase":"esce","x":true,"y":0})", std::nullopt},
        {R"({"tipo":"trascina","fase":"esce","x":null,"y":0})", std::nullopt},
        {R"({"tipo":"trascina","fase":"esce","x":1})", std::nullopt},
        {R"({"tipo":"trascina","fase":"Esce","x":1,"y":0})", std::nullopt},
        {R"({"tipo":"trascina","fase":"lascia","x":1,"y":0})", std::nullopt},
        {R"({"tipo":"trascina","x":1,"y":0})", std::nullopt},
        {R"({"tipo":"Trascina","fase":"esce","x":1,"y":0})", std::nullopt},
        {R"({"id":1,"nome":"app.nome","json":"{}"})", std::nullopt},
        {R"(["trascina","esce",1,0])", std::nullopt},
        {R"({"tipo":"trascina","fase":"esce","x":1,"y":0)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : casi) {
        const auto letto = leggi_trascinamento(c.testo);
        ASSERT_EQ(letto.has_value(), c.atteso.has_value()) << c.testo;
        if (!letto)
            continue;
        EXPECT_EQ(letto->fase, c.atteso->first) << c.testo;
        EXPECT_EQ(letto->punto.x, c.atteso->second.x) << c.testo;
        EXPECT_EQ(letto->punto.y, c.atteso->second.y) << c.testo;
    }
}

} // namespace
} // namespace orvane::shell
