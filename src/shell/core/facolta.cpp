#include "shell/core/facolta.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <fmt/format.h>

#include <cmath>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvane::shell {

namespace fs = std::filesystem;
namespace json = boost::json;

Parametri::Parametri(std::string_view facolta, const Argomenti& argomenti)
    : facolta_(facolta), byte_(argomenti.payload_byte) {
    if (byte_)
        return;
    boost::system::error_code errore;
    oggetto_ = json::parse(argomenti.json, errore);
    if (errore)
        guasto_ = errore.message();
}

Fallimento Parametri::sbagliato(std::string_view chiave, std::string_view causa) const {
    return fallimento(
        fmt::format("invalid args `{}` for command `{}`: {}", chiave, facolta_, causa));
}

Esito<const json::value*> Parametri::valore(std::string_view chiave, bool facoltativo) const {
    if (byte_)
        return sbagliato(chiave, fmt::format("command {} expected a value for key {} but the IPC "
                                             "call used a bytes payload",
                                             facolta_, chiave));
    if (guasto_)
        return sbagliato(chiave, *guasto_);
    const json::value* trovato = nullptr;
    if (const auto* oggetto = oggetto_.if_object())
        trovato = oggetto->if_contains(chiave);
    else if (!oggetto_.is_null())
        return sbagliato(chiave, "the arguments are not a JSON object");
    if (!trovato || trovato->is_null()) {
        if (facoltativo)
            return static_cast<const json::value*>(nullptr);
        if (!trovato)
            return sbagliato(chiave,
                             fmt::format("command {} missing required key {}", facolta_, chiave));
    }
    return trovato;
}

Esito<std::string> Parametri::testo(std::string_view chiave) const {
    auto letto = valore(chiave);
    if (!letto)
        return Fallimento{letto.errore()};
    if (!letto.valore()->is_string())
        return sbagliato(chiave, "invalid type: expected a string");
    return std::string(letto.valore()->get_string());
}

Esito<std::optional<std::string>> Parametri::testo_facoltativo(std::string_view chiave) const {
    auto letto = valore(chiave, true);
    if (!letto)
        return Fallimento{letto.errore()};
    if (!letto.valore())
        return std::optional<std::string>{};
    if (!letto.valore()->is_string())
        return sbagliato(chiave, "invalid type: expected a string");
    return std::optional<std::string>(std::string(letto.valore()->get_string()));
}

Esito<double> Parametri::numero(std::string_view chiave) const {
    auto letto = valore(chiave);
    if (!letto)
        return Fallimento{letto.errore()};
    const auto* v = letto.valore();
    if (v->is_double())
        return v->get_double();
    if (v->is_int64())
        return static_cast<double>(v->get_int64());
    if (v->is_uint64())
        return static_cast<double>(v->get_uint64());
    return sbagliato(chiave, "invalid type: expected a number");
}

Esito<std::int64_t> Parametri::intero(std::string_view chiave, std::int64_t minimo,
                                      std::int64_t massimo) const {
    auto letto = numero(chiave);
    if (!letto)
        return Fallimento{letto.errore()};
    const double n = std::trunc(letto.valore());
    // Both bounds are exact in a double for the ranges used here (|x| <= 2^53).
    if (!std::isfinite(n) || n < static_cast<double>(minimo) || n > static_cast<double>(massimo))
        return sbagliato(chiave, fmt::format("number out of range {}..{}", minimo, massimo));
    return static_cast<std::int64_t>(n);
}

#ifdef _WIN32
// The path's own form is UTF-16; the narrow std::string constructor and
// string() would go through the ANSI code page instead.
fs::path percorso_utf8(std::string_view testo) {
    if (testo.empty())
        return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, testo.data(), static_cast<int>(testo.size()), nullptr, 0);
    std::wstring largo(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, testo.data(), static_cast<int>(testo.size()), largo.data(), n);
    return fs::path(std::move(largo));
}

std::string testo_utf8(const fs::path& percorso) {
    const std::wstring& largo = percorso.native();
    if (largo.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, largo.data(), static_cast<int>(largo.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string testo(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, largo.data(), static_cast<int>(largo.size()), testo.data(), n,
                        nullptr, nullptr);
    return testo;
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
    auto letta = Parametri(nome, argomenti).testo_facoltativo("etichetta");
    if (!letta)
        return Esito<std::string>(Fallimento{letta.errore()});
    if (letta.valore() && *letta.valore() != etichetta)
        return Esito<std::string>(
            fallimento(fmt::format("nessuna finestra con etichetta {}", *letta.valore())));
    return std::nullopt;
}

std::string in_json(const json::value& valore) {
    return json::serialize(valore);
}

namespace {

Esito<std::vector<std::string>> elenco_testi(const Parametri& p, std::string_view chiave,
                                             std::string_view facolta) {
    auto letto = p.valore(chiave);
    if (!letto)
        return Fallimento{letto.errore()};
    const auto* elenco = letto.valore()->if_array();
    if (!elenco)
        return fallimento(fmt::format("invalid args `{}` for command `{}`: invalid type: expected "
                                      "an array of strings",
                                      chiave, facolta));
    std::vector<std::string> testi;
    for (const auto& elemento : *elenco) {
        if (!elemento.is_string())
            return fallimento(fmt::format("invalid args `{}` for command `{}`: invalid type: "
                                          "expected an array of strings",
                                          chiave, facolta));
        testi.emplace_back(elemento.get_string());
    }
    return testi;
}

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

Esito<std::string> percorsi(std::string_view nome, const Parametri& p,
                            const Piattaforma& piattaforma) {
    if (nome == "percorsi.normalizza" || nome == "percorsi.cartella" ||
        nome == "percorsi.estensione" || nome == "percorsi.assoluto" ||
        nome == "percorsi.nome_base") {
        auto percorso = p.testo("percorso");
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
        auto togli = p.testo_facoltativo("estensione");
        if (!togli)
            return Fallimento{togli.errore()};
        if (const auto& suffisso = togli.valore(); suffisso && !suffisso->empty() &&
                                                   base.size() > suffisso->size() &&
                                                   base.ends_with(*suffisso))
            base.resize(base.size() - suffisso->size());
        return testo_json(base);
    }
    auto parti = elenco_testi(p, "percorsi", nome);
    if (!parti)
        return Fallimento{parti.errore()};
    fs::path risultato;
    if (nome == "percorsi.risolvi") {
        if (!piattaforma.cartella_corrente)
            return Fallimento{piattaforma.cartella_corrente.errore()};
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
        return percorsi(nome, Parametri(nome, argomenti), piattaforma);
    return std::nullopt;
}

} // namespace orvane::shell
