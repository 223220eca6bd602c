// The top document's life, as the engines tell it, against what a page must
// see: its answers and events only while it is the one shown, never twice,
// none of them once another document committed, and no more kept than the
// bound while the top frame is leaving it.

#include "impostazioni.hpp"
#include "shell/core/ciclo_documento.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::shell {
namespace {

const std::string console = std::string("https://") + impostazioni::host_servizio + "/console/";
const std::string altrove = "https://altro.example/";

void ascolta(CicloDocumento& c, std::string_view evento) {
    const auto id = ++c.documento.ultimo_ascoltatore;
    c.documento.ascoltatori[id] = std::string(evento);
}

Invio risposta(Provenienza p, std::string testo = "r") {
    return {p, {}, std::move(testo), nullptr};
}

Invio evento(std::string testo = "e") {
    return {std::nullopt, "e", std::move(testo), nullptr};
}

std::vector<std::string> testi(const std::vector<Invio>& invii) {
    std::vector<std::string> t;
    for (const auto& i : invii)
        t.push_back(i.testo);
    return t;
}

// A few lines of what the engine tells, then a call of the console page shown
// (or of a frame elsewhere), then more: where its answer, and an event the
// document shown at the end listens for, go then.
//   inizia N            a navigation starts
//   carica N|- URL      a document commits, for navigation N or an untold one
//   finita N            navigation N ends
//   indirizzo URL       the same document at another address
//   perso               the page's process is lost
//   chiama [URL]        the shown document calls (from a frame at URL)
TEST(CicloDocumento, LeRegoleDelDocumentoMostrato) {
    struct Caso {
        std::string nome;
        std::vector<std::string> passi;
        Sorte risposta;
        Sorte evento;
        bool ammessa = true; // how the call was judged
    };
    const std::vector<Caso> casi = {
        {"shown, nothing pending", {"chiama"}, Sorte::consegna, Sorte::consegna},
        {"the top frame is leaving", {"chiama", "inizia 1"}, Sorte::trattieni, Sorte::trattieni},
        {"called while leaving: judged against the shown one",
         {"inizia 1", "chiama"},
         Sorte::trattieni,
         Sorte::trattieni},
        {"a redirect keeps it shown",
         {"chiama", "inizia 1", "inizia 2"},
         Sorte::trattieni,
         Sorte::trattieni},
        {"the navigation ends with no document",
         {"inizia 1", "chiama", "finita 1"},
         Sorte::consegna,
         Sorte::consegna},
        {"an earlier navigation's end leaves the later one pending",
         {"inizia 1", "inizia 2", "chiama", "finita 1"},
         Sorte::trattieni,
         Sorte::trattieni},
        {"another document committed",
         {"chiama", "inizia 1", "carica 1 " + console},
         Sorte::scarta,
         Sorte::consegna},
        {"the same address reloaded with no navigation told",
         {"chiama", "carica - " + console},
         Sorte::scarta,
         Sorte::consegna},
        {"a commit of an earlier navigation leaves a later one pending",
         {"inizia 1", "inizia 2", "carica 1 " + console, "chiama"},
         Sorte::trattieni,
         Sorte::trattieni},
        {"... until it ends with no document",
         {"inizia 1", "inizia 2", "carica 1 " + console, "chiama", "finita 1", "finita 2"},
         Sorte::consegna,
         Sorte::consegna},
        {"the page's process is lost",
         {"chiama", "inizia 1", "perso"},
         Sorte::scarta,
         Sorte::scarta},
        {"nothing passes until the next commit, and a call is refused",
         {"perso", "chiama " + console},
         Sorte::consegna,
         Sorte::scarta,
         false},
        {"... while a navigation of the page gone ends",
         {"inizia 1", "perso", "chiama " + console, "finita 1"},
         Sorte::consegna,
         Sorte::scarta,
         false},
        {"the same document at a foreign address",
         {"chiama", "indirizzo " + altrove},
         Sorte::scarta,
         Sorte::scarta},
        {"a foreign frame's refusal still reaches it",
         {"chiama " + altrove, "indirizzo " + altrove},
         Sorte::consegna,
         Sorte::scarta,
         false},
        {"... and waits with the rest",
         {"chiama " + altrove, "inizia 1"},
         Sorte::trattieni,
         Sorte::trattieni,
         false},
        {"a foreign top document calls",
         {"carica - " + altrove, "chiama"},
         Sorte::consegna,
         Sorte::scarta,
         false},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        CicloDocumento c;
        documento_caricato(c, std::nullopt, console);
        std::optional<Provenienza> chiamata;
        for (const auto& passo : caso.passi) {
            std::istringstream in(passo);
            std::string verbo, a, b;
            in >> verbo >> a >> b;
            if (verbo == "inizia") {
                navigazione_iniziata(c, std::stoull(a));
            } else if (verbo == "carica") {
                documento_caricato(c, a == "-" ? std::nullopt : std::optional(std::stoull(a)), b);
            } else if (verbo == "finita") {
                EXPECT_TRUE(navigazione_finita(c, std::stoull(a), "main").empty());
            } else if (verbo == "indirizzo") {
                indirizzo_cambiato(c, a);
            } else if (verbo == "perso") {
                processo_perso(c);
            } else {
                ASSERT_EQ(verbo, "chiama");
                const auto da = a.empty() ? c.documento.principale.indirizzo : a;
                chiamata = provenienza(c, chiamante(c, "main", da, false));
            }
        }
        ASSERT_TRUE(chiamata);
        ascolta(c, "e"); // the document shown at the end listens
        EXPECT_EQ(chiamata->ammesso, caso.ammessa);
        EXPECT_EQ(sorte(c, risposta(*chiamata), "main"), caso.risposta);
        EXPECT_EQ(sorte(c, evento(), "main"), caso.evento);
        // Another window's page is never the console's.
        if (caso.ammessa)
            EXPECT_NE(sorte(c, risposta(*chiamata), "altra"), Sorte::consegna);
        EXPECT_NE(sorte(c, evento(), "altra"), Sorte::consegna);
    }
}

TEST(CicloDocumento, QuelCheAttendeArrivaInOrdineOppureMai) {
    CicloDocumento c;
    documento_caricato(c, std::nullopt, console);
    ascolta(c, "e");
    const auto p = provenienza(c, chiamante(c, "main", console, false));
    navigazione_iniziata(c, 7);
    EXPECT_FALSE(affida(c, risposta(p, "r1"), "main"));
    EXPECT_FALSE(affida(c, evento("e1"), "main"));
    EXPECT_FALSE(affida(c, risposta(p, "r2"), "main"));
    // Not the pending navigation's end: nothing yet.
    EXPECT_TRUE(navigazione_finita(c, 6, "main").empty());
    EXPECT_EQ(testi(navigazione_finita(c, 7, "main")),
              (std::vector<std::string>{"r1", "e1", "r2"}));
    // Handed back once only.
    EXPECT_TRUE(navigazione_finita(c, 7, "main").empty());
    EXPECT_TRUE(affida(c, risposta(p, "r3"), "main"));

    // What waits is judged again when it is handed back: the same document
    // moved to a foreign address meanwhile keeps only refusals.
    const auto rifiutata = provenienza(c, chiamante(c, "main", altrove, false));
    navigazione_iniziata(c, 8);
    affida(c, risposta(p, "ammessa"), "main");
    affida(c, risposta(rifiutata, "rifiutata"), "main");
    indirizzo_cambiato(c, altrove);
    EXPECT_EQ(testi(navigazione_finita(c, 8, "main")), (std::vector<std::string>{"rifiutata"}));

    // The bound: what does not fit is dropped, what fits still arrives.
    indirizzo_cambiato(c, console);
    navigazione_iniziata(c, 9);
    const std::string grande(trattenute_massime / 4, 'x');
    for (int i = 0; i < 5; ++i)
        affida(c, risposta(p, grande + std::to_string(i)), "main");
    affida(c, risposta(p, "piccola"), "main");
    EXPECT_LE(c.peso_trattenute, trattenute_massime);
    const auto consegnate = testi(navigazione_finita(c, 9, "main"));
    ASSERT_EQ(consegnate.size(), 4u); // three quarters, and the small one
    EXPECT_EQ(consegnate.back(), "piccola");
    EXPECT_EQ(c.peso_trattenute, 0u);
}

// The random half: sequences of what an engine can tell, and of calls,
// answers and events, checked against a model that knows only which document
// is shown (documents as numbers) and at which address.
struct Modello {
    std::uint64_t mostrato = 1;
    std::string indirizzo = console;
    std::set<std::uint64_t> in_ascolto; // documents listening for "e"
    std::uint64_t prossimo = 2;

