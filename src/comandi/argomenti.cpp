#include "comandi/argomenti.hpp"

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

std::string tipo_sbagliato(const json::value& v, std::string_view atteso) {
    return fmt::format("invalid type: {}, expected {}", descrizione(v), atteso);
}

std::optional<std::int64_t> intero_json(const json::value& v) {
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64() && v.get_uint64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v.get_uint64());
    if (v.is_uint64())
        return std::numeric_limits<std::int64_t>::max();
    return std::nullopt;
}

} // namespace

LettoreArgomenti::LettoreArgomenti(std::string_view comando, const Argomenti& argomenti)
    : comando_(comando), payload_byte_(argomenti.payload_byte) {
    if (payload_byte_)
        return;
    boost::system::error_code ec;
    auto letto = json::parse(argomenti.json, ec);
    if (!ec && letto.is_object())
        oggetto_ = std::move(letto.get_object());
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
    const auto* v = oggetto_.if_contains(chiave);
    if (facoltativa && (!v || v->is_null()))
        return static_cast<const json::value*>(nullptr);
    if (!v)
        return sbagliato(chiave,
                         fmt::format("command {} missing required key {}", comando_, chiave));
    return v;
}

Esito<std::string> LettoreArgomenti::stringa(std::string_view chiave) const {
    auto v = valore(chiave);
    if (!v)
        return v.fallimento();
    if (!v.valore()->is_string())
        return sbagliato(chiave, tipo_sbagliato(*v.valore(), "a string"));
    return std::string(v.valore()->get_string());
}

Esito<std::optional<std::string>>
LettoreArgomenti::stringa_facoltativa(std::string_view chiave) const {
    auto v = valore(chiave, true);
    if (!v)
        return v.fallimento();
    if (!v.valore())
        return std::optional<std::string>{};
    if (!v.valore()->is_string())
        return sbagliato(chiave, tipo_sbagliato(*v.valore(), "a string"));
    return std::optional<std::string>(std::string(v.valore()->get_string()));
}

Esito<std::optional<std::uint16_t>>
LettoreArgomenti::porta_facoltativa(std::string_view chiave) const {
    auto v = valore(chiave, true);
    if (!v)
        return v.fallimento();
    if (!v.valore())
        return std::optional<std::uint16_t>{};
    const auto n = intero_json(*v.valore());
    if (!n)
        return sbagliato(chiave, tipo_sbagliato(*v.valore(), "u16"));
    if (*n < 0 || *n > std::numeric_limits<std::uint16_t>::max())
        return sbagliato(chiave,
                         fmt::format("invalid value: {}, expected u16", descrizione(*v.valore())));
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(*n));
}

Esito<std::uint16_t> LettoreArgomenti::porta(std::string_view chiave) const {
    auto v = valore(chiave);
    if (!v)
        return v.fallimento();
    if (v.valore()->is_null())
        return sbagliato(chiave, tipo_sbagliato(*v.valore(), "u16"));
    auto p = porta_facoltativa(chiave);
    if (!p)
        return std::move(p).fallimento();
    return *p.valore();
}

Esito<std::vector<std::string>> LettoreArgomenti::stringhe(std::string_view chiave) const {
    auto v = valore(chiave);
    if (!v)
        return v.fallimento();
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
    const double n = std::trunc(letto.valore());
    // Both bounds are exact in a double for the ranges used here (|x| <= 2^53).
    if (!std::isfinite(n) || n < static_cast<double>(minimo) || n > static_cast<double>(massimo))
        return sbagliato(chiave, fmt::format("number out of range {}..{}", minimo, massimo));
    return static_cast<std::int64_t>(n);
}

} // namespace orvane
