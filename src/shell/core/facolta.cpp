/*
 * Answers the page's calls on paths, windows and the shell's identity. A handler reads its
 * arguments through `LettoreArgomenti`, hands back the first failure as it is, and otherwise
 * serialises its result to JSON text. Path texts become fs::path, go through `normale` where the
 * answer is itself a path or a piece of one, and return as UTF-8. Window reads first pass the
 * label check in `della_finestra`, and only then reach the engine.
 */
#include "shell/core/facolta.hpp"
#include "comune/utf16.hpp"
#include "shell/core/instradamento.hpp"

#include <boost/json/serialize.hpp>

#include <limits>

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
// Here a path's native form is narrow bytes, so the text passes through unchanged both ways.
fs::path percorso_utf8(std::string_view testo) {
    return fs::path(testo);
}

std::string testo_utf8(const fs::path& percorso) {
    return percorso.native();
}
#endif

Esito<fs::path> cartella_di_lavoro() {
    std::error_code ec;
    // This overload reports failure in `ec` and returns an empty path, so `ec` is tested before
    // `cartella` is used.
    auto cartella = fs::current_path(ec);
    if (ec)
        return fallimento(fmt::format("la cartella di lavoro non si legge: {}", ec.message()));
    return cartella;
}

// `in_json(nullptr)` also lands here, through json::value's converting constructor, and gives the
// text null.
std::string in_json(const json::value& valore) {
    return json::serialize(valore);
}

namespace {

// A normal form without the trailing separator that lexical normalisation
// leaves after "a/b/..", so that "a/b/.." and "a" compare equal as texts.
fs::path normale(const fs::path& percorso) {
    auto risultato = percorso.lexically_normal();
    // Only an empty input is still empty here: "a/.." has already become ".".
    if (risultato.empty())
        return ".";
    // "a/b/.." arrives as "a/", which has a relative path but no filename, so its parent "a" is
    // taken. A bare root "/" has no relative path and keeps its separator.
    if (risultato.has_relative_path() && !risultato.has_filename())
        risultato = risultato.parent_path();
    return risultato;
}

// The serialiser adds the quotes and escapes, so callers pass the text raw.
Esito<std::string> testo_json(std::string valore) {
    return in_json(json::value(valore));
}

// The one path the call names, as it was written.
Esito<fs::path> percorso_dato(const LettoreArgomenti& p) {
    auto percorso = p.stringa("percorso");
    if (!percorso)
        return percorso.fallimento();
    return percorso_utf8(percorso.valore());
}

// Each part joined in turn to `base`.
std::string unite(fs::path base, const std::vector<std::string>& parti) {
    // From "/home/u", the parts "a" and "../b" build "/home/u/a/../b", answered as "/home/u/b". An
    // empty base with no parts answers ".".
    for (const auto& parte : parti)
        base /= percorso_utf8(parte); // an absolute part starts over, as a shell's cd does
    return in_json(json::value(testo_utf8(normale(base))));
}

} // namespace

Esito<std::string> versione_shell(const Contesto& c, std::string_view, const Argomenti&) {
    return testo_json(c.piattaforma.versione_shell);
}

Esito<std::string> tipo_pacchetto(const Contesto&, std::string_view, const Argomenti&) {
    return in_json(nullptr); // not installed from a package of ours
}

Esito<std::string> piu_finestre(const Contesto&, std::string_view, const Argomenti&) {
    return in_json(json::value(true));
}

// The disk is not consulted: ".." removes the name before it even where that name is a symbolic
// link leading elsewhere.
Esito<std::string> normalizza(const Contesto&, std::string_view nome, const Argomenti& argomenti) {
    auto percorso = percorso_dato(LettoreArgomenti(nome, argomenti));
    if (!percorso)
        return percorso.fallimento();
    return testo_json(testo_utf8(normale(percorso.valore())));
}

