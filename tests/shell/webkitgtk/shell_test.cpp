// The console's test build in the real web engine, on its own X server and
// session bus, showing pages of a local service that the console reaches as
// the service host through the system proxy. Pages call native code through
// window.__ORVANE__ and post what they got back to the service.

#include "shell/webkitgtk/ambiente.hpp"
#include "shell/webkitgtk/servizio.hpp"

#include "impostazioni.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

namespace orvane::prova {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

const std::string host = impostazioni::host_servizio;

// Shared by the test pages: report to the page's own origin, and turn a call
// into {ok, valore} or {ok, errore}.
const std::string aiuti = R"(<script>
const riporta = (nome, dati) =>
    fetch("/rapporto?nome=" + nome, { method: "POST", body: JSON.stringify(dati) });
const esito = (p) => p.then((valore) => ({ ok: true, valore }), (errore) => ({ ok: false, errore }));
const chiama = (nome, args) => esito(window.__ORVANE__.invoke(nome, args));
</script>)";

// Puts the helpers in the head, so that riporta, esito and chiama exist before any script of the
// body runs. `corpo` goes in unescaped and may hold markup and scripts.
std::string pagina(const std::string& corpo) {
    return "<!doctype html><html><head><meta charset=\"utf-8\">" + aiuti + "</head><body>" + corpo +
           "</body></html>";
}

// The async wrapper lets the code use await and keeps its names local. An exception that escapes
// it sends no report, and the test then fails by running out of time in rapporto().
std::string script(const std::string& codice) {
    return "<script>(async () => {\n" + codice + "\n})();</script>";
}

// Gives each test its own environment and service. The constructor starts the service but not the
// console, so a test registers its pages first, then calls avvia() or lancia(), and reads what the
// pages posted with rapporto(). The members are destroyed in reverse order: the console before the
// service it talks to, and that before the environment.
class ConsoleInProva : public ::testing::Test {
protected:
    ConsoleInProva()
        : servizio_(leggi_file(ORVANE_CERTIFICATI_PROVA "/servizio.pem"),
                    leggi_file(ORVANE_CERTIFICATI_PROVA "/servizio.key")) {}

    std::string uscita(int n = 0) const {
        return ambiente_.casa() + "/console-" + std::to_string(n) + ".txt";
    }

    // The program goes in front of the arguments as argv[0]: {"-x"} becomes {program, "-x"}. The
    // service's port goes into the environment, which is how the console gets to its proxy.
    std::unique_ptr<Processo> lancia(std::vector<std::string> argomenti = {}, int n = 0) {
        argomenti.insert(argomenti.begin(), ORVANE_CONSOLE_PROVA);
        return std::make_unique<Processo>(std::move(argomenti),
                                          ambiente_.per_console(servizio_.porta()), uscita(n));
    }

    void avvia() { console_ = lancia(); }

    // Waits for the n-th report and parses it. A timeout, text that is no JSON and JSON that is no
    // object all end in the catch, which shows the console's output and throws again to stop the
    // test.
    json::object rapporto(const std::string& nome, std::size_t n = 1) {
        try {
            return json::parse(servizio_.rapporto(nome, n)).as_object();
        } catch (const std::exception&) {
            ADD_FAILURE() << "console output:\n" << leggi_file(uscita());
            throw;
        }
    }

    // Returns a marked text when the call succeeded, so that a comparison fails with the value in
    // its message instead of an exception. The error itself has to be a string.
    static std::string errore(const json::value& esito) {
        const auto& o = esito.as_object();
        if (o.at("ok").as_bool())
            return "(riuscita: " + json::serialize(o.at("valore")) + ")";
        return std::string(o.at("errore").as_string());
    }

    // Returns JSON text, so a string comes back with its quotes as part of it. A call that
    // resolved to undefined has no `valore` left once the page has stringified it, and at() throws
    // for it.
    static std::string valore(const json::value& esito) {
        const auto& o = esito.as_object();
        if (!o.at("ok").as_bool())
            return "(fallita: " + json::serialize(o.at("errore")) + ")";
        return json::serialize(o.at("valore"));
    }

    Ambiente ambiente_;
    ServizioProva servizio_;
    std::unique_ptr<Processo> console_;
};

const std::string console = "https://" + host + "/console/";

