#pragma once
// The local front end, packed into the program gzip-compressed and served
// under the shell's own origin.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

inline constexpr std::wstring_view origine_locale = L"https://orvane.localhost/";

struct PaginaPacchettata {
    std::string_view nome; // file name, the path under the local origin
    std::string_view gzip;
};

// Generated at build time for each console program.
extern const std::vector<PaginaPacchettata> pagine_locali;

// The page at `percorso` ("/index.html"), decompressed; empty when there is
// none or its packed form is damaged.
std::optional<std::string> pagina_locale(std::string_view percorso);

std::optional<std::string> decomprimi_gzip(std::string_view gzip);

} // namespace orvane::shell
