#pragma once
// The life of a window's top document, whatever the engine. The engine tells
// what its top frame does (a navigation starts, a document commits, a
// navigation ends with none, the address changes inside the same document,
// the page's process is lost); what follows for the calls, answers and events
// in flight is decided here, the same for every engine, and done by the
// router.
//
// A document ends only when the next one commits: while the top frame is
// leaving it, it is still the one shown, its calls are judged against it and
// what it is owed waits. If no document comes (a download, an empty answer, a
// cancelled navigation), what waited reaches it; if one does, nobody hears
// it.

#include "shell/core/accesso.hpp"
#include "shell/core/documenti.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

// Stamped on a call when it arrives: under which top document it was made,
// and whether its document passed the rule.
struct Provenienza {
    std::uint64_t generazione = 0;
    bool ammesso = false;
};

// Where one call's answer goes when the engine has a way back of its own for
// each call (WebKitGTK's reply handle). Used, and let go, on the UI thread
// only.
class Recapito {
public:
    virtual ~Recapito() = default;
    virtual void invia(std::string_view testo) = 0;
};

// One text for the page: an answer, or an event.
struct Invio {
    std::optional<Provenienza> provenienza; // an answer's; none for an event
    std::string evento;                     // an event's name
    std::string testo;                      // what the page is sent
    std::unique_ptr<Recapito> recapito;     // an answer's own way back, if it has one
};

struct CicloDocumento {
    Documento documento; // the one shown
    DocumentiVisti visti;
    // The navigation taking the shown document away, while it has not
    // committed.
    std::optional<std::uint64_t> in_partenza;
    std::vector<Invio> trattenute;   // in the order they came
    std::size_t peso_trattenute = 0; // bytes `trattenute` stands for
};

// What may wait for a navigation that has not ended, in bytes: a navigation
// may never end, and a page can ask on meanwhile. Each item counts a little
// more than its text.
inline constexpr std::size_t trattenute_massime = std::size_t{8} << 20;
inline constexpr std::size_t peso_trattenuta = 256;

// The top frame starts leaving the shown document (a redirect, or a
// navigation over one still pending, leaves the same document shown).
void navigazione_iniziata(CicloDocumento& ciclo, std::uint64_t navigazione);

// A new top document committed at `indirizzo`, for the navigation numbered
// `navigazione` when the engine tells which (none: the one pending, if any).
// A commit of an earlier navigation leaves a later one pending. What waited
// is nobody's.
void documento_caricato(CicloDocumento& ciclo, std::optional<std::uint64_t> navigazione,
                        std::string indirizzo);

// The navigation ended. If it was the one pending, no document came: what
// waited is handed back, in order, with only what may reach the shown
// document now.
std::vector<Invio> navigazione_finita(CicloDocumento& ciclo, std::uint64_t navigazione,
                                      std::string_view finestra);

// The same document at another address (a fragment, the history API).
void indirizzo_cambiato(CicloDocumento& ciclo, std::string indirizzo);

// The page's process is gone: nothing waits, and no document is shown (none
// passes) until the next one commits.
void processo_perso(CicloDocumento& ciclo);

// A call from the document at `indirizzo` (maybe a frame) of the window
// `finestra`, judged against the top document shown now. The views point
// into `ciclo` and the arguments.
Chiamante chiamante(const CicloDocumento& ciclo, std::string_view finestra,
                    std::string_view indirizzo, bool origine_opaca);
Provenienza provenienza(const CicloDocumento& ciclo, const Chiamante& chiamante);

enum class Sorte { consegna, trattieni, scarta };

// Whether an item reaches the page now, waits, or is dropped. A refusal, or
// "not found", is the asking document's to hear whatever its address (else
// its call never ends); what an admitted call brings goes only to one still
// passing. An event goes to a top document that listens for it and passes.
Sorte sorte(const CicloDocumento& ciclo, const Invio& invio, std::string_view finestra);

// The item if it is to reach the page now; otherwise it is kept, within the
// bound, or dropped (past the bound, the page hears nothing of it).
std::optional<Invio> affida(CicloDocumento& ciclo, Invio invio, std::string_view finestra);

} // namespace orvane::shell
