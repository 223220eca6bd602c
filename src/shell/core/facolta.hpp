#pragma once
// The shell facilities that need no window: the application's identity and
// the path operations. Each takes the call's arguments as the page sent them
// and answers compact JSON text or one failure text.

#include "comandi/argomenti.hpp"
#include "comandi/comandi.hpp"
#include "comune/esito.hpp"
#include "shell/configurazione.hpp"

#include <boost/json/value.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {

// What the platform layer knows of itself.
struct Piattaforma {
    std::string versione_shell;
    Esito<std::filesystem::path> cartella_corrente; // the working folder may be gone
};

// A path from the page's UTF-8 text, and the UTF-8 text of a path. On Windows
// both go through the path's own UTF-16, never through the ANSI code page.
std::filesystem::path percorso_utf8(std::string_view testo);
std::string testo_utf8(const std::filesystem::path& percorso);

// The process's working folder, or why it cannot be read (it was deleted,
// or its name is too long): never an exception.
Esito<std::filesystem::path> cartella_di_lavoro();

// Empty when the name is not one of these facilities.
std::optional<Esito<std::string>> facolta_comune(std::string_view nome, const Argomenti& argomenti,
                                                 const Configurazione& configurazione,
                                                 const Piattaforma& piattaforma);

// What the window and web-view facilities do alike on every platform: the
// lists (one window, one web view, both `etichetta`), and the label a call may
// name, which must be the caller's own window. Empty when the backend goes
// on with its own reads of the window.
std::optional<Esito<std::string>> facolta_finestra_comune(std::string_view nome,
                                                          const Argomenti& argomenti,
                                                          std::string_view etichetta);

std::string in_json(const boost::json::value& valore);

} // namespace orvane::shell
