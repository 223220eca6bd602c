#include "comune/riga_di_comando.hpp"

namespace orvane {

namespace {

void aggiungi_argomento(std::string& riga, std::string_view a) {
    if (!riga.empty())
        riga += ' ';
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        riga += a;
        return;
    }
    riga += '"';
    std::size_t barre = 0;
    for (const char c : a) {
        if (c == '\\') {
            ++barre;
            continue;
        }
        riga.append(c == '"' ? 2 * barre + 1 : barre, '\\');
        barre = 0;
        riga += c;
    }
    // Before the closing quote every backslash is doubled, or the quote
    // would be taken as part of the argument.
    riga.append(2 * barre, '\\');
    riga += '"';
}

} // namespace

std::string riga_di_comando(const std::vector<std::string>& argomenti) {
    std::string riga;
    for (const auto& a : argomenti)
        aggiungi_argomento(riga, a);
    return riga;
}

} // namespace orvane
