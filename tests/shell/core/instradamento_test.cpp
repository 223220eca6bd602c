// The call path every engine shares, driven without an engine: a recording
// backend stands where WebKitGTK or WebView2 would be.

#include "impostazioni.hpp"
#include "shell/core/instradamento.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::shell {
namespace {

const std::string console = std::string("https://") + impostazioni::host_servizio + "/console/";
const std::string altrove = "https://altro.example/";

namespace json = boost::json;

struct MotoreRegistra final : Motore {
    std::vector<LetturaFinestra> finestra_chiesta;
    std::vector<std::string> cartelle_chieste;
    std::vector<std::pair<std::string, std::string>> eventi; // name, payload JSON text
    std::vector<json::value> risposte;
    std::vector<std::function<void()>> coda; // the UI thread's work, run by `svuota`

    std::string versione_shell() override { return "Motore 1.0"; }
    Esito<std::string> cartella_base(std::string_view cartella) override {
        cartelle_chieste.emplace_back(cartella);
        return std::string(R"("/casa")");
    }
    Esito<std::string> facolta_finestra(LetturaFinestra lettura, const LettoreArgomenti&) override {
        finestra_chiesta.push_back(lettura);
        if (lettura == LetturaFinestra::titolo)
            return std::string(R"("Titolo")");
        return fallimento("non si legge");
    }
    void in_coda_ui(std::function<void()> lavoro) override { coda.push_back(std::move(lavoro)); }
    void invia(std::string_view testo, std::string_view) override {
        auto v = json::parse(testo);
        if (v.at("tipo") == "evento")
            eventi.emplace_back(v.at("evento").as_string(), json::serialize(v.at("payload")));
        else
            risposte.push_back(std::move(v));
    }
    void svuota() {
        for (auto& lavoro : std::exchange(coda, {}))
            lavoro();
    }
};

// A call's own way back, as WebKitGTK's reply handle is: it records what it
// sends, and when it is let go.
struct RecapitoRegistra final : Recapito {
    std::vector<std::string>& inviati;
    bool& lasciato;
    RecapitoRegistra(std::vector<std::string>& i, bool& l) : inviati(i), lasciato(l) {}
    ~RecapitoRegistra() override { lasciato = true; }
    void invia(std::string_view testo) override { inviati.emplace_back(testo); }
};

std::string gettone(char c) {
    return std::string(16, c);
}

std::string messaggio(std::uint64_t id, std::string_view nome, std::string_view documento,
                      std::string_view argomenti = "{}") {
    return json::serialize(
        json::object{{"id", id}, {"nome", nome}, {"json", argomenti}, {"documento", documento}});
}

struct Banco {
    MotoreRegistra motore;
    std::vector<std::string> smistati;
    Instradamento instradamento{
        configurazione(),
        [this](std::string_view nome, Argomenti argomenti, Rispondi rispondi) {
            smistati.emplace_back(nome);
            if (nome == "due_volte") {
                rispondi(std::string("1"));
                rispondi(std::string("2"));
                return true;
            }
            if (nome != "ponte_stato")
                return false;
            rispondi(std::string("{\"comando\":" + argomenti.json + "}"));
            return true;
        },
        motore};

    Banco() { instradamento.documento_caricato(std::nullopt, console); }

