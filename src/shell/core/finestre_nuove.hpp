#pragma once
// A new window the page asks for (window.open, a link or a form aimed at
// another target), whatever the engine: the console never makes one, as it
// would be a window the access rule does not watch and that checks no
// certificate as the console does. A link the user clicked may still be worth
// following: an http or https address goes to the user's own browser, and
// nothing else goes anywhere.

#include <cstddef>
#include <string_view>

namespace orvane::shell {

// The longest address handed to the user's browser, in bytes.
inline constexpr std::size_t indirizzo_esterno_massimo = 8 * 1024;

// Whether `indirizzo`, asked for a new window, opens in the user's default
// browser: only when the user asked (`dall_utente`: a click, a key) and the
// address is a plain http or https one with a host, printable ASCII as an
// engine writes it, within the bound.
bool apri_nel_browser(std::string_view indirizzo, bool dall_utente);

} // namespace orvane::shell
