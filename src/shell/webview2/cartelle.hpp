#pragma once
// The base folders of percorsi.cartella_base, from Windows' known folders.

#include "comune/esito.hpp"

#include <string>
#include <string_view>

namespace orvane::shell {

Esito<std::string> cartella_base(std::string_view cartella, std::string_view identificativo);

// The user's local application data folder (where the web view's profile lives).
std::wstring dati_locali();

// The web view's profile folder, in dati_locali(); refused when that is not a
// full path, which would put the profile where other users can make it first.
Esito<std::wstring> cartella_profilo(std::string_view identificativo);

} // namespace orvane::shell
