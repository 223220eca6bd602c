#pragma once
// The user's standard folders, for the paths facility.

#include "comune/esito.hpp"

#include <string>
#include <string_view>

namespace orvane::shell {

// `cartella` names the folder: "home", "dati", "config", "cache", "temp",
// "documenti", "scaricati", "immagini", "musica", "video", "desktop",
// "pubblica", "modelli", "eseguibile", or "dati_app", "config_app",
// "cache_app" (the application's own, named after its identifier).
Esito<std::string> cartella_base(std::string_view cartella, std::string_view identificativo);

} // namespace orvane::shell
