#include "shell/core/finestre_nuove.hpp"

#include <algorithm>
#include <cctype>

namespace orvane::shell {

namespace {

bool uguale_senza_maiuscole(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool alfanumerico(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// A host name (letters, digits, dots, hyphens, underscores, at least one
// letter or digit) or an IPv6 literal in brackets, then perhaps a port.
bool autorita_valida(std::string_view autorita) {
    std::string_view host = autorita, porta;
    if (autorita.starts_with('[')) {
        const auto chiusa = autorita.find(']');
        if (chiusa == std::string_view::npos || chiusa == 1)
            return false;
        const auto dentro = autorita.substr(1, chiusa - 1);
        if (!std::ranges::all_of(dentro, [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            }))
            return false;
        host = {};
        const auto resto = autorita.substr(chiusa + 1);
        if (!resto.empty() && !resto.starts_with(':'))
            return false;
        porta = resto;
    } else {
        const auto due_punti = autorita.find(':');
        host = autorita.substr(0, due_punti);
        if (due_punti != std::string_view::npos)
            porta = autorita.substr(due_punti);
        if (!std::ranges::any_of(host, alfanumerico) || !std::ranges::all_of(host, [](char c) {
                return alfanumerico(c) || c == '.' || c == '-' || c == '_';
            }))
            return false;
    }
    if (porta.empty())
        return true;
    porta.remove_prefix(1);
    if (porta.empty() || porta.size() > 5 ||
        !std::ranges::all_of(porta, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    unsigned numero = 0;
    for (const char c : porta)
        numero = numero * 10 + static_cast<unsigned>(c - '0');
    return numero <= 65535;
}

} // namespace

bool apri_nel_browser(std::string_view indirizzo, bool dall_utente) {
    if (!dall_utente || indirizzo.size() > indirizzo_esterno_massimo)
        return false;
    // Engines write addresses escaped: a space, a control character or a
    // byte beyond ASCII was never one. A quote or a backslash could break
    // out of the browser's command line, where the system puts the address.
    if (!std::ranges::all_of(indirizzo, [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u > 0x20 && u < 0x7F && c != '"' && c != '\\';
        }))
        return false;
    const auto separatore = indirizzo.find("://");
    if (separatore == std::string_view::npos)
        return false;
    const auto schema = indirizzo.substr(0, separatore);
    if (!uguale_senza_maiuscole(schema, "http") && !uguale_senza_maiuscole(schema, "https"))
        return false;
    auto resto = indirizzo.substr(separatore + 3);
    const auto autorita = resto.substr(0, resto.find_first_of("/?#"));
    // A user name before the host is how a link hides where it leads.
    if (autorita.find('@') != std::string_view::npos)
        return false;
    return autorita_valida(autorita);
}

} // namespace orvane::shell
