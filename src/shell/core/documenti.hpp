#pragma once
// What a window's shell knows of the document its top frame shows, whatever
// the engine: which document it is (each new one gets a new number, so an
// answer asked for by an earlier page is never handed to a later one), what
// it listens for, and whether a call from it, or a delivery to it, passes the
// console access rule.

#include "comandi/comandi.hpp"
#include "comune/esito.hpp"
#include "shell/accesso.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvane::shell {

struct Documento {
    DocumentoPrincipale principale;                   // its address and generation
    std::map<std::uint64_t, std::string> ascoltatori; // id -> event name
    std::set<std::uint64_t> ascoltatori_app;
    std::uint64_t ultimo_ascoltatore = 0; // ids are never reused, across documents too
};

// The top frame has begun leaving its document (`indirizzo` empty: nothing
// passes until the next one commits) or committed a new one at `indirizzo`:
// what the previous one asked for and listened to is gone with it.
void nuovo_documento(Documento& documento, std::string indirizzo);

// Whether an answer for a call made under generation `generazione` may be
// delivered now: the same document is still current and it passes the rule.
bool risposta_consegnabile(const Documento& documento, std::uint64_t generazione,
                           std::string_view finestra);

// Whether a shell event may be delivered now: the current document listens
// for it and passes the rule.
bool evento_consegnabile(const Documento& documento, std::string_view finestra,
                         std::string_view evento);

// Hands an event to the page (JSON text payload); the backend's own.
using Consegna = std::function<void(std::string_view evento, std::string payload_json)>;

// The event facilities, which need the document but no window: listening,
// stopping, and emitting to the window `etichetta`. Empty when `nome` is
// none of them.
std::optional<Esito<std::string>> facolta_eventi(std::string_view nome, const Argomenti& argomenti,
                                                 Documento& documento, std::string_view etichetta,
                                                 const Consegna& consegna);

} // namespace orvane::shell
