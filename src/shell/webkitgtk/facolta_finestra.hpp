#pragma once
// The window and web-view reads of the main window on GTK 3.

#include "comandi/argomenti.hpp"
#include "comune/esito.hpp"
#include "shell/core/configurazione.hpp"
#include "shell/core/facolta.hpp"

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace orvane::shell {

// Positions and sizes are physical pixels, as the page's reads expect.
Esito<std::string> facolta_finestra_gtk(LetturaFinestra lettura, const LettoreArgomenti& argomenti,
                                        GtkWidget* finestra, WebKitWebView* vista,
                                        const Finestra& configurata);

} // namespace orvane::shell