Esito<std::string> assoluto(const Contesto&, std::string_view nome, const Argomenti& argomenti) {
    auto percorso = percorso_dato(LettoreArgomenti(nome, argomenti));
    if (!percorso)
        return percorso.fallimento();
    // Tested on the path as written, by the platform's own rule: on Windows a path with a root but
    // no drive, such as "\a", is not absolute.
    return in_json(json::value(percorso.valore().is_absolute()));
}

Esito<std::string> cartella(const Contesto&, std::string_view nome, const Argomenti& argomenti) {
    auto percorso = percorso_dato(LettoreArgomenti(nome, argomenti));
    if (!percorso)
        return percorso.fallimento();
    // Normalising first makes "a/b/" answer "a", where the parent of the raw path would be "a/b".
    // A lone name such as "a" has an empty parent and answers "."; the root answers itself.
    auto padre = normale(percorso.valore()).parent_path();
    return testo_json(padre.empty() ? "." : testo_utf8(padre));
}

Esito<std::string> estensione(const Contesto&, std::string_view nome, const Argomenti& argomenti) {
    auto percorso = percorso_dato(LettoreArgomenti(nome, argomenti));
    if (!percorso)
        return percorso.fallimento();
    // extension() keeps its dot, which is cut off below: "a/b.tar.gz" gives ".gz" and then "gz".
    // "file." gives "." and so an empty text, and ".profile" counts as a name without extension.
    auto estensione = testo_utf8(normale(percorso.valore()).extension());
    return testo_json(estensione.empty() ? "" : estensione.substr(1));
}

Esito<std::string> nome_base(const Contesto&, std::string_view nome, const Argomenti& argomenti) {
    const LettoreArgomenti p(nome, argomenti);
    auto percorso = percorso_dato(p);
    if (!percorso)
        return percorso.fallimento();
    // Normalised first, so that "a/b/" answers "b" and not an empty name. The root has no filename
    // and answers an empty text.
    auto base = testo_utf8(normale(percorso.valore()).filename());
    auto togli = p.stringa_facoltativa("estensione");
    if (!togli)
        return togli.fallimento();
    // The suffix is compared as plain text, dot included: "foto.png" less ".png" is "foto", but
    // less "png" it is "foto.". The strict size test keeps a name equal to the suffix whole, so
    // ".png" less ".png" stays ".png" and the cut never leaves an empty name.
    if (const auto& suffisso = togli.valore(); suffisso && !suffisso->empty() &&
                                               base.size() > suffisso->size() &&
                                               base.ends_with(*suffisso))
        base.resize(base.size() - suffisso->size());
    return testo_json(base);
}

Esito<std::string> unisci(const Contesto&, std::string_view nome, const Argomenti& argomenti) {
    auto parti = LettoreArgomenti(nome, argomenti).stringhe("percorsi");
    if (!parti)
        return parti.fallimento();
    // With no base, relative parts stay relative.
    return unite({}, parti.valore());
}

Esito<std::string> risolvi(const Contesto& c, std::string_view nome, const Argomenti& argomenti) {
    auto parti = LettoreArgomenti(nome, argomenti).stringhe("percorsi");
    if (!parti)
        return parti.fallimento();
    // The folder is the one held in `piattaforma`, not read again for this call. If it is held as
    // a failure the call fails, even when an absolute part would have replaced the folder anyway.
    if (!c.piattaforma.cartella_corrente)
        return c.piattaforma.cartella_corrente.fallimento();
    return unite(c.piattaforma.cartella_corrente.valore(), parti.valore());
}

Esito<std::string> cartella_base(const Contesto& c, std::string_view nome,
                                 const Argomenti& argomenti) {
    auto cartella = LettoreArgomenti(nome, argomenti).stringa("cartella");
    if (!cartella)
        return cartella.fallimento();
    // The folder's name is passed on as the page wrote it; the engine decides which names it
    // answers.
    return c.motore.cartella_base(cartella.valore());
}

std::string in_json(Punto punto) {
    return in_json(json::object{{"x", punto.x}, {"y", punto.y}});
}

