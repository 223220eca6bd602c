#pragma once
// The console access rule: only the service's own HTTPS pages in the main
// window may call the native commands and the shell facilities.

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Names judged by the rule: the four commands and every facility operation.
bool sotto_regola(std::string_view nome);

// Empty when the call may go on (to the dispatcher or to the shell's own
// facility); otherwise the refusal text "Command {} not allowed by ACL".
std::optional<std::string> rifiuto_accesso(std::string_view finestra, std::string_view indirizzo,
                                           std::string_view nome);

// Whether a page address is one of the console's: https, the service host
// (DNS names compare without regard to case), default port, any path.
bool pagina_della_console(std::string_view indirizzo);

} // namespace orvane
