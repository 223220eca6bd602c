/*
 * Turns the JSON text of a call into typed values, or into a failure that names the command and
 * the key. The constructor parses the text once into an object the reader owns; the typed readers
 * then look their key up through `valore` and check its type. Strings and ports are read by their
 * optional form, and the required form adds the checks for an absent or null key. Integers go
 * through `numero`, so they are handled as doubles until their range is known.
 */
#include "comandi/argomenti.hpp"

#include "comune/json.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace orvane {

namespace json = boost::json;

namespace {

// Describes a JSON value the way the page's developers see it in the text.
std::string descrizione(const json::value& v) {
    // Scalars are shown with their value, arrays and objects by kind alone. Strings go through
    // serialize, which quotes and escapes them, so control characters cannot break up the message.
    switch (v.kind()) {
    case json::kind::null:
        return "null";
    case json::kind::bool_:
        return fmt::format("boolean `{}`", v.get_bool());
    case json::kind::int64:
        return fmt::format("integer `{}`", v.get_int64());
    case json::kind::uint64:
        return fmt::format("integer `{}`", v.get_uint64());
    case json::kind::double_:
        return fmt::format("floating point `{}`", v.get_double());
    case json::kind::string:
        return fmt::format("string {}", json::serialize(v));
    case json::kind::array:
        return "sequence";
    case json::kind::object:
        return "map";
    }
    return "value";
}

// For the number 5 where a string is due: "invalid type: integer `5`, expected a string".
std::string tipo_sbagliato(const json::value& v, std::string_view atteso) {
    return fmt::format("invalid type: {}, expected {}", descrizione(v), atteso);
}

// Empty means that the value is not an integer, which holds for 80.0 too. An unsigned value past
// the int64 range is clamped to the maximum instead: it stays an integer, so porta_facoltativa
// calls it out of range and not of the wrong type.
std::optional<std::int64_t> intero_json(const json::value& v) {
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64() && v.get_uint64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v.get_uint64());
    if (v.is_uint64())
        return std::numeric_limits<std::int64_t>::max();
    return std::nullopt;
}

// An optional key: absent or null it is empty; any other value is read by
// `leggi`, whose failure is the key's.
template <class T, class Leggi>
Esito<std::optional<T>> facoltativo(const LettoreArgomenti& argomenti, std::string_view chiave,
                                    Leggi leggi) {
    // With `true` an absent or null key comes back as a null pointer, not a failure; what can
    // still fail here is a call with a byte payload.
    auto v = argomenti.valore(chiave, true);
    if (!v)
        return v.fallimento();
    if (!v.valore())
        return std::optional<T>{};
    auto letto = leggi(*v.valore());
    if (!letto)
        return std::move(letto).fallimento();
    return std::optional<T>(std::move(letto).valore());
}

} // namespace

// With a byte payload, or text that is no object, `oggetto_` stays empty. The second case then
// shows up as missing keys, while `valore` reports the first by its own message.
LettoreArgomenti::LettoreArgomenti(std::string_view comando, const Argomenti& argomenti)
    : comando_(comando), payload_byte_(argomenti.payload_byte) {
    if (payload_byte_)
        return;
    if (auto letto = oggetto_json(argomenti.json))
        oggetto_ = std::move(*letto);
}

Fallimento LettoreArgomenti::sbagliato(std::string_view chiave, std::string_view causa) const {
    return fallimento(
        fmt::format("invalid args `{}` for command `{}`: {}", chiave, comando_, causa));
}

Esito<const json::value*> LettoreArgomenti::valore(std::string_view chiave,
                                                   bool facoltativa) const {
    if (payload_byte_)
        return sbagliato(chiave, fmt::format("command {} expected a value for key {} but the IPC "
                                             "call used a bytes payload",
                                             comando_, chiave));
    // The pointer handed out leads into `oggetto_`, so it must not outlive this reader. For a
    // required key a null value is returned like any other, and the caller judges its type.
    const auto* v = oggetto_.if_contains(chiave);
    if (facoltativa && (!v || v->is_null()))
        return static_cast<const json::value*>(nullptr);
    if (!v)
        return sbagliato(chiave,
                         fmt::format("command {} missing required key {}", comando_, chiave));
    return v;
}