// Two pages of the service host in turn, to show that one outside /console/ may call too. The
// first awaits its report before it changes location, since a navigation may cut off a fetch still
// under way.
TEST_F(ConsoleInProva, LaPaginaDellaConsoleChiamaComandiEFacolta) {
    servizio_.pagina(console, pagina(R"(<script>
// Before any other script of the page: the interface is already there, and a
// call made while the page is still being parsed is answered.
const pronto = {
    tipo: typeof window.__ORVANE__,
    metodi: Object.keys(window.__ORVANE__ || {}).sort(),
    congelato: Object.isFrozen(window.__ORVANE__),
};
const presto = chiama("app.nome");
</script>)" + script(R"(
    await riporta("console", {
        pronto,
        presto: await presto,
        stato: await chiama("ponte_stato"),
        titolo: await chiama("finestre.titolo"),
        ignoto: await chiama("non_esiste", {}),
        maiuscole: await chiama("Ponte_Stato"),
        non_fatta: await chiama("menu.nuovo"),
        byte: await chiama("ponte_avvia", new Uint8Array([1, 2])),
        senza_server: await chiama("ponte_avvia", { credenziale: "c", id: "x", portaRemota: 1 }),
    });
    location.href = "/altrove/pagina.html?x=1#y";
)")));
    // Registered without "?x=1#y": the service drops the query before its lookup, and a browser
    // does not send the fragment.
    servizio_.pagina("https://" + host + "/altrove/pagina.html", pagina(script(R"(
    riporta("altrove", { indirizzo: location.href, stato: await chiama("ponte_stato"),
                         versione: await chiama("app.versione") });
)")));
    avvia();

    auto r = rapporto("console");
    EXPECT_EQ(json::serialize(r["pronto"]),
              R"({"tipo":"object","metodi":["emit","emitTo","invoke","listen"],"congelato":true})");
    EXPECT_EQ(valore(r["presto"]), R"("Orvane Console")");
    // The command's compact JSON, keys in its order, reaches the page intact.
    EXPECT_EQ(valore(r["stato"]),
              R"({"ponte":false,"porta":0,"id":"","disco":false,"installata":true})");
    EXPECT_EQ(valore(r["titolo"]), "\"Orvane \u2014 Console\"");
    EXPECT_EQ(errore(r["ignoto"]), "Command non_esiste not found");
    EXPECT_EQ(errore(r["maiuscole"]), "Command Ponte_Stato not found");
    EXPECT_EQ(errore(r["non_fatta"]), "Command menu.nuovo not found");
    // Two ways to lack `server`: a payload of raw bytes, which has no keys, and an object that has
    // the other keys. The texts differ, so the test tells which check answered.
    EXPECT_EQ(errore(r["byte"]),
              "invalid args `server` for command `ponte_avvia`: command ponte_avvia expected a "
              "value for key server but the IPC call used a bytes payload");
    EXPECT_EQ(errore(r["senza_server"]),
              "invalid args `server` for command `ponte_avvia`: command ponte_avvia missing "
              "required key server");

    auto altrove = rapporto("altrove");
    EXPECT_EQ(altrove["indirizzo"], json::value("https://" + host + "/altrove/pagina.html?x=1#y"));
    EXPECT_EQ(valore(altrove["stato"]),
              R"({"ponte":false,"porta":0,"id":"","disco":false,"installata":true})");
    EXPECT_EQ(valore(altrove["versione"]), R"("1.2.0")");
}

// Four addresses that depart from the console's in the scheme, by a subdomain, in the host and in
// the port. All must be refused, the first even though its host is right.
TEST_F(ConsoleInProva, PagineFuoriDallaRegolaSonoRifiutate) {
    // The window goes from one page to the next, each reporting under its
    // own name what its calls got.
    const std::vector<std::pair<std::string, std::string>> pagine = {
        {"http_stesso_host", "http://" + host + "/console/"},
        {"sottodominio", "https://sotto." + host + "/console/"},
        {"altro_host", "https://estraneo.invalid/console/"},
        {"altra_porta", "https://" + host + ":8443/console/"},
    };
    servizio_.pagina(console,
                     pagina(script("location.href = " +
                                   json::serialize(json::value(pagine.front().second)) + ";")));
    // Page i is written with the address of page i + 1, serialized as JSON so that it is a valid
    // JavaScript literal. The last of the four gets null and stays where it is.
    for (std::size_t i = 0; i < pagine.size(); ++i) {
        const std::string prossima =
            i + 1 < pagine.size() ? json::serialize(json::value(pagine[i + 1].second)) : "null";
        servizio_.pagina(pagine[i].second, pagina(script(R"(
    await riporta(")" + pagine[i].first + R"(", {
        indirizzo: location.href,
        comando: await chiama("ponte_stato"),
        facolta: await chiama("app.nome"),
        ascolto: await esito(window.__ORVANE__.listen("x", () => {})),
        ignoto: await chiama("ponte_statoo"),
    });
    const prossima = )" + prossima + R"(;
    if (prossima)
        location.href = prossima;
)")));
    }
    avvia();
    for (const auto& [nome, indirizzo] : pagine) {
        SCOPED_TRACE(nome);
        auto r = rapporto(nome);
        EXPECT_EQ(r["indirizzo"], json::value(indirizzo));
        EXPECT_EQ(errore(r["comando"]), "Command ponte_stato not allowed by ACL");
        EXPECT_EQ(errore(r["facolta"]), "Command app.nome not allowed by ACL");
        EXPECT_EQ(errore(r["ascolto"]), "Command eventi.ascolta not allowed by ACL");
        // An unknown name is reported as not found even to a refused page: existence is answered
        // before permission.
        EXPECT_EQ(errore(r["ignoto"]), "Command ponte_statoo not found");
    }
}

// Three frames in an allowed page: another port, the same origin, and the same host inside a
// sandbox. They share one document, so a difference in the answers comes from the frame's address
// or origin and not from its script.
TEST_F(ConsoleInProva, UnaCorniceRispondePerIlSuoIndirizzoNonPerQuelloDellaPagina) {
    const std::string altra_origine = "https://" + host + ":8443/cornice.html";
    const std::string stessa_origine = "https://" + host + "/cornice.html";
    // The service's own page, but sandboxed: its origin is opaque.
    const std::string in_sabbia = "https://" + host + "/sabbia.html";
    servizio_.pagina(console, pagina(R"(<iframe src=")" + altra_origine + R"("></iframe>
<iframe src=")" + stessa_origine + R"("></iframe>
<iframe sandbox="allow-scripts" src=")" +
                                     in_sabbia + R"("></iframe>)" + script(R"(
    riporta("pagina", { stato: await chiama("ponte_stato") });
)")));
    // Collects two kinds of evidence: calls through the frame's own interface, and a hand-made
    // event with id 99 that claims the console's address and a non-opaque origin. The listener for
    // the answer is added before the event is sent, and passes over answers with other ids.
    const std::string cornice = pagina(script(R"(
    let genitore;
    try {
        genitore = typeof window.parent.__ORVANE__.invoke;
    } catch (e) {
        genitore = e.name;
    }
    // A forged call straight to this frame's own document is answered for
    // the frame's own address, whatever address it claims.
    const falsa = new Promise((fatto) => document.addEventListener("orvane:risposta", (e) => {
        const r = JSON.parse(e.detail);
        if (r.id === 99)
            fatto(r.ok ? { ok: true, valore: JSON.parse(r.valore) } : { ok: false, errore: r.errore });
    }));
    document.dispatchEvent(new CustomEvent("orvane:chiamata", {
        detail: JSON.stringify({ id: 99, nome: "ponte_stato", json: "{}", indirizzo: )" +
                                              json::serialize(json::value(console)) + R"(,
                                 opaca: false }),
    }));
    riporta("cornice", {
        falsa: await falsa,
        indirizzo: location.href,
        genitore,
        propria: typeof window.__ORVANE__,
        // The native channel itself is not in the page's script world.
        diretto: typeof (window.webkit && window.webkit.messageHandlers &&
                         window.webkit.messageHandlers.orvane),
        stato: await chiama("ponte_stato"),
        ascolto: await esito(window.__ORVANE__.listen("x", () => {}).then(() => "ascolta")),
    });
)"));
    servizio_.pagina(altra_origine, cornice);
    servizio_.pagina(stessa_origine, cornice);
    servizio_.pagina(in_sabbia, cornice);
    avvia();

    const std::string stato_vuoto =
        R"({"ponte":false,"porta":0,"id":"","disco":false,"installata":true})";
    EXPECT_EQ(valore(rapporto("pagina")["stato"]), stato_vuoto);
    // The frames report in any order.
    std::map<std::string, json::object> cornici;
    // Keyed by the address each frame read from its own location. Two reports from one frame would
    // share a key, and the size check below would catch it.
    for (std::size_t n = 1; n <= 3; ++n) {
        auto r = rapporto("cornice", n);
        cornici[std::string(r["indirizzo"].as_string())] = r;
    }
    ASSERT_EQ(cornici.size(), 3u);
    // in_sabbia is on the service host, yet is refused like the other port, because the sandbox
    // gives it an opaque origin. Both also fail to reach into the parent, which is the browser's
    // own rule between origins.
    for (const auto& indirizzo : {altra_origine, in_sabbia}) {
        SCOPED_TRACE(indirizzo);
        auto& rifiutata = cornici[indirizzo];
        EXPECT_EQ(rifiutata["genitore"], json::value("SecurityError"));
        EXPECT_EQ(rifiutata["propria"], json::value("object"));
        EXPECT_EQ(rifiutata["diretto"], json::value("undefined"));
        EXPECT_EQ(errore(rifiutata["stato"]), "Command ponte_stato not allowed by ACL");
        EXPECT_EQ(errore(rifiutata["ascolto"]), "Command eventi.ascolta not allowed by ACL");
        EXPECT_EQ(errore(rifiutata["falsa"]), "Command ponte_stato not allowed by ACL");
    }
    // The positive case: same origin as the page, so the parent is readable and both calls go
    // through. It shows that the refusals above are not simply about being in a frame.
    auto& vicina = cornici[stessa_origine];
    EXPECT_EQ(vicina["genitore"], json::value("function"));
    EXPECT_EQ(valore(vicina["stato"]), stato_vuoto);
    EXPECT_EQ(valore(vicina["falsa"]), stato_vuoto);
}

// The reverse of the previous test: the frame's address is the service's, but the page around it
// is foreign. The frame's calls must be refused here too, so its own address does not suffice.
TEST_F(ConsoleInProva, UnaPaginaEstraneaCheIncorniciaLaConsoleNonOttieneNulla) {
    // A link followed in the main window leads to a foreign page; it frames
    // the service (at any path) and watches its own document for whatever
    // the shell might hand to it.
    const std::string estranea = "https://estraneo.invalid/";
    const std::string incorniciata = "https://" + host + "/console/incorniciata.html";
    servizio_.pagina(
        console, pagina(script("location.href = " + json::serialize(json::value(estranea)) + ";")));
    // The listeners are in place before the iframe is parsed, so nothing dispatched on this
    // document can come too early to be recorded. The list is reported when the frame says it has
    // finished.
    servizio_.pagina(estranea, pagina(R"(<script>
const visti = [];
for (const tipo of ["orvane:evento", "orvane:risposta"])
    document.addEventListener(tipo, (e) => visti.push({ tipo, detail: e.detail }));
window.addEventListener("message", async (e) => {
    if (e.data === "fatta")
        riporta("estranea", { visti });
});
</script><iframe src=")" + incorniciata +
                                      R"("></iframe>)"));
    // Tries a query, two subscriptions and an emission. The 700 ms pause comes before the message,
    // because an event delivered after the outer page had reported would go unseen.
    servizio_.pagina(incorniciata, pagina(script(R"(
    const r = {
        stato: await chiama("ponte_stato"),
        ascolto: await esito(window.__ORVANE__.listen("saluto", () => {}).then(() => "ascolta")),
        rilascio: await esito(window.__ORVANE__.listen("orvane://trascina-rilascia", () => {})
                                  .then(() => "ascolta")),
        emesso: await esito(window.__ORVANE__.emit("saluto", { segreto: 42 })),
    };
    await riporta("incorniciata", r);
    // Time for an event, had one been sent.
    setTimeout(() => parent.postMessage("fatta", "*"), 700);
)")));
    avvia();
    auto dentro = rapporto("incorniciata");
    EXPECT_EQ(errore(dentro["stato"]), "Command ponte_stato not allowed by ACL");
    EXPECT_EQ(errore(dentro["ascolto"]), "Command eventi.ascolta not allowed by ACL");
    EXPECT_EQ(errore(dentro["rilascio"]), "Command eventi.ascolta not allowed by ACL");
    EXPECT_EQ(errore(dentro["emesso"]), "Command eventi.emetti not allowed by ACL");
    EXPECT_EQ(json::serialize(rapporto("estranea")["visti"]), "[]");
}

// The service sends the window to the local page and gives it, in the query, the address to report
// to. encodeURIComponent is needed because that address has a query of its own, whose "?" and "="
// would otherwise mix with the outer one.
TEST_F(ConsoleInProva, LaPaginaLocaleEServitaMaNonChiama) {
    const std::string destinazione = "https://" + host + "/rapporto?nome=locale";
    servizio_.pagina(console, pagina(script(R"(
    location.href = "orvane://localhost/prova.html?rapporto=" + encodeURIComponent()" +
                                            json::serialize(json::value(destinazione)) +
                                            R"();
)")));
    avvia();

    auto r = rapporto("locale");
    ASSERT_FALSE(r.contains("eccezione")) << r["eccezione"];
    EXPECT_EQ(r["stato"], json::value(200));
    // The page posts the body as numbers, one per byte, which JSON carries without any change of
    // encoding. Rebuilt like this, it can be compared with the file byte for byte, including the
    // byte order mark and the final CRLF.
    std::string servita;
    for (const auto& b : r["byte"].as_array())
        servita.push_back(static_cast<char>(b.as_int64()));
    const std::string file = leggi_file(ORVANE_PAGINA_INDICE);
    EXPECT_EQ(servita, file);
    EXPECT_EQ(file.size(), 106u);
    EXPECT_TRUE(file.starts_with("\xEF\xBB\xBF<!doctype html><meta charset=\"utf-8\">"
                                 "<title>Orvane</title><body style=\""));
    EXPECT_NE(file.find("background: #0B0F13"), std::string::npos);
    EXPECT_TRUE(file.ends_with("\"></body>\r\n"));

    // Served as a page: parsed as HTML, in the window's colour.
    EXPECT_EQ(r["indirizzo_indice"], json::value("orvane://localhost/index.html"));
    EXPECT_EQ(r["titolo_indice"], json::value("Orvane"));
    // The same colour as in the file: 0x0B is 11, 0x0F is 15 and 0x13 is 19.
    EXPECT_EQ(r["sfondo_indice"], json::value("rgb(11, 15, 19)"));
    EXPECT_EQ(errore(r["indice"]), "Command ponte_stato not allowed by ACL");
    EXPECT_EQ(errore(r["indice_facolta"]), "Command app.nome not allowed by ACL");
    EXPECT_EQ(errore(r["propria"]), "Command ponte_stato not allowed by ACL");
}

// Five emissions, of which two must arrive. Each wait is set up before its emission, so that a
// quick delivery is not missed: up to 10 s where one is expected, 700 ms where silence is.
TEST_F(ConsoleInProva, EventiDallaPaginaAllaPagina) {
    servizio_.pagina(console, pagina(script(R"(
    const ricevuti = [];
    let segnala = () => {};
    const smetti = await window.__ORVANE__.listen("saluto", (e) => {
        ricevuti.push({ evento: e.evento, payload: e.payload });
        segnala();
    });
    // Waits for the next delivery, or for a while when none is expected.
    const prossimo = (ms) => new Promise((fatto) => { segnala = fatto; setTimeout(fatto, ms); });
    let atteso = prossimo(10000);
    await window.__ORVANE__.emit("saluto", { a: [1, "due"] });
    await atteso;
    atteso = prossimo(10000);
    await window.__ORVANE__.emitTo("main", "saluto", 3);
    await atteso;
    atteso = prossimo(700);
    await window.__ORVANE__.emitTo("altra", "saluto", 4);
    await window.__ORVANE__.emit("altro_evento", 5);
    await atteso;
    await smetti();
    atteso = prossimo(700);
    await window.__ORVANE__.emit("saluto", 6);
    await atteso;
    riporta("eventi", { ricevuti });
)")));
    avvia();
    // Payloads 4, 5 and 6 are absent for three separate reasons: another window's label, another
    // event's name, and a listener already removed.
    EXPECT_EQ(json::serialize(rapporto("eventi")["ricevuti"]),
              R"([{"evento":"saluto","payload":{"a":[1,"due"]}},{"evento":"saluto","payload":3}])");
}

// What the page emits is what its listener hears, whatever keys the payload
// has: a key named like an object's prototype is data like any other.
TEST_F(ConsoleInProva, UnEventoArrivaComeLaPaginaLoHaEmesso) {
    // JSON.parse makes "__proto__" an ordinary own key, while an object literal in the script
    // would set the prototype; hence the payloads kept as text. Each delivery is awaited before
    // the next emission, so the received list keeps the order of `carichi`.
    servizio_.pagina(console, pagina(script(R"(
    const carichi = [
        '{"__proto__":{"a":1}}',
        '{"x":{"__proto__":[1,2]},"y":"\u2028"}',
        '[{"__proto__":null}]',
    ];
    const ricevuti = [];
    let segnala = () => {};
    await window.__ORVANE__.listen("dati", (e) => {
        ricevuti.push(JSON.stringify(e.payload));
        segnala();
    });
    for (const carico of carichi) {
        const atteso = new Promise((fatto) => { segnala = fatto; setTimeout(fatto, 10000); });
        await window.__ORVANE__.emit("dati", JSON.parse(carico));
        await atteso;
    }
    riporta("eventi", { carichi, ricevuti });
)")));
    avvia();
    auto r = rapporto("eventi");
    EXPECT_EQ(r["ricevuti"], r["carichi"]);
}

// Started in a folder whose name is no UTF-8 (a Linux file name is bytes):
// an answer that brings it still reaches the page, and the page's call ends.
TEST_F(ConsoleInProva, UnaRispostaCheNonEUtf8ArrivaAllaPagina) {
    // The byte 0xFF occurs nowhere in valid UTF-8, so this name cannot be decoded without a
    // substitution.
    const std::string cartella = ambiente_.casa() + "/lavoro-\xff";
    std::filesystem::create_directories(cartella);
    // `finita` lets the report go out even when the first call has had no answer: awaiting it
    // unconditionally would hang the page and hide the cause behind a timeout.
    servizio_.pagina(console, pagina(script(R"(
    let finita = false;
    const risolvi = chiama("percorsi.risolvi", { percorsi: ["a"] }).then((r) => {
        finita = true;
        return r;
    });
    // Answered on the same thread, in order: once these are, so is the first.
    const nome = await chiama("app.nome");
    await chiama("app.nome");
    riporta("risposte", { finita, nome, risolvi: finita ? await risolvi : null });
)")));
    // The shell takes the folder as $0 and the program as $1, so neither has to be written into
    // the script. exec then replaces the shell, and the process held in console_ is the console
    // itself.
    console_ = std::make_unique<Processo>(std::vector<std::string>{"/bin/sh", "-c",
                                                                   "cd \"$0\" && exec \"$1\"",
                                                                   cartella, ORVANE_CONSOLE_PROVA},
                                          ambiente_.per_console(servizio_.porta()), uscita());
    auto r = rapporto("risposte");
    EXPECT_EQ(valore(r["nome"]), R"("Orvane Console")");
    // An assertion, because `risolvi` is null when the first call is still open, and valore()
    // would throw on it.
    ASSERT_TRUE(r["finita"].as_bool());
    // The byte the page cannot hold becomes U+FFFD, as on Windows.
    EXPECT_EQ(valore(r["risolvi"]),
              json::serialize(json::value(ambiente_.casa() + "/lavoro-\uFFFD/a")));
}

TEST_F(ConsoleInProva, FinestraComeDaConfigurazione) {
    servizio_.pagina(console, pagina(script(R"(
    // Two frames, so that what is reported is what is on screen.
    await new Promise((fatto) => requestAnimationFrame(() => requestAnimationFrame(fatto)));
    riporta("finestra", {
        dimensione: await chiama("finestre.dimensione_interna"),
        vista: await chiama("viste.dimensione"),
        tema: await chiama("finestre.tema"),
        visibile: await chiama("finestre.visibile"),
        ridimensionabile: await chiama("finestre.ridimensionabile"),
        decorata: await chiama("finestre.decorata"),
        massimizzata: await chiama("finestre.massimizzata"),
        elenco: await chiama("finestre.elenco"),
        sconosciuta: await chiama("finestre.titolo", { etichetta: "seconda" }),
        monitor: await chiama("finestre.monitor_principale"),
        // what the page itself is told of the theme
        scuro: matchMedia('(prefers-color-scheme: dark)').matches,
        // numbers that no integer holds
        lontano: await chiama("finestre.monitor_in_punto", { x: 1e300, y: 0 }),
        sotto: await chiama("finestre.monitor_in_punto", { x: 0, y: -2147483649 }),
        dentro: await chiama("finestre.monitor_in_punto", { x: 10.5, y: 10 }),
        id_negativo: await chiama("eventi.smetti", { evento: "x", id: -1 }),
        id_enorme: await chiama("eventi.smetti", { evento: "x", id: 1e300 }),
    });
)")));
    avvia();
    auto r = rapporto("finestra");
    EXPECT_EQ(valore(r["dimensione"]), R"({"larghezza":1500,"altezza":950})");
    EXPECT_EQ(valore(r["vista"]), R"({"larghezza":1500,"altezza":950})");
    EXPECT_EQ(valore(r["tema"]), R"("scuro")");
    EXPECT_EQ(valore(r["visibile"]), "true");
    EXPECT_EQ(valore(r["ridimensionabile"]), "true");
    EXPECT_EQ(valore(r["decorata"]), "true");
    EXPECT_EQ(valore(r["massimizzata"]), "false");
    EXPECT_EQ(valore(r["elenco"]), R"(["main"])");
    EXPECT_EQ(errore(r["sconosciuta"]), "nessuna finestra con etichetta seconda");
    EXPECT_EQ(r["scuro"], json::value(true));
    const std::string fuori = "for command `finestre.monitor_in_punto`: number out of range ";
    // One value has no integer form at all, the other lies one below the smallest 32-bit integer,
    // -2147483648. The bounds are part of the text, and the argument at fault is named.
    EXPECT_EQ(errore(r["lontano"]), "invalid args `x` " + fuori + "-2147483648..2147483647");
    EXPECT_EQ(errore(r["sotto"]), "invalid args `y` " + fuori + "-2147483648..2147483647");
    // A fraction is accepted: (10.5, 10) lies on the primary screen, and the answer must be the
    // same monitor.
    EXPECT_EQ(valore(r["dentro"]), valore(r["monitor"]));
    // The range ends at 2^53, up to which a JavaScript number holds every integer exactly.
    for (const char* id : {"id_negativo", "id_enorme"})
        EXPECT_EQ(errore(r[id]), "invalid args `id` for command `eventi.smetti`: number out of "
                                 "range 0..9007199254740992")
            << id;

    // The dark variant reaches the window manager with the window.
    const auto variante =
        ambiente_.uscita_di({"sh", "-c",
                             "for w in $(xdotool search --onlyvisible --name '^Orvane'); do "
                             "xprop -id \"$w\" _GTK_THEME_VARIANT; done"});
    EXPECT_NE(variante.find("_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\""), std::string::npos)
        << variante;

    // The application icon reaches the window manager, at its full size.
    const auto icona =
        ambiente_.uscita_di({"sh", "-c",
                             "for w in $(xdotool search --onlyvisible --name '^Orvane'); do "
                             "xprop -id \"$w\" -notype 32c _NET_WM_ICON; done"});
    // The property starts with the width and height of its first image, so this prefix means 256 x
    // 256. On failure just the first 200 characters are shown, as the rest is pixels.
    EXPECT_NE(icona.find("_NET_WM_ICON = 256, 256,"), std::string::npos) << icona.substr(0, 200);

    // On screen: a 1500 x 950 area of exactly #0B0F13, centred on the
    // 1920 x 1200 screen, the page having painted nothing of its own.
    std::this_thread::sleep_for(300ms);
    const auto schermo = ambiente_.fotografa();
    ASSERT_EQ(schermo.larghezza, 1920);
    ASSERT_EQ(schermo.altezza, 1200);
    // The box starts inside out, so the first matching pixel sets all four edges. With no match
    // the width comes to -1 - 1920 + 1 = -1920, which fails the check.
    int x0 = schermo.larghezza, y0 = schermo.altezza, x1 = -1, y1 = -1;
    long quanti = 0;
    for (int y = 0; y < schermo.altezza; ++y)
        for (int x = 0; x < schermo.larghezza; ++x) {
            // Three bytes per pixel, row after row: pixel (2, 1) starts at (1 * 1920 + 2) * 3 =
            // 5766.
            const auto* p = &schermo.rgb[(static_cast<std::size_t>(y) * schermo.larghezza + x) * 3];
            if (p[0] == 11 && p[1] == 15 && p[2] == 19) {
                ++quanti;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    EXPECT_EQ(x1 - x0 + 1, 1500);
    EXPECT_EQ(y1 - y0 + 1, 950);
    // The edges alone would allow holes. A count equal to the area, 1425000, means that every
    // pixel within them has the colour.
    EXPECT_EQ(quanti, 1500L * 950L);
    EXPECT_EQ(x0, (1920 - 1500) / 2);
    EXPECT_EQ(y0, (1200 - 950) / 2);
}

// `ambiente` is a copy, so taking DISPLAY away affects this process alone. Its output goes to a
// file of its own, number 9.
TEST_F(ConsoleInProva, SenzaSchermoLAvvioFallisceConIlSuoTesto) {
    auto ambiente = ambiente_.per_console(servizio_.porta());
    ambiente["DISPLAY"] = std::nullopt;
    Processo senza({ORVANE_CONSOLE_PROVA}, ambiente, uscita(9));
    const auto stato = senza.attendi(30s);
    ASSERT_TRUE(stato.has_value());
    EXPECT_NE(*stato, 0);
    const auto testo = leggi_file(uscita(9));
    const std::string prefisso = "errore nell'avvio della console Orvane: ";
    EXPECT_TRUE(testo.starts_with(prefisso)) << testo;
    // The final newline takes one character, so a size of prefix + 1 would be a message with
    // nothing after the colon. The count below then holds it to a single line.
    EXPECT_GT(testo.size(), prefisso.size() + 1) << "no description";
    EXPECT_EQ(std::count(testo.begin(), testo.end(), '\n'), 1) << testo;
}

// A console page that starts a bridge on its first load (through the
// service's stand-in relay at `porta`) and reports the bridge's state on
// every load.
std::string pagina_con_ponte(unsigned short porta) {
    const std::string server = "http://127.0.0.1:" + std::to_string(porta);
    // The state is read before the start, so the first load reports "ponte":false and later ones
    // show whether the bridge outlived the reload. "avviato" is posted just when a start was
    // attempted, which lets a test count the starts.
    return pagina(script(R"(
    const stato = await chiama("ponte_stato");
    if (!stato.valore.ponte) {
        const avvio = await chiama("ponte_avvia", { server: )" +
                         json::serialize(json::value(server)) + R"(,
            credenziale: "segreto", id: "pc-7", portaRemota: 3260, portaLocale: 0 });
        await riporta("avviato", avvio);
    }
    riporta("caricata", stato);
)"));
}

// A later launch must hand over to the running console and end. The bridge serves as proof that
// the first process carried on: the same port and id have to show up after each reload.
TEST_F(ConsoleInProva, UnSecondoAvvioRicaricaLaConsoleEdEsce) {
    servizio_.pagina(console, pagina_con_ponte(servizio_.porta()));
    avvia();
    EXPECT_EQ(json::serialize(rapporto("caricata", 1)["valore"]),
              R"({"ponte":false,"porta":0,"id":"","disco":false,"installata":true})");
    auto avviato = rapporto("avviato");
    ASSERT_TRUE(avviato["ok"].as_bool()) << avviato;
    const auto porta = avviato["valore"].as_object()["porta"].as_int64();
    EXPECT_GT(porta, 0);

    const std::vector<std::vector<std::string>> secondi = {{}, {"--apri", "qualcosa", "-x"}};
    for (std::size_t i = 0; i < secondi.size(); ++i) {
        SCOPED_TRACE(i);
        auto secondo = lancia(secondi[i], 1 + static_cast<int>(i));
        const auto stato = secondo->attendi(30s);
        ASSERT_TRUE(stato.has_value()) << "the second start did not end";
        EXPECT_EQ(*stato, 0);
        EXPECT_EQ(leggi_file(uscita(1 + static_cast<int>(i))), "");
        // Every second start causes one reload: report 1 came from the first load, so start i = 0
        // brings report 2 and i = 1 brings report 3.
        auto ricaricata = rapporto("caricata", 2 + i);
        EXPECT_EQ(json::serialize(ricaricata["valore"]),
                  R"({"ponte":true,"porta":)" + std::to_string(porta) +
                      R"(,"id":"pc-7","disco":false,"installata":true})");
        EXPECT_TRUE(console_->vivo());
        // Still the one window on the screen.
        const auto finestre = ambiente_.uscita_di(
            {"xdotool", "search", "--onlyvisible", "--name", "^Orvane \u2014 Console$"});
        EXPECT_EQ(std::count(finestre.begin(), finestre.end(), '\n'), 1) << finestre;
    }
    // Still one after three loads, since both reloads found the bridge up and skipped the start.
    EXPECT_EQ(servizio_.quanti_rapporti("avviato"), 1u);
}

TEST_F(ConsoleInProva, UnSecondoAvvioRecuperaUnPrimoCaricamentoFallito) {
    // The service is down when the console starts: the window shows the
    // engine's error page. Once it is back, a second start brings the
    // console page back.
    servizio_.irraggiungibile(host + ":443", true);
    // The page is registered from the beginning; it is the tunnel that is cut. So the missing
    // report further down is due to the refused connection and not to a missing page.
    servizio_.pagina(console,
                     pagina(script(R"(riporta("caricata", { indirizzo: location.href });)")));
    avvia();
    // Proves that the console did try to load; without it, zero reports could also mean that it
    // had not got that far.
    servizio_.aspetta_tagliati(1);
    std::this_thread::sleep_for(2s); // the engine settles on its error page
    EXPECT_EQ(servizio_.quanti_rapporti("caricata"), 0u);
    servizio_.irraggiungibile(host + ":443", false);

    auto secondo = lancia({}, 1);
    EXPECT_EQ(secondo->attendi(30s), std::optional<int>(0));
    EXPECT_EQ(rapporto("caricata")["indirizzo"], json::value(console));
    EXPECT_TRUE(console_->vivo());
}

TEST_F(ConsoleInProva, LaCartellaDiLavoroSparitaNonFermaLaConsole) {
    // Started from a folder that is then deleted: every call still works,
    // and the one facility that needs the folder says why it cannot answer.
    const std::string cartella = ambiente_.casa() + "/lavoro";
    std::filesystem::create_directories(cartella);
    // The page announces itself and then polls "/via", which is answered 404 until the test
    // registers it. That keeps the calls back until the folder is gone.
    servizio_.pagina(console, pagina(script(R"(
    await riporta("pronta", {});
    while ((await fetch("/via")).status !== 200)
        await new Promise((fatto) => setTimeout(fatto, 100));
    riporta("dopo", {
        nome: await chiama("app.nome"),
        risolvi: await chiama("percorsi.risolvi", { percorsi: ["a"] }),
        unisci: await chiama("percorsi.unisci", { percorsi: ["/a", "b"] }),
        stato: await chiama("ponte_stato"),
    });
)")));
    console_ = std::make_unique<Processo>(std::vector<std::string>{"/bin/sh", "-c",
                                                                   "cd \"$0\" && exec \"$1\"",
                                                                   cartella, ORVANE_CONSOLE_PROVA},
                                          ambiente_.per_console(servizio_.porta()), uscita());
    // The folder may go once the console has started in it: removed earlier, the shell's cd would
    // fail. "/via" is registered last, as it sets the page going.
    rapporto("pronta");
    std::filesystem::remove_all(cartella);
    servizio_.pagina("https://" + host + "/via", "via");

    auto r = rapporto("dopo");
    EXPECT_EQ(valore(r["nome"]), R"("Orvane Console")");
    // percorsi.risolvi needs the working folder for the relative "a"; percorsi.unisci gets an
    // absolute first part and works without it. Just the start of the error is fixed.
    EXPECT_TRUE(errore(r["risolvi"]).starts_with("la cartella di lavoro non si legge: "))
        << r["risolvi"];
    EXPECT_EQ(valore(r["unisci"]), R"("/a/b")");
    EXPECT_TRUE(r["stato"].as_object().at("ok").as_bool()) << r["stato"];
    EXPECT_TRUE(console_->vivo());
}

TEST_F(ConsoleInProva, UnSecondoAvvioRiportaSuLaFinestraMinimizzata) {
    // Minimizing and focus are a window manager's work, so it has to be there before the console
    // is.
    ambiente_.gestore_finestre();
    // Every load reports, so a reload counts as a second "caricata". The interval is for the
    // minimization, which the test brings about from outside and the page can learn of by asking.
    servizio_.pagina(console, pagina(script(R"(
    const stato = async () => ({
        minimizzata: (await chiama("finestre.minimizzata")).valore,
        visibile: (await chiama("finestre.visibile")).valore,
        focus: (await chiama("finestre.con_focus")).valore,
    });
    // The window manager grants focus a moment after it is asked, and a
    // fast reload can finish first: wait for it, within a bound.
    const limite = Date.now() + 10000;
    let iniziale = await stato();
    while (!iniziale.focus && Date.now() < limite) {
        await new Promise((fatto) => setTimeout(fatto, 50));
        iniziale = await stato();
    }
    await riporta("caricata", iniziale);
    // Watches for the test minimizing the window from outside.
    const guarda = setInterval(async () => {
        if ((await chiama("finestre.minimizzata")).valore) {
            clearInterval(guarda);
            riporta("minimizzata", await stato());
        }
    }, 100);
)")));
    avvia();
    EXPECT_EQ(json::serialize(rapporto("caricata")),
              R"({"minimizzata":false,"visibile":true,"focus":true})");
    ASSERT_EQ(ambiente_.esegui({"xdotool", "search", "--sync", "--onlyvisible", "--name",
                                "^Orvane \u2014 Console$", "windowminimize"}),
              0);
    EXPECT_EQ(rapporto("minimizzata")["minimizzata"], json::value(true));

    auto secondo = lancia({}, 1);
    EXPECT_EQ(secondo->attendi(30s), std::optional<int>(0));
    EXPECT_EQ(json::serialize(rapporto("caricata", 2)),
              R"({"minimizzata":false,"visibile":true,"focus":true})");
}

TEST_F(ConsoleInProva, FileTrascinatiSullaFinestraArrivanoComeEventi) {
    // One listener per phase, all adding to one list. splice(0) hands the list over and empties
    // it, so the report of the second drag holds that drag alone. "pronta" is sent after the last
    // subscription, so no phase is missed.
    servizio_.pagina(console, pagina(script(R"(
    const visti = [];
    for (const tipo of ["entra", "sopra", "rilascia", "esce"])
        await window.__ORVANE__.listen("orvane://trascina-" + tipo, (e) => {
            // Consecutive moves tell nothing new: one is enough.
            if (tipo === "sopra" && visti.length && visti[visti.length - 1].tipo === "sopra")
                return;
            visti.push({ tipo, percorsi: e.payload ? e.payload.percorsi : null });
            if (tipo === "rilascia" || tipo === "esce")
                riporta("trascinamento", { visti: visti.splice(0) });
        });
    riporta("pronta", {});
)")));
    avvia();
    rapporto("pronta");
    const std::string file = ambiente_.casa() + "/disco da esaminare.txt";
    Processo sorgente({ORVANE_SORGENTE_TRASCINAMENTO, file},
                      ambiente_.per_console(servizio_.porta()));
    ASSERT_EQ(ambiente_.esegui({"xdotool", "search", "--sync", "--name", "^sorgente di file$"}), 0);
    // Press on the source, move onto the console's page (the window spans
    // 210..1709 x 125..1074), release there; then the same drag, brought back
    // to the source instead.
    const std::vector<std::string> fino_alla_console = {
        "xdotool",   "mousemove", "--sync", "50",    "50",    "mousedown", "1",
        "mousemove", "--sync",    "60",     "60",    "sleep", "0.3",       "mousemove",
        "--sync",    "800",       "500",    "sleep", "0.3",   "mousemove", "--sync",
        "820",       "520",       "sleep",  "0.3"};
    // The common part stops with the button still down, so each drag adds its own ending. The
    // pauses give both programs time to react to a move before the next.
    auto rilascia = fino_alla_console;
    rilascia.insert(rilascia.end(), {"mouseup", "1"});
    ASSERT_EQ(ambiente_.esegui(rilascia), 0);
    // The moves in between appear as a single "sopra", because the page drops repeats; how many
    // the engine sends does not matter.
    EXPECT_EQ(json::serialize(rapporto("trascinamento")["visti"]),
              R"([{"tipo":"entra","percorsi":[)" + json::serialize(json::value(file)) +
                  R"(]},{"tipo":"sopra","percorsi":[)" + json::serialize(json::value(file)) +
                  R"(]},{"tipo":"rilascia","percorsi":[)" + json::serialize(json::value(file)) +
                  "]}]");

    // Back at (50, 50) the pointer is left of and above the window, whose first pixel is at (210,
    // 125), so the drag leaves the page before the button is let go.
    auto torna = fino_alla_console;
    torna.insert(torna.end(), {"mousemove", "--sync", "50", "50", "sleep", "0.3", "mouseup", "1"});
    ASSERT_EQ(ambiente_.esegui(torna), 0);
    auto seconda = json::serialize(rapporto("trascinamento", 2)["visti"]);
    EXPECT_TRUE(seconda.starts_with(R"([{"tipo":"entra","percorsi":[)")) << seconda;
    EXPECT_TRUE(seconda.ends_with(R"({"tipo":"esce","percorsi":null}])")) << seconda;
}

TEST_F(ConsoleInProva, ChiudereLaFinestraTerminaEIlProfiloResta) {
    ambiente_.gestore_finestre();
    // The values are read before they are written, so the first run finds nothing and the second
    // finds what the first left. max-age matters: without it the cookie would last for the session
    // and not be kept for the next run.
    servizio_.pagina(console, pagina(script(R"(
    const visto = { cookie: document.cookie, memoria: localStorage.getItem("visto") };
    document.cookie = "visto=1; max-age=3600; secure";
    localStorage.setItem("visto", "2");
    riporta("caricata", visto);
)")));
    avvia();
    EXPECT_EQ(json::serialize(rapporto("caricata")), R"({"cookie":"","memoria":null})");
    // The engine writes storage a moment after the page changes it.
    std::this_thread::sleep_for(2s);
    // The window manager's own close, as the user gives it from the keyboard.
    ASSERT_EQ(ambiente_.esegui({"xdotool", "search", "--sync", "--onlyvisible", "--name",
                                "^Orvane \u2014 Console$", "windowactivate", "--sync"}),
              0);
    ASSERT_EQ(ambiente_.esegui({"xdotool", "key", "--clearmodifiers", "alt+F4"}), 0);
    EXPECT_EQ(console_->attendi(10s), std::optional<int>(0));

    // The same environment, and so the same profile, with a new process. The service kept its
    // count, so the page's next report is number 2.
    avvia();
    EXPECT_EQ(json::serialize(rapporto("caricata", 2)), R"({"cookie":"visto=1","memoria":"2"})");
}

TEST_F(ConsoleInProva, UnaNavigazioneSenzaDocumentoLasciaLaConsoleAttiva) {
    // Links that lead to no new document: an empty answer, a download. The
    // console page stays shown, and stays the console: it calls, and hears
    // its events.
    const std::string vuota = "https://" + host + "/console/vuota";
    const std::string scarica = "https://" + host + "/console/rapporto.zip";
    // Neither answer brings a document to show: 204 has no content by definition, and the
    // attachment header turns the 200 into a download.
    servizio_.senza_documento(vuota, 204);
    servizio_.senza_documento(scarica, 200,
                              {{"Content-Type", "application/zip"},
                               {"Content-Disposition", "attachment; filename=rapporto.zip"}});
    // The listener is added before the two navigations and the event is emitted after them, so its
    // arrival shows that the subscription survived both. "/via-1" and "/via-2" hold the page back
    // until the test has seen the request in question.
    servizio_.pagina(console, pagina(script(R"(
    const ricevuti = [];
    await window.__ORVANE__.listen("dopo", (e) => ricevuti.push(e.payload));
    // A fetch under way when a navigation is let go may be cut off with it.
    const aspetta = async (via) => {
        for (;;) {
            try {
                if ((await fetch(via)).status === 200)
                    return;
            } catch (e) {}
            await new Promise((fatto) => setTimeout(fatto, 100));
        }
    };
    location.href = "/console/vuota";
    await aspetta("/via-1");
    location.href = "/console/rapporto.zip";
    await aspetta("/via-2");
    await window.__ORVANE__.emit("dopo", 5);
    riporta("dopo", {
        indirizzo: location.href,
        nome: await chiama("app.nome"),
        stato: await chiama("ponte_stato"),
        ricevuti,
    });
)")));
    avvia();
    for (const auto& [indirizzo, via] :
         {std::pair{vuota, "/via-1"}, std::pair{scarica, "/via-2"}}) {
        const auto limite = std::chrono::steady_clock::now() + 30s;
        while (servizio_.richieste(indirizzo) == 0 && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(100ms);
        // Fails on 0, when the time ran out, and on 2, when the engine asked again.
        ASSERT_EQ(servizio_.richieste(indirizzo), 1u) << indirizzo;
        // Time for the engine to settle the navigation, had it changed anything.
        std::this_thread::sleep_for(1s);
        servizio_.pagina("https://" + host + via, "via");
    }
    auto r = rapporto("dopo");
    EXPECT_EQ(r["indirizzo"], json::value(console));
    EXPECT_EQ(valore(r["nome"]), R"("Orvane Console")");
    EXPECT_TRUE(r["stato"].as_object().at("ok").as_bool()) << r["stato"];
    EXPECT_EQ(json::serialize(r["ricevuti"]), "[5]");
}

// Two ways back are told apart: `persisted` is true when the engine shows the kept document again,
// while a fresh load finds "andata" in sessionStorage and reports ripresa false. Without that
// second branch, a page that was not kept would start over and bounce between the two addresses.
TEST_F(ConsoleInProva, UnaPaginaRipresaDallaCacheDellaCronologiaChiamaAncora) {
    // Back to the console page: the engine shows the same document again,
    // kept from before. It is a document shown anew, whose calls are answered
    // like any other's.
    servizio_.pagina(console, pagina(R"(<script>
window.addEventListener("pageshow", async (e) => {
    if (e.persisted)
        riporta("ritorno", { ripresa: true, nome: await chiama("app.nome") });
});
(async () => {
    if (sessionStorage.getItem("andata")) {
        riporta("ritorno", { ripresa: false, nome: await chiama("app.nome") });
        return;
    }
    sessionStorage.setItem("andata", "1");
    await chiama("app.nome");
    location.href = "/console/altra";
})();
</script>)"));
    // A no-store answer may keep a page out of that cache, so the console page is served without
    // it.
    servizio_.conservabile(console);
    servizio_.pagina("https://" + host + "/console/altra",
                     pagina(script(R"(await chiama("app.nome"); history.back();)")));
    avvia();
    auto r = rapporto("ritorno");
    EXPECT_EQ(valore(r["nome"]), R"("Orvane Console")");
    // The case this is about: the engine kept the page (were it loaded anew,
    // the call above would prove nothing new).
    EXPECT_EQ(r["ripresa"], json::value(true));
}

// A default browser of the test's own, as GIO finds one: a desktop entry
// named in the user's mimeapps.list for web addresses, for every other scheme
// a page's link may name, and for what a file: address could lead to, which
// appends the address it is given to a file. The file holds every address
// that reached a browser.
std::string browser_predefinito(const std::string& casa) {
    const std::string registro = casa + "/browser.txt";
    const std::string programma = casa + "/browser.sh";
    {
        // The block closes the file before it is made executable and run: Linux refuses to execute
        // a file that is open for writing.
        std::ofstream f(programma);
        f << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << registro << "'\n";
    }
    std::filesystem::permissions(programma, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(casa + "/dati/applications");
    std::filesystem::create_directories(casa + "/config");
    std::ofstream voce(casa + "/dati/applications/browser-prova.desktop");
    // %u stands for the one address handed over. The MimeType list is filled in the loop below,
    // along with the default for the same types, so the two files agree.
    voce << "[Desktop Entry]\nType=Application\nName=Browser di prova\nExec=" << programma
         << " %u\nMimeType=";
    std::ofstream scelte(casa + "/config/mimeapps.list");
    scelte << "[Default Applications]\n";
    for (const char* tipo :
         {"x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/file",
          "x-scheme-handler/about", "x-scheme-handler/data", "x-scheme-handler/mailto",
          "x-scheme-handler/ftp", "x-scheme-handler/javascript", "x-scheme-handler/blob",
          "text/html", "text/plain", "application/octet-stream"}) {
        voce << tipo << ";";
        scelte << tipo << "=browser-prova.desktop\n";
    }
    voce << "\n";
    // The script creates this file when the first address arrives. Both entries above are flushed
    // as their streams close on return, before the caller starts the console.
    return registro;
}

TEST_F(ConsoleInProva, LaPaginaNonApreFinestreESoloUnClicVaAlBrowser) {
    const std::string registro = browser_predefinito(ambiente_.casa());
    const std::string locale = ambiente_.casa() + "/pagina.html";
    std::ofstream(locale) << "<!doctype html><title>locale</title>";
    const std::string fuori = "https://" + host + "/fuori/";
    // Links to new windows that no browser may get, even when clicked.
    const std::vector<std::string> rifiutati = {
        "file://" + locale,        "about:blank",
        "data:text/html,ciao",     "mailto:chi@esempio.example",
        "ftp://esempio.example/x", "javascript:1"};
    // Each element in a 300 x 100 box of its own, eight to a column: the
    // link the page clicks by itself, those refused, a web link, a button
    // that opens a web address.
    const auto posto = [](std::size_t n) {
        // Box n sits in column n / 8 and row n % 8: box 7 at left 0, top 840, and box 8 at left
        // 400, top 0.
        return "style=\"position:fixed;display:block;margin:0;width:300px;height:100px;left:" +
               std::to_string(n / 8 * 400) + "px;top:" + std::to_string(n % 8 * 120) + "px\"";
    };
    std::string corpo =
        "<a id=\"finto\" target=\"_blank\" " + posto(0) + " href=\"" + fuori + "clic-finto\">x</a>";
    for (std::size_t i = 0; i < rifiutati.size(); ++i)
        corpo += "<a target=\"_blank\" " + posto(1 + i) + " href=\"" + rifiutati[i] + "\">x</a>";
    // With six refused links these are 7 and 8, so the button is the first box of the second
    // column.
    const std::size_t vero = 1 + rifiutati.size(), bottone = vero + 1;
    corpo += "<a target=\"_blank\" " + posto(vero) + " href=\"" + fuori + "cliccato\">x</a>";
    corpo +=
        "<button " + posto(bottone) + " onclick=\"window.open('" + fuori + "aperto')\">x</button>";
    // window.open() returns null when no window was opened. "pronta" goes out after both scripted
    // attempts, so the test's own clicks begin when those are over.
    servizio_.pagina(console, pagina(corpo + script(R"(
    // Asked by the page alone: no gesture behind either.
    const aperta = window.open(")" + fuori + R"(da-script");
    document.getElementById("finto").click();
    await riporta("pronta", { aperta: aperta === null ? null : typeof aperta });
    while ((await fetch("/via")).status !== 200)
        await new Promise((fatto) => setTimeout(fatto, 100));
    riporta("dopo", { indirizzo: location.href, nome: await chiama("app.nome") });
)")));
    avvia();
    EXPECT_EQ(json::serialize(rapporto("pronta")), R"({"aperta":null})");

    // Clicks 150 right of and 50 below the box's corner, which is its centre: box 8 at (550, 50),
    // relative to the window found. ASSERT_EQ leaves just the lambda, though the failure still
    // counts for the test.
    const auto clic = [&](std::size_t n) {
        ASSERT_EQ(ambiente_.esegui({"xdotool", "search", "--sync", "--onlyvisible", "--name",
                                    "^Orvane \u2014 Console$", "mousemove", "--window", "%1",
                                    std::to_string(n / 8 * 400 + 150),
                                    std::to_string(n % 8 * 120 + 50), "click", "1"}),
                  0);
    };
    // Returns the text once it has `quanti` lines, or as it is after 30 s. The callers compare the
    // whole of it, so an extra address fails as surely as a missing one.
    const auto aperti = [&](std::size_t quanti) {
        const auto limite = std::chrono::steady_clock::now() + 30s;
        std::string visti;
        while (std::chrono::steady_clock::now() < limite) {
            visti = leggi_file(registro);
            if (static_cast<std::size_t>(std::count(visti.begin(), visti.end(), '\n')) >= quanti)
                break;
            std::this_thread::sleep_for(100ms);
        }
        return visti;
    };
    // The user clicks each refused link, then the web link, then the button:
    // the web addresses reach the browser, in turn, and nothing else does.
    for (std::size_t i = 0; i < rifiutati.size(); ++i)
        clic(1 + i);
    clic(vero);
    EXPECT_EQ(aperti(1), fuori + "cliccato\n");
    clic(bottone);
    EXPECT_EQ(aperti(2), fuori + "cliccato\n" + fuori + "aperto\n");
    // Time for a late launch or load, had one been started.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(leggi_file(registro), fuori + "cliccato\n" + fuori + "aperto\n");

    // No window loaded any of them, and the console page is still the
    // console, alone on the screen.
    for (const auto& indirizzo :
         {fuori + "da-script", fuori + "clic-finto", fuori + "cliccato", fuori + "aperto"})
        EXPECT_EQ(servizio_.richieste(indirizzo), 0u) << indirizzo;
    servizio_.pagina("https://" + host + "/via", "via");
    auto dopo = rapporto("dopo");
    EXPECT_EQ(dopo["indirizzo"], json::value(console));
    EXPECT_EQ(valore(dopo["nome"]), R"("Orvane Console")");
    // Searched by process and not by title, so a second window would be found whatever it is
    // called.
    const auto finestre = ambiente_.uscita_di(
        {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(console_->pid())});
    EXPECT_EQ(std::count(finestre.begin(), finestre.end(), '\n'), 1) << finestre;
    EXPECT_TRUE(console_->vivo());
}

TEST_F(ConsoleInProva, UnCertificatoNonValidoNonCaricaLaConsole) {
    // The service host answers with a certificate the console must refuse:
    // the page never loads, so nothing in it ever calls.
    for (const char* nome : {"estraneo", "altro_nome"}) {
        SCOPED_TRACE(nome);
        const std::string base = std::string(ORVANE_CERTIFICATI_PROVA) + "/" + nome;
        // Each certificate gets a service and a console of its own. The fixture's servizio_ stays
        // idle here, and the console is pointed at the port of `falso`.
        ServizioProva falso(leggi_file(base + ".pem"), leggi_file(base + ".key"));
        falso.pagina(console, pagina(script(R"(
    riporta("caricata", { stato: await chiama("ponte_stato") });
)")));
        Processo console_falsa({ORVANE_CONSOLE_PROVA}, ambiente_.per_console(falso.porta()),
                               uscita());
        // The refused handshake shows that the console got as far as the certificate; zero reports
        // alone could mean that it had not connected.
        falso.aspetta_tls_rifiutati(1);
        std::this_thread::sleep_for(2s); // a retry, or a load past the error, would come now
        EXPECT_EQ(falso.quanti_rapporti("caricata"), 0u);
        EXPECT_TRUE(console_falsa.vivo());
    }
}

// The web processes of the console's engine: its descendants of that name.
std::vector<pid_t> processi_web(pid_t padre) {
    std::map<pid_t, pid_t> genitori;
    std::map<pid_t, std::string> nomi;
    for (const auto& voce : std::filesystem::directory_iterator("/proc")) {
        const auto nome = voce.path().filename().string();
        if (nome.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces and brackets.
        const auto stat = leggi_file(voce.path().string() + "/stat");
        // The last closing bracket ends the name even when the name contains one. Text without any
        // is passed over.
        const auto chiusa = stat.rfind(')');
        if (chiusa == std::string::npos)
            continue;
        const pid_t pid = std::stoi(nome);
        // For "123 (a b) S 45" the brackets are at 4 and 8, so the name is the 3 characters from
        // 5, and 8 + 4 = 12 is where the parent's number starts.
        nomi[pid] = stat.substr(stat.find('(') + 1, chiusa - stat.find('(') - 1);
        genitori[pid] = std::stoi(stat.substr(chiusa + 4));
    }
    std::vector<pid_t> trovati;
    for (const auto& [pid, comm] : nomi) {
        // A prefix, because Linux cuts the name to 15 characters and WebKitWebProcess has 16.
        if (!comm.starts_with("WebKitWebProc"))
            continue;
        // Climbs from parent to parent, so a web process under an intermediate one is found too. A
        // parent that is not in the map reads as 0 and ends the climb.
        for (pid_t p = genitori[pid]; p > 1; p = genitori[p])
            if (p == padre) {
                trovati.push_back(pid);
                break;
            }
    }
    return trovati;
}

TEST_F(ConsoleInProva, LaConsoleTornaQuandoIlProcessoDellaPaginaMuore) {
    servizio_.pagina(console, pagina_con_ponte(servizio_.porta()));
    avvia();
    rapporto("caricata");
    auto avviato = rapporto("avviato");
    ASSERT_TRUE(avviato["ok"].as_bool()) << avviato;
    const auto porta = avviato["valore"].as_object()["porta"].as_int64();

    // The real web process, killed as a crash would end it.
    const auto web = processi_web(console_->pid());
    ASSERT_FALSE(web.empty()) << "no web process under the console";
    for (const pid_t pid : web)
        ::kill(pid, SIGKILL);

    // The page comes back by itself, calls, and finds the bridge still up.
    EXPECT_EQ(json::serialize(rapporto("caricata", 2)["valore"]),
              R"({"ponte":true,"porta":)" + std::to_string(porta) +
                  R"(,"id":"pc-7","disco":false,"installata":true})");
    EXPECT_TRUE(console_->vivo());
    // Looked up again after the reload: none of the processes now running may be one of those
    // killed.
    for (const pid_t pid : processi_web(console_->pid()))
        EXPECT_EQ(std::count(web.begin(), web.end(), pid), 0) << "the page is in the old process";
    // One start in all: the reloaded page found the bridge up and did not ask for another.
    EXPECT_EQ(servizio_.quanti_rapporti("avviato"), 1u);
}

} // namespace
} // namespace orvane::prova
