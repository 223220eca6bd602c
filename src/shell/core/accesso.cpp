/*
 * Judges calls, events and answers against the rule held in `configurazione().accesso`. Calls and
 * events come down to `documento_ammesso`, which needs the right window and two addresses that
 * pass `pagina_della_console`. Answers are matched by generation number alone, which
 * `nuovo_documento` advances.
 */
#include "shell/core/accesso.hpp"
#include "shell/core/configurazione.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace orvane {

namespace {

bool uguali_senza_maiuscole(std::string_view a, std::string_view b) {
    // The unsigned char parameters matter: std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 may become.
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool tra(std::span<const std::string_view> nomi, std::string_view nome) {
    return std::ranges::find(nomi, nome) != nomi.end();
}

} // namespace

bool sotto_regola(std::string_view nome) {
    const auto& regola = configurazione().accesso;
    return tra(regola.comandi, nome) || tra(regola.facolta, nome);
}

bool pagina_della_console(std::string_view indirizzo) {
    const auto& regola = configurazione().accesso;
    // An empty or relative address has no scheme and fails to parse, so it is refused like a
    // foreign page.
    const auto letto = boost::urls::parse_uri(indirizzo);
    if (!letto)
        return false;
    if (!uguali_senza_maiuscole(letto->scheme(), regola.schema))
        return false;
    // The default port only: the same host on another port is another server.
    if (letto->has_port() && letto->port() != "443")
        return false;
    return uguali_senza_maiuscole(letto->encoded_host(), regola.host);
}

bool documento_ammesso(const Chiamante& c) {
    return c.finestra == configurazione().accesso.finestra && !c.origine_opaca &&
           pagina_della_console(c.documento) && pagina_della_console(c.principale);
}

std::optional<std::string> rifiuto_accesso(const Chiamante& chiamante, std::string_view nome) {
    // A name outside both lists also yields no refusal; whoever receives the call next has to deal
    // with it.
    if (!sotto_regola(nome) || documento_ammesso(chiamante))
        return std::nullopt;
    return fmt::format("Command {} not allowed by ACL", nome);
}

void nuovo_documento(DocumentoPrincipale& documento, std::string indirizzo) {
    documento.indirizzo = std::move(indirizzo);
    // Advances even when the address is the same, so a reload also cuts off answers to calls made
    // before it.
    ++documento.generazione;
}

bool eventi_consegnabili(std::string_view finestra, const DocumentoPrincipale& ora) {
    // The top document stands in as both caller and top, with `origine_opaca` left false.
    return documento_ammesso({finestra, ora.indirizzo, ora.indirizzo});
}

bool risposta_consegnabile(const DocumentoPrincipale& ora, std::uint64_t generazione_chiamata) {
    // The call was judged against this very top document: if it passed then,
    // it passes now; a refusal goes back to whoever was refused.
    return ora.generazione == generazione_chiamata;
}

} // namespace orvane