    void nuovo(std::string a) {
        mostrato = prossimo++;
        indirizzo = std::move(a);
    }
    bool passa() const { return indirizzo == console; }
};

struct Chiamata {
    std::uint64_t documento;
    bool ammessa;
    Provenienza provenienza;
};

std::uint32_t seme_iniziale() {
    if (const char* s = std::getenv("ORVANE_SEME_CICLO"))
        return static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
    return 20261218;
}

TEST(CicloDocumento, SequenzeCasualiRispettanoIlDocumentoMostrato) {
    const auto base = seme_iniziale();
    for (std::uint32_t sequenza = 0; sequenza < 100; ++sequenza) {
        const auto seme = base + sequenza;
        SCOPED_TRACE("seed " + std::to_string(seme) +
                     " (ORVANE_SEME_CICLO=" + std::to_string(base) + ")");
        std::mt19937 caso(seme);
        const auto tira = [&caso](std::uint32_t n) { return caso() % n; };

        CicloDocumento c;
        documento_caricato(c, std::nullopt, console);
        Modello m;
        std::vector<Chiamata> chiamate;
        std::vector<std::size_t> senza_risposta;
        // What each text stands for: an answer to a call, or an event
        // emitted while a document was shown, by the number it starts with.
        std::vector<std::pair<bool, std::uint64_t>> significato;
        std::set<std::uint64_t> consegnati;
        const auto numero_di = [](const std::string& t) { return std::stoull(t); };
        std::uint64_t ultima_navigazione = 0;

        const auto consegna = [&](const Invio& i) {
            const auto n = numero_di(i.testo);
            ASSERT_LT(n, significato.size());
            ASSERT_TRUE(consegnati.insert(n).second) << "delivered twice: " << n;
            const auto [e_risposta, numero] = significato[n];
            if (e_risposta) {
                const auto& ch = chiamate[numero];
                ASSERT_EQ(ch.documento, m.mostrato) << "an answer reached another document";
                if (ch.ammessa)
                    ASSERT_TRUE(m.passa()) << "an admitted call's answer reached a foreign address";
            } else {
                ASSERT_EQ(numero, m.mostrato) << "an event reached another document";
                ASSERT_TRUE(m.passa() && m.in_ascolto.contains(m.mostrato));
            }
        };
        const auto testo = [&](bool e_risposta, std::uint64_t numero) {
            // Now and then a large one, so that the bound is reached.
            std::string t = std::to_string(significato.size()) + " ";
            if (tira(3) == 0)
                t.append(trattenute_massime / 3, '.');
            significato.emplace_back(e_risposta, numero);
            return t;
        };

        for (int passo = 0; passo < 300; ++passo) {
            switch (tira(10)) {
            case 0: // a navigation starts
                navigazione_iniziata(c, ++ultima_navigazione);
                break;
            case 1: { // a document commits: the latest navigation, an earlier one, or untold
                std::optional<std::uint64_t> n;
                if (tira(3) && ultima_navigazione)
                    n = ultima_navigazione - tira(std::min<std::uint64_t>(ultima_navigazione, 3));
                const auto a = tira(4) ? console : altrove;
                documento_caricato(c, n, a);
                m.nuovo(a);
                break;
            }
            case 2: { // a navigation ends; if it was pending, no document came
                if (!ultima_navigazione)
                    break;
                const auto n =
                    ultima_navigazione - tira(std::min<std::uint64_t>(ultima_navigazione, 2));
                const bool attesa = c.in_partenza == n;
                std::vector<std::string> attese;
                for (const auto& i : c.trattenute)
                    attese.push_back(i.testo);
                const auto ora = navigazione_finita(c, n, "main");
                const auto shown = m.mostrato;
                for (const auto& i : ora)
                    consegna(i);
                if (!attesa) {
                    EXPECT_TRUE(ora.empty());
                    break;
                }
                // In the order they came, and none that may reach the
                // document now left behind.
                std::vector<std::string> dovute;
                for (const auto& t : attese) {
                    const auto [e_risposta, numero] = significato[numero_di(t)];
                    const bool passa =
                        e_risposta ? chiamate[numero].documento == shown &&
                                         (!chiamate[numero].ammessa || m.passa())
                                   : numero == shown && m.passa() && m.in_ascolto.contains(shown);
                    if (passa)
                        dovute.push_back(t);
                }
                EXPECT_EQ(testi(ora), dovute);
                EXPECT_TRUE(c.trattenute.empty());
                break;
            }
            case 3: { // the same document at another address
                const auto a = tira(3) ? console : altrove;
                indirizzo_cambiato(c, a);
                m.indirizzo = a;
                break;
            }
            case 4: // the page's process is lost
                if (tira(4) == 0) {
                    processo_perso(c);
                    m.nuovo({});
                }
                break;
            case 5: // the shown document listens
                ascolta(c, "e");
                m.in_ascolto.insert(m.mostrato);
                break;
            case 6:
            case 7: { // the shown document, or a frame in it, calls
                const auto da = tira(4) ? m.indirizzo : (tira(2) ? console : altrove);
                const auto p = provenienza(c, chiamante(c, "main", da, false));
                const bool ammessa = m.passa() && da == console;
                EXPECT_EQ(p.ammesso, ammessa) << "judged against another document";
                chiamate.push_back({m.mostrato, ammessa, p});
                senza_risposta.push_back(chiamate.size() - 1);
                break;
            }
            case 8: { // an answer comes back, in any order
                if (senza_risposta.empty())
                    break;
                const auto k = tira(static_cast<std::uint32_t>(senza_risposta.size()));
                const auto numero = senza_risposta[k];
                senza_risposta.erase(senza_risposta.begin() + static_cast<std::ptrdiff_t>(k));
                const auto& ch = chiamate[numero];
                const bool subito =
                    ch.documento == m.mostrato && (!ch.ammessa || m.passa()) && !c.in_partenza;
                const auto prima = c.trattenute.size();
                auto t = testo(true, numero);
                auto ora = affida(c, risposta(ch.provenienza, t), "main");
                if (ora)
                    consegna(*ora);
                EXPECT_EQ(ora.has_value(), subito) << "an answer its document may hear withheld";
                // Only its own document's answer waits.
                if (c.trattenute.size() > prima)
                    EXPECT_EQ(ch.documento, m.mostrato);
                break;
            }
            default: { // an event for the page
                auto ora = affida(c, evento(testo(false, m.mostrato)), "main");
                if (ora)
                    consegna(*ora);
                if (!c.in_partenza)
                    EXPECT_EQ(ora.has_value(), m.passa() && m.in_ascolto.contains(m.mostrato));
                break;
            }
            }
            std::size_t peso = 0;
            for (const auto& i : c.trattenute)
                peso += i.testo.size();
            ASSERT_LE(peso, trattenute_massime);
            ASSERT_LE(c.peso_trattenute, trattenute_massime);
            if (HasFailure())
                return;
        }
    }
}

} // namespace
} // namespace orvane::shell