    // The one answer the call gets, as text: the value, or "!" and the failure.
    std::string chiama(std::string_view nome, std::string json = "{}",
                       const std::string& da = console) {
        const Chiamante chiamante{"main", da, instradamento.documento().principale.indirizzo};
        std::vector<std::string> risposte;
        instradamento.chiama(chiamante, nome, Argomenti{.json = std::move(json)},
                             [&](Esito<std::string> esito) {
                                 risposte.push_back(esito ? esito.valore() : "!" + esito.errore());
                             });
        EXPECT_EQ(risposte.size(), 1u) << nome;
        return risposte.empty() ? std::string() : risposte.front();
    }
};

TEST(Instradamento, OgniChiamataTrovaChiLaServe) {
    struct Caso {
        std::string_view nome;
        std::string argomenti;
        std::string da;
        std::string risposta;
        std::vector<LetturaFinestra> finestra; // what the backend's window reads were asked
        std::vector<std::string> smistati;     // what reached the dispatcher
    };
    const std::vector<Caso> casi = {
        // A page elsewhere is refused before anything runs.
        {"ponte_stato", "{}", altrove, "!Command ponte_stato not allowed by ACL", {}, {}},
        {"finestre.titolo", "{}", altrove, "!Command finestre.titolo not allowed by ACL", {}, {}},
        // The window-less facilities answer from the configuration and the engine.
        {"app.nome", "{}", console, R"("Orvane Console")", {}, {}},
        {"app.versione_shell", "{}", console, R"("Motore 1.0")", {}, {}},
        {"percorsi.cartella_base", R"({"cartella":"home"})", console, R"("/casa")", {}, {}},
        {"percorsi.cartella_base",
         "{}",
         console,
         "!invalid args `cartella` for command `percorsi.cartella_base`: command "
         "percorsi.cartella_base missing required key cartella",
         {},
         {}},
        // The window facilities: the shared prologue first, then the backend.
        {"finestre.titolo", "{}", console, R"("Titolo")", {LetturaFinestra::titolo}, {}},
        {"finestre.elenco", "{}", console, R"(["main"])", {}, {}},
        {"finestre.titolo",
         R"({"etichetta":"altra"})",
         console,
         "!nessuna finestra con etichetta altra",
         {},
         {}},
        {"finestre.nome_scena",
         "{}",
         console,
         "!finestre.nome_scena esiste solo sui sistemi mobili",
         {},
         {}},
        // A window read the engine fails is the page's answer; a facility the
        // shell does not implement ends where any unknown name does.
        {"finestre.visibile", "{}", console, "!non si legge", {LetturaFinestra::visibile}, {}},
        {"menu.nuovo", "{}", console, "!Command menu.nuovo not found", {}, {"menu.nuovo"}},
        // Commands go to the dispatcher with their arguments.
        {"ponte_stato", R"({"a":1})", console, R"({"comando":{"a":1}})", {}, {"ponte_stato"}},
        {"comando_ignoto",
         "{}",
         altrove,
         "!Command comando_ignoto not found",
         {},
         {"comando_ignoto"}},
    };
    for (const auto& caso : casi) {
        Banco banco;
        EXPECT_EQ(banco.chiama(caso.nome, caso.argomenti, caso.da), caso.risposta) << caso.nome;
        EXPECT_EQ(banco.motore.finestra_chiesta, caso.finestra) << caso.nome;
        EXPECT_EQ(banco.smistati, caso.smistati) << caso.nome;
    }
}

// The ids of the answers the engine was handed, in order.
std::vector<std::uint64_t> id_consegnati(const MotoreRegistra& motore) {
    std::vector<std::uint64_t> id;
    for (const auto& r : motore.risposte)
        id.push_back(r.at("id").to_number<std::uint64_t>());
    return id;
}

TEST(Instradamento, LaRispostaVaSoloAlDocumentoCheHaChiesto) {
    Banco banco;
    auto& in = banco.instradamento;
    const auto pagina = gettone('a');
    // A console page, and a frame elsewhere inside it, call; their answers
    // come back on the UI thread.
    const auto due_chiamate = [&](std::uint64_t primo) {
        in.ricevi({.testo = messaggio(primo, "ponte_stato", pagina), .indirizzo = console});
        in.ricevi({.testo = messaggio(primo + 1, "ponte_stato", pagina), .indirizzo = altrove});
    };
    due_chiamate(1);
    EXPECT_TRUE(banco.motore.risposte.empty()) << "answered off the UI thread";
    banco.motore.svuota();
    ASSERT_EQ(id_consegnati(banco.motore), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(banco.motore.risposte[0].at("valore"), R"({"comando":{}})");
    EXPECT_EQ(banco.motore.risposte[0].at("documento").as_string(), pagina);
    EXPECT_EQ(banco.motore.risposte[1].at("errore"), "Command ponte_stato not allowed by ACL");

    // The same document now at a foreign address (the history API): what an
    // admitted call brings stays back, the refusal still reaches its caller.
    due_chiamate(3);
    in.indirizzo_cambiato(altrove);
    banco.motore.svuota();
    EXPECT_EQ(id_consegnati(banco.motore), (std::vector<std::uint64_t>{1, 2, 4}));

    // Another top document, even the console again, asked for neither.
    in.indirizzo_cambiato(console);
    due_chiamate(5);
    in.documento_caricato(std::nullopt, console);
    banco.motore.svuota();
    EXPECT_EQ(id_consegnati(banco.motore), (std::vector<std::uint64_t>{1, 2, 4}));
    // Nor does a call the gone page posted, read after the commit.
    in.ricevi({.testo = messaggio(7, "ponte_stato", pagina), .indirizzo = console});
    banco.motore.svuota();
    EXPECT_EQ(id_consegnati(banco.motore), (std::vector<std::uint64_t>{1, 2, 4}));
    EXPECT_EQ(banco.smistati.size(), 3u) << "a call of a document gone ran";
}

// A call with a way back of its own is answered through it, once, and the
// way back is let go on the UI thread; a call of a document gone is let go
// unanswered, and one that cannot be read is told so.
TEST(Instradamento, OgniChiamataConUnaViaPropriaLaUsaUnaVolta) {
    struct Caso {
        std::string nome;
        std::string testo;
        bool documento_lasciato;         // the sending page was replaced before the call arrived
        bool attende;                    // the answer waits for the UI thread's turn
        std::vector<std::string> valori; // what the page was sent: "valore" or "!errore"
    };
    const auto pagina = gettone('b');
    const std::vector<Caso> casi = {
        {"answer", messaggio(0, "ponte_stato", pagina), false, true, {R"({"comando":{}})"}},
        {"not found",
         messaggio(0, "comando_ignoto", pagina),
         false,
         true,
         {"!Command comando_ignoto not found"}},
        {"answered twice", messaggio(0, "due_volte", pagina), false, true, {"1"}},
        {"document gone", messaggio(0, "ponte_stato", pagina), true, false, {}},
        {"no token", messaggio(0, "ponte_stato", ""), false, false, {}},
        {"unreadable", "non json", false, false, {"!invalid message"}},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        Banco banco;
        auto& in = banco.instradamento;
        if (caso.documento_lasciato) {
            in.ricevi({.testo = messaggio(0, "app.nome", pagina), .indirizzo = console});
            in.documento_caricato(std::nullopt, console);
        }
        banco.motore.svuota();
        std::vector<std::string> inviati;
        bool lasciato = false;
        in.ricevi({.testo = caso.testo,
                   .indirizzo = console,
                   .recapito = std::make_unique<RecapitoRegistra>(inviati, lasciato)});
        EXPECT_EQ(lasciato, !caso.attende);
        EXPECT_EQ(inviati.empty(), caso.attende || caso.valori.empty());
        banco.motore.svuota();
        EXPECT_TRUE(lasciato);
        EXPECT_TRUE(banco.motore.risposte.empty()) << "answered on the engine's channel";
        std::vector<std::string> valori;
        for (const auto& t : inviati) {
            const auto r = json::parse(t);
            if (r.at("ok").as_bool())
                valori.emplace_back(r.at("valore").as_string());
            else
                valori.push_back("!" + std::string(r.at("errore").as_string()));
        }
        EXPECT_EQ(valori, caso.valori);
    }
}

std::string trascina(std::string_view fase, std::string_view documento) {
    return json::serialize(json::object{
        {"tipo", "trascina"}, {"fase", fase}, {"x", 3}, {"y", 4}, {"documento", documento}});
}

// While the top frame leaves the shown document, that document still calls;
// its answers and events wait for the navigation's end, files dragged over
// it included, and start over with the next navigation.
TEST(Instradamento, MentreIlDocumentoVieneLasciatoRisposteEdEventiAttendono) {
    Banco banco;
    auto& in = banco.instradamento;
    const auto pagina = gettone('c');
    const auto ricevi = [&](std::string testo) {
        in.ricevi({.testo = testo, .indirizzo = console, .file_rilasciati = [] {
                       return std::vector<std::string>{"/tmp/a b"};
                   }});
    };
    for (const auto* evento :
         {"orvane://trascina-entra", "orvane://trascina-sopra", "orvane://trascina-rilascia"})
        ricevi(messaggio(1, "eventi.ascolta", pagina,
                         json::serialize(json::object{{"evento", evento}})));
    banco.motore.svuota();
    ASSERT_EQ(banco.motore.risposte.size(), 3u);

    in.navigazione_iniziata(5);
    ricevi(messaggio(2, "ponte_stato", pagina));
    ricevi(trascina("entra", pagina));
    ricevi(trascina("sopra", pagina));
    banco.motore.svuota();
    in.navigazione_finita(4); // an earlier one's end
    EXPECT_EQ(banco.motore.risposte.size(), 3u);
    EXPECT_TRUE(banco.motore.eventi.empty());

    // The navigation ends with no document: everything arrives, in order.
    in.navigazione_finita(5);
    ASSERT_EQ(banco.motore.risposte.size(), 4u);
    EXPECT_EQ(banco.motore.risposte[3].at("id"), 2);
    using Evento = std::pair<std::string, std::string>;
    const std::string punto = R"("posizione":{"x":3,"y":4})";
    EXPECT_EQ(
        banco.motore.eventi,
        (std::vector<Evento>{{"orvane://trascina-entra", R"({"percorsi":[],)" + punto + "}"},
                             {"orvane://trascina-sopra", R"({"percorsi":[],)" + punto + "}"}}));

    // Another navigation: the files' arrival is news again, and a drop
    // carries the files the engine hands over.
    in.navigazione_iniziata(6);
    in.navigazione_finita(6);
    ricevi(trascina("sopra", pagina));
    ricevi(trascina("rilascia", pagina));
    ASSERT_EQ(banco.motore.eventi.size(), 3u);
    EXPECT_EQ(banco.motore.eventi[2],
              (Evento{"orvane://trascina-rilascia", R"({"percorsi":["/tmp/a b"],)" + punto + "}"}));
    // A document gone drags nothing over the one that replaced it.
    in.documento_caricato(std::nullopt, console);
    const auto nuova = gettone('d');
    ricevi(messaggio(3, "eventi.ascolta", nuova, R"({"evento":"orvane://trascina-entra"})"));
    banco.motore.svuota();
    ricevi(trascina("entra", pagina));
    EXPECT_EQ(banco.motore.eventi.size(), 3u);
    ricevi(trascina("entra", nuova));
    EXPECT_EQ(banco.motore.eventi.size(), 4u);
}

// Files dragged over the view from outside (WebKitGTK's own drag signals)
// while a new top document commits with no navigation told before it: the
// new document never heard them arrive, so it hears neither their moves,
// with the paths the old one was given, nor their leaving.
TEST(Instradamento, FileTrascinatiNonPassanoAlDocumentoSuccessivo) {
    Banco banco;
    auto& in = banco.instradamento;
    const auto ascolta = [&] {
        for (const auto* evento :
             {"orvane://trascina-entra", "orvane://trascina-sopra", "orvane://trascina-esce"})
            EXPECT_FALSE(
                banco.chiama("eventi.ascolta", json::serialize(json::object{{"evento", evento}}))
                    .starts_with("!"));
    };
    ascolta();
    in.trascina(FaseTrascinamento::entra, {"/tmp/vecchio"}, {1, 2});
    ASSERT_EQ(banco.motore.eventi.size(), 1u);

    in.documento_caricato(std::nullopt, console);
    ascolta();
    in.trascina(FaseTrascinamento::sopra, {}, {5, 6});
    in.trascina(FaseTrascinamento::esce, {}, {});
    EXPECT_EQ(banco.motore.eventi.size(), 1u);

    // The next drag is news to it from its arrival.
    in.trascina(FaseTrascinamento::entra, {"/tmp/nuovo"}, {1, 2});
    in.trascina(FaseTrascinamento::esce, {}, {});
    ASSERT_EQ(banco.motore.eventi.size(), 3u);
    EXPECT_EQ(banco.motore.eventi[2].first, "orvane://trascina-esce");
}

TEST(Instradamento, GliEventiPassanoDalMotoreSoloVersoChiAscolta) {
    Banco banco;
    EXPECT_EQ(banco.chiama("eventi.emetti", R"({"evento":"x","payload":1})"), "null");
    EXPECT_TRUE(banco.motore.eventi.empty()) << "nobody listens yet";

    EXPECT_FALSE(banco.chiama("eventi.ascolta", R"({"evento":"x"})").starts_with("!"));
    EXPECT_EQ(banco.chiama("eventi.emetti", R"({"evento":"x","payload":{"a":[1]}})"), "null");
    banco.instradamento.consegna("y", "2"); // not listened for
    using Evento = std::pair<std::string, std::string>;
    EXPECT_EQ(banco.motore.eventi, (std::vector<Evento>{{"x", R"({"a":[1]})"}}));

    // A foreign top document hears nothing, listening or not.
    banco.instradamento.indirizzo_cambiato(altrove);
    banco.instradamento.consegna("x", "3");
    EXPECT_EQ(banco.motore.eventi.size(), 1u);
}

} // namespace
} // namespace orvane::shell
