#pragma once
// The console access rule: only the service's own HTTPS pages in the main
// window may call the native commands and the shell facilities, hear the
// shell's events and receive answers. Every shell backend judges by these
// functions, with addresses its engine reports, never ones a page supplies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Where a call comes from, as the engine tells it.
struct Chiamante {
    std::string_view finestra;   // label of the window
    std::string_view documento;  // address of the document that made the call
    std::string_view principale; // address of the window's top document
    bool origine_opaca = false;  // the calling document runs sandboxed, origin "null"
};

// Names judged by the rule: the four commands and every facility operation.
bool sotto_regola(std::string_view nome);

// Whether the document may talk to native code: the main window, both the
// calling and the top document being console pages, and a real origin. A
// console page framed by a foreign page could otherwise be driven by it.
bool documento_ammesso(const Chiamante& chiamante);

// Empty when the call may go on (to the dispatcher or to the shell's own
// facility); otherwise the refusal text "Command {} not allowed by ACL".
std::optional<std::string> rifiuto_accesso(const Chiamante& chiamante, std::string_view nome);

// Whether a page address is one of the console's: https, the service host
// (DNS names compare without regard to case), default port, any path.
bool pagina_della_console(std::string_view indirizzo);

// A window's top document as the engine last committed it. Each new top
// document (not a change of address inside the same one) is a new generation.
struct DocumentoPrincipale {
    std::string indirizzo;
    std::uint64_t generazione = 0;
};

void nuovo_documento(DocumentoPrincipale& documento, std::string indirizzo);

// Shell events go to the top document only while it passes the rule.
bool eventi_consegnabili(std::string_view finestra, const DocumentoPrincipale& ora);

// An answer goes back only while the top document is the one under which the
// call was made; otherwise it is dropped. (The calling document inside it is
// the backend's to track: its reply must reach that document or nobody.)
bool risposta_consegnabile(const DocumentoPrincipale& ora, std::uint64_t generazione_chiamata);

} // namespace orvane
