#pragma once
// Data packed into the executable at build time; each executable links its
// own copy, so a test build can differ from the product in these alone.

#include <string_view>

namespace orvane::shell {

// The compiled resource bundle of the local front end ("ui" folder).
extern const std::string_view pagine_locali;

// PEM certificates trusted for the console page besides the system's store;
// empty in the product unless the build names ORVANE_EXTRA_ROOT_CA.
extern const std::string_view radici_pagina;

// The application icon (PNG), drawn by the window manager for the window.
extern const std::string_view icona_finestra;

// The two halves of the script interface.
extern const std::string_view script_interfaccia;
extern const std::string_view script_mondo_privato;

} // namespace orvane::shell
