#include "shell/core/facolta.hpp"
#include "comune/utf16.hpp"

#include <boost/json/serialize.hpp>

#include <fmt/format.h>

namespace orvane::shell {

namespace fs = std::filesystem;
namespace json = boost::json;

#ifdef _WIN32
// The path's own form is UTF-16; the narrow std::string constructor and
// string() would go through the ANSI code page instead.
fs::path percorso_utf8(std::string_view testo) {
    return fs::path(in_utf16(testo));
}

std::string testo_utf8(const fs::path& percorso) {
    return in_utf8(percorso.native());
}
#else
fs::path percorso_utf8(std::string_view testo) {
    return fs::path(testo);
}

std::string testo_utf8(const fs::path& percorso) {
    return percorso.native();
}
#endif

Esito<fs::path> cartella_di_lavoro() {
    std::error_code ec;
    auto cartella = fs::current_path(ec);
    if (ec)
        return fallimento(fmt::format("la cartella di lavoro non si legge: {}", ec.message()));
    return cartella;
}

std::optional<Esito<std::string>> facolta_finestra_comune(std::string_view nome,
                                                          const Argomenti& argomenti,
                                                          std::string_view etichetta) {
    if (nome == "finestre.elenco")
        return in_json(json::array{json::value(etichetta)});
    if (nome == "viste.elenco")
        return in_json(
            json::array{json::object{{"etichetta", etichetta}, {"finestra", etichetta}}});
    // Every other call names a window or web view, by default the caller's.
    auto letta = LettoreArgomenti(nome, argomenti).stringa_facoltativa("etichetta");
    if (!letta)
        return Esito<std::string>(letta.fallimento());
    if (letta.valore() && *letta.valore() != etichetta)
        return Esito<std::string>(
            fallimento(fmt::format("nessuna finestra con etichetta {}", *letta.valore())));
    // Names of mobile systems: no desktop engine has them.
    if (nome == "finestre.nome_attivita" || nome == "finestre.nome_scena")
        return Esito<std::string>(
            fallimento(fmt::format("{} esiste solo sui sistemi mobili", nome)));
    return std::nullopt;
}

std::string in_json(const json::value& valore) {
    return json::serialize(valore);
}

namespace {

// A normal form without the trailing separator that lexical normalisation
// leaves after "a/b/..", so that "a/b/.." and "a" compare equal as texts.
fs::path normale(const fs::path& percorso) {
    auto risultato = percorso.lexically_normal();
    if (risultato.empty())
        return ".";
    if (risultato.has_relative_path() && !risultato.has_filename())
        risultato = risultato.parent_path();
    return risultato;
}

Esito<std::string> testo_json(std::string valore) {
    return in_json(json::value(valore));
}

Esito<std::string> percorsi(std::string_view nome, const LettoreArgomenti& p,
                            const Piattaforma& piattaforma) {
    if (nome == "percorsi.normalizza" || nome == "percorsi.cartella" ||
        nome == "percorsi.estensione" || nome == "percorsi.assoluto" ||
        nome == "percorsi.nome_base") {
        auto percorso = p.stringa("percorso");
        if (!percorso)
            return percorso;
        const auto letto = percorso_utf8(percorso.valore());
        if (nome == "percorsi.normalizza")
            return testo_json(testo_utf8(normale(letto)));
        if (nome == "percorsi.assoluto")
            return in_json(json::value(letto.is_absolute()));
        const auto pulito = normale(letto);
        if (nome == "percorsi.cartella") {
            auto padre = pulito.parent_path();
            return testo_json(padre.empty() ? "." : testo_utf8(padre));
        }
        if (nome == "percorsi.estensione") {
            auto estensione = testo_utf8(pulito.extension());
            return testo_json(estensione.empty() ? "" : estensione.substr(1));
        }
        auto base = testo_utf8(pulito.filename());
        auto togli = p.stringa_facoltativa("estensione");
        if (!togli)
            return togli.fallimento();
        if (const auto& suffisso = togli.valore(); suffisso && !suffisso->empty() &&
                                                   base.size() > suffisso->size() &&
                                                   base.ends_with(*suffisso))
            base.resize(base.size() - suffisso->size());
        return testo_json(base);
    }
    auto parti = p.stringhe("percorsi");
    if (!parti)
        return parti.fallimento();
    fs::path risultato;
    if (nome == "percorsi.risolvi") {
        if (!piattaforma.cartella_corrente)
            return piattaforma.cartella_corrente.fallimento();
        risultato = piattaforma.cartella_corrente.valore();
    }
    for (const auto& parte : parti.valore())
        risultato /= percorso_utf8(parte); // an absolute part starts over, as a shell's cd does
    return testo_json(testo_utf8(normale(risultato)));
}

} // namespace

std::optional<Esito<std::string>> facolta_comune(std::string_view nome, const Argomenti& argomenti,
                                                 const Configurazione& c,
                                                 const Piattaforma& piattaforma) {
    if (nome == "app.nome")
        return testo_json(std::string(c.nome_prodotto));
    if (nome == "app.versione")
        return testo_json(std::string(c.versione));
    if (nome == "app.identificativo")
        return testo_json(std::string(c.identificativo));
    if (nome == "app.versione_shell")
        return testo_json(piattaforma.versione_shell);
    if (nome == "app.tipo_pacchetto")
        return in_json(nullptr); // not installed from a package of ours
    if (nome == "app.piu_finestre")
        return in_json(json::value(true));
    if (nome == "percorsi.normalizza" || nome == "percorsi.unisci" || nome == "percorsi.risolvi" ||
        nome == "percorsi.cartella" || nome == "percorsi.estensione" ||
        nome == "percorsi.nome_base" || nome == "percorsi.assoluto")
        return percorsi(nome, LettoreArgomenti(nome, argomenti), piattaforma);
    return std::nullopt;
}

} // namespace orvane::shell