// A required key reads as an optional one that must be there: absent it is a
// missing key, null a value of the wrong type.
template <class T>
Esito<T> LettoreArgomenti::richiesto(std::string_view chiave, std::string_view atteso,
                                     Esito<std::optional<T>> letto) const {
    // `letto` was computed before this call, but its failure is looked at last: absent and null
    // come first. Once both are ruled out, a successful `letto` holds a value, so the dereference
    // at the end is sound.
    auto v = valore(chiave);
    if (!v)
        return v.fallimento();
    if (v.valore()->is_null())
        return sbagliato(chiave, tipo_sbagliato(*v.valore(), atteso));
    if (!letto)
        return std::move(letto).fallimento();
    return std::move(*letto.valore());
}

Esito<std::string> LettoreArgomenti::stringa(std::string_view chiave) const {
    return richiesto(chiave, "a string", stringa_facoltativa(chiave));
}

Esito<std::optional<std::string>>
LettoreArgomenti::stringa_facoltativa(std::string_view chiave) const {
    return facoltativo<std::string>(*this, chiave, [&](const json::value& v) -> Esito<std::string> {
        if (!v.is_string())
            return sbagliato(chiave, tipo_sbagliato(v, "a string"));
        return std::string(v.get_string());
    });
}

Esito<std::optional<std::uint16_t>>
LettoreArgomenti::porta_facoltativa(std::string_view chiave) const {
    return facoltativo<std::uint16_t>(
        *this, chiave, [&](const json::value& v) -> Esito<std::uint16_t> {
            const auto n = intero_json(v);
            if (!n)
                return sbagliato(chiave, tipo_sbagliato(v, "u16"));
            // 0 and 65535 pass; 65536 gives "invalid value: integer `65536`, expected u16".
            if (*n < 0 || *n > std::numeric_limits<std::uint16_t>::max())
                return sbagliato(chiave,
                                 fmt::format("invalid value: {}, expected u16", descrizione(v)));
            return static_cast<std::uint16_t>(*n);
        });
}

Esito<std::uint16_t> LettoreArgomenti::porta(std::string_view chiave) const {
    return richiesto(chiave, "u16", porta_facoltativa(chiave));
}

Esito<std::vector<std::string>> LettoreArgomenti::stringhe(std::string_view chiave) const {
    auto v = valore(chiave);
    if (!v)
        return v.fallimento();
    // The key is required and null is not an array, so both fail; an empty array gives an empty
    // vector. The first element that is not a string ends the reading.
    const auto* elenco = v.valore()->if_array();
    if (!elenco)
        return sbagliato(chiave, tipo_sbagliato(*v.valore(), "a sequence of strings"));
    std::vector<std::string> testi;
    for (const auto& elemento : *elenco) {
        if (!elemento.is_string())
            return sbagliato(chiave, tipo_sbagliato(elemento, "a string"));
        testi.emplace_back(elemento.get_string());
    }
    return testi;
}

Esito<double> LettoreArgomenti::numero(std::string_view chiave) const {
    auto v = valore(chiave);
    if (!v)
        return v.fallimento();
    const auto* n = v.valore();
    if (n->is_double())
        return n->get_double();
    // Integers beyond 2^53 may be rounded here.
    if (n->is_int64())
        return static_cast<double>(n->get_int64());
    if (n->is_uint64())
        return static_cast<double>(n->get_uint64());
    return sbagliato(chiave, tipo_sbagliato(*n, "a number"));
}

Esito<std::int64_t> LettoreArgomenti::intero(std::string_view chiave, std::int64_t minimo,
                                             std::int64_t massimo) const {
    auto letto = numero(chiave);
    if (!letto)
        return std::move(letto).fallimento();
    // The fraction goes before the bounds are checked: with 0..10, both 10.9 and -0.5 pass, as 10
    // and 0. NaN compares false with either bound, hence the separate isfinite test.
    const double n = std::trunc(letto.valore());
    // Both bounds are exact in a double for the ranges used here (|x| <= 2^53).
    if (!std::isfinite(n) || n < static_cast<double>(minimo) || n > static_cast<double>(massimo))
        return sbagliato(chiave, fmt::format("number out of range {}..{}", minimo, massimo));
    // Converting a double outside the int64 range is undefined behaviour, so this must stay after
    // the check above.
    return static_cast<std::int64_t>(n);
}

} // namespace orvane
