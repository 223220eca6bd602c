#pragma once
// The engine's request for a new window, answered without one: see
// shell/core/finestre_nuove.hpp.

#include <WebView2.h>

namespace orvane::shell {

// Tells the engine the request is dealt with (so it opens no popup), then
// hands an address the user asked for to the user's default browser.
void finestra_nuova_chiesta(ICoreWebView2NewWindowRequestedEventArgs* argomenti);

} // namespace orvane::shell
