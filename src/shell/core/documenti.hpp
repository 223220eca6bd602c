#pragma once
// What a window's shell knows of the document its top frame shows, whatever
// the engine: which document it is (each new one gets a new number, so an
// answer asked for by an earlier page is never handed to a later one), what
// it listens for, and whether a call from it, or a delivery to it, passes the
// console access rule.

#include "comandi/comandi.hpp"
#include "comune/esito.hpp"
#include "shell/core/accesso.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

struct Documento {
    DocumentoPrincipale principale;                   // its address and generation
    std::map<std::uint64_t, std::string> ascoltatori; // id -> event name
    std::set<std::uint64_t> ascoltatori_app;
    std::uint64_t ultimo_ascoltatore = 0; // ids are never reused, across documents too
};

// Whether a shell event may be delivered now: the current document listens
// for it and passes the rule.
bool evento_consegnabile(const Documento& documento, std::string_view finestra,
                         std::string_view evento);

// Which document a message comes from, where the engine says no more than its
// address: the interface script draws a token of its own in each document and
// sends it with every message. A reload keeps the address, and a message the
// old page sent can be read after the new one committed; once a document is
// replaced, every token seen until then is one of a document gone, and its
// messages are nobody's to answer. A document that never spoke before it was
// replaced is not known by its token: its answer still carries that token,
// which the next page does not take.
struct DocumentiVisti {
    std::vector<std::string> attuali; // seen since the top document last changed
    std::deque<std::string> lasciati; // of documents replaced since, the latest kept
};

// Exactly what the interface script draws: 16 to 64 lower-case hex digits.
bool gettone_documento_valido(std::string_view gettone);

// Whether a message carrying `gettone` may come from the document shown now;
// a message carrying none, or one of a document gone, does not.
bool da_documento_attuale(DocumentiVisti& visti, std::string_view gettone);

// The top document changed (a commit, or the page's process gone): every
// token seen so far belongs to a document that has gone.
void documento_sostituito(DocumentiVisti& visti);

// Hands an event to the page (JSON text payload); the backend's own.
using Consegna = std::function<void(std::string_view evento, std::string payload_json)>;

// The event facilities, which need the document but no window: listening
// (to one event, or to the application's), stopping, and emitting to the
// caller's window or to one named.
struct Contesto;
Esito<std::string> ascolta_evento(const Contesto& contesto, std::string_view nome,
                                  const Argomenti& argomenti);
Esito<std::string> ascolta_app(const Contesto& contesto, std::string_view nome,
                               const Argomenti& argomenti);
Esito<std::string> smetti_evento(const Contesto& contesto, std::string_view nome,
                                 const Argomenti& argomenti);
Esito<std::string> smetti_app(const Contesto& contesto, std::string_view nome,
                              const Argomenti& argomenti);
Esito<std::string> emetti(const Contesto& contesto, std::string_view nome,
                          const Argomenti& argomenti);
Esito<std::string> emetti_a(const Contesto& contesto, std::string_view nome,
                            const Argomenti& argomenti);

} // namespace orvane::shell
