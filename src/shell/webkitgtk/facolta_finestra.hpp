#pragma once
// The window and web-view reads of the main window on GTK 3.

#include "comandi/comandi.hpp"
#include "comune/esito.hpp"
#include "shell/configurazione.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace orvane::shell {

// Empty for a name that is none of them. Positions and sizes are physical
// pixels, as the page's reads expect.
std::optional<Esito<std::string>> facolta_finestra_gtk(std::string_view nome,
                                                       const Argomenti& argomenti,
                                                       GtkWidget* finestra, WebKitWebView* vista,
                                                       const Finestra& configurata);

} // namespace orvane::shell
