/*
 * Reads an engine version as exactly four dot-separated numbers, setting aside a channel word
 * after a single space, and compares two of them number by number; text that cannot be read on
 * either side fails the comparison.
 */
#include "shell/core/versione_motore.hpp"

#include <charconv>
#include <system_error>

namespace orvane::shell {

std::optional<VersioneMotore> leggi_versione_motore(std::string_view testo) {
    if (const auto spazio = testo.find(' '); spazio != std::string_view::npos) {
        const auto canale = testo.substr(spazio + 1);
        if (canale.empty() || canale.find(' ') != std::string_view::npos)
            return std::nullopt;
        testo = testo.substr(0, spazio);
    }
    VersioneMotore v{};
    const char* p = testo.data();
    const char* const fine = testo.data() + testo.size();
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) {
            if (p == fine || *p != '.')
                return std::nullopt;
            ++p;
        }
        // Digits only: from_chars alone would take a sign or leave a gap.
        if (p == fine || *p < '0' || *p > '9')
            return std::nullopt;
        // A number above 4294967295 does not fit and makes the whole text unreadable.
        const auto [dopo, errore] = std::from_chars(p, fine, v[i]);
        if (errore != std::errc())
            return std::nullopt;
        p = dopo;
    }
    if (p != fine)
        return std::nullopt;
    return v;
}

bool versione_motore_sufficiente(std::string_view trovata, std::string_view minima) {
    const auto t = leggi_versione_motore(trovata);
    const auto m = leggi_versione_motore(minima);
    // Arrays compare as numbers from the left: 113.0.1774.30 passes a minimum of 113.0.1774.4,
    // though as text it would sort before it.
    return t && m && *t >= *m;
}

} // namespace orvane::shell
