#pragma once
// Whether the web engine's runtime is recent enough for the console: the
// engine reports its version as four numbers ("113.0.1774.30"), followed by
// the channel's name on a preview channel ("114.0.1823.11 beta").

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::shell {

using VersioneMotore = std::array<std::uint32_t, 4>;

// The four numbers, or nothing when the text is not such a version.
std::optional<VersioneMotore> leggi_versione_motore(std::string_view testo);

// True when `trovata` is `minima` or later; a version that cannot be read
// never passes, as nothing says it has what the console needs.
bool versione_motore_sufficiente(std::string_view trovata, std::string_view minima);

} // namespace orvane::shell