std::string in_json(Misura misura) {
    return in_json(json::object{{"larghezza", misura.larghezza}, {"altezza", misura.altezza}});
}

namespace {

json::value valore_monitor(const std::optional<Monitor>& m) {
    if (!m)
        return nullptr;
    // Both branches are made json::value to give the conditional one type; a monitor without a
    // name answers "nome": null.
    return json::object{{"nome", m->nome ? json::value(*m->nome) : json::value(nullptr)},
                        {"posizione", json::object{{"x", m->posizione.x}, {"y", m->posizione.y}}},
                        {"dimensione", json::object{{"larghezza", m->dimensione.larghezza},
                                                    {"altezza", m->dimensione.altezza}}},
                        {"fattore_scala", m->fattore_scala}};
}

} // namespace

std::string monitor_in_json(const std::optional<Monitor>& monitor) {
    return in_json(valore_monitor(monitor));
}

std::string monitor_in_json(const std::vector<std::optional<Monitor>>& monitor) {
    // An absent monitor keeps its place as null, so positions match those of `monitor`; no
    // monitors at all gives [].
    json::array tutti;
    for (const auto& m : monitor)
        tutti.push_back(valore_monitor(m));
    return in_json(tutti);
}

Esito<Punto> punto_chiesto(const LettoreArgomenti& p) {
    constexpr std::int64_t minimo = std::numeric_limits<std::int32_t>::min(),
                           massimo = std::numeric_limits<std::int32_t>::max();
    // Read in turn, so when both coordinates are wrong the failure is about x.
    auto x = p.intero("x", minimo, massimo);
    if (!x)
        return x.fallimento();
    auto y = p.intero("y", minimo, massimo);
    if (!y)
        return y.fallimento();
    return Punto{x.valore(), y.valore()};
}

Esito<std::string> elenco_finestre(const Contesto& c, std::string_view, const Argomenti&) {
    return in_json(json::array{json::value(c.etichetta)});
}

Esito<std::string> elenco_viste(const Contesto& c, std::string_view, const Argomenti&) {
    return in_json(
        json::array{json::object{{"etichetta", c.etichetta}, {"finestra", c.etichetta}}});
}

namespace {

// Every window call but the lists names a window or web view, by default the
// caller's: its arguments, read once the label is the caller's own.
Esito<LettoreArgomenti> della_finestra(const Contesto& c, std::string_view nome,
                                       const Argomenti& argomenti) {
    // The reader is returned, not just a yes or no, so that a call with more arguments, such as
    // the point of `monitor_in_punto`, can go on reading from it.
    LettoreArgomenti p(nome, argomenti);
    auto letta = p.stringa_facoltativa("etichetta");
    if (!letta)
        return letta.fallimento();
    // For a caller labelled "main", no label or "main" passes and "altra" fails; the comparison is
    // exact.
    if (letta.valore() && *letta.valore() != c.etichetta)
        return fallimento(fmt::format("nessuna finestra con etichetta {}", *letta.valore()));
    return p;
}

} // namespace

Esito<std::string> solo_mobile(const Contesto& c, std::string_view nome,
                               const Argomenti& argomenti) {
    // The label is checked first, so a call naming another window hears about the label and not
    // about mobile systems.
    auto p = della_finestra(c, nome, argomenti);
    if (!p)
        return p.fallimento();
    // No desktop engine has these.
    return fallimento(fmt::format("{} esiste solo sui sistemi mobili", nome));
}

// The common body of the `leggi<...>` handlers: the template argument arrives as `lettura`, and
// the engine is reached only for the caller's own window.
Esito<std::string> leggi_finestra(LetturaFinestra lettura, const Contesto& c, std::string_view nome,
                                  const Argomenti& argomenti) {
    auto p = della_finestra(c, nome, argomenti);
    if (!p)
        return p.fallimento();
    return c.motore.facolta_finestra(lettura, p.valore());
}

} // namespace orvane::shell
