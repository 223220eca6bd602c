/*
 * Turns the JSON text of a page's messages into calls and drag steps, and writes the answers and
 * events that go back. The router tries each message as a drag step first and, when that gives
 * nothing, parses the same text again as a call. A field's type is checked before its value is
 * read, so a wrong one is refused or ignored. Nothing is kept between calls, and the document
 * token is only read here: the router judges it.
 */
#include "shell/core/messaggi.hpp"

#include "comune/json.hpp"
#include "shell/core/documenti.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cmath>

namespace orvane::shell {

namespace json = boost::json;

namespace {

// Script numbers are doubles: an id is any whole number from 0 up that a
// double holds exactly.
bool leggi_id(const json::value& v, std::uint64_t& id) {
    if (v.is_uint64()) {
        id = v.get_uint64();
        return true;
    }
    if (v.is_int64() && v.get_int64() >= 0) {
        id = static_cast<std::uint64_t>(v.get_int64());
        return true;
    }
    if (v.is_double()) {
        const double d = v.get_double();
        // Past 2^53 (9007199254740992) neighbouring whole numbers share one double, so two ids
        // could no longer be told apart. The floor test lets 5.0 through as 5 and stops 1.5.
        if (d >= 0 && d <= 9007199254740992.0 && std::floor(d) == d) {
            id = static_cast<std::uint64_t>(d);
            return true;
        }
    }
    return false;
}

// Far beyond any screen, and well inside what every number type here holds.
constexpr std::int64_t coordinata_massima = 1'000'000;

std::optional<std::int64_t> leggi_coordinata(const json::value* v) {
    if (!v)
        return std::nullopt;
    double d = 0;
    if (v->is_int64())
        d = static_cast<double>(v->get_int64());
    else if (v->is_uint64())
        d = static_cast<double>(v->get_uint64());
    else if (v->is_double())
        d = v->get_double();
    else
        return std::nullopt;
    // Negated so that a NaN, which fails the comparison, is refused too. The bound comes before
    // the cast because converting a double the integer cannot hold is undefined. -3 and 12.0 pass;
    // 12.5 and 1000001 do not.
    if (!(std::fabs(d) <= coordinata_massima) || std::floor(d) != d)
        return std::nullopt;
    return static_cast<std::int64_t>(d);
}

std::optional<FaseTrascinamento> leggi_fase(const json::value* v) {
    if (!v || !v->is_string())
        return std::nullopt;
    const auto& nome = v->get_string();
    if (nome == "entra")
        return FaseTrascinamento::entra;
    if (nome == "sopra")
        return FaseTrascinamento::sopra;
    if (nome == "rilascia")
        return FaseTrascinamento::rilascia;
    if (nome == "esce")
        return FaseTrascinamento::esce;
    return std::nullopt;
}

// A missing or malformed token reads as an empty one and does not fail the message.
std::string leggi_documento(const json::object& oggetto) {
    const auto* v = oggetto.if_contains("documento");
    if (!v || !v->is_string() || !gettone_documento_valido(v->get_string()))
        return {};
    return std::string(v->get_string());
}

} // namespace

std::optional<MessaggioTrascinamento> leggi_trascinamento(std::string_view messaggio) {
    const auto oggetto = oggetto_json(messaggio);
    if (!oggetto)
        return std::nullopt;
    const auto* tipo = oggetto->if_contains("tipo");
    if (!tipo || !tipo->is_string() || tipo->get_string() != "trascina")
        return std::nullopt;
    const auto fase = leggi_fase(oggetto->if_contains("fase"));
    const auto x = leggi_coordinata(oggetto->if_contains("x"));
    const auto y = leggi_coordinata(oggetto->if_contains("y"));
    // A step with a bad phase or coordinate counts as no drag step, so the router goes on to read
    // it as a call.
    if (!fase || !x || !y)
        return std::nullopt;
    return MessaggioTrascinamento{*fase, {*x, *y}, leggi_documento(*oggetto)};
}

Esito<Chiamata> leggi_chiamata(std::string_view messaggio) {
    boost::system::error_code errore;
    const auto valore = json::parse(messaggio, errore);
    if (errore)
        return fallimento(errore.message());
    const auto* oggetto = valore.if_object();
    if (!oggetto)
        return fallimento("il messaggio non e' un oggetto JSON");
    Chiamata chiamata;
    const auto* id = oggetto->if_contains("id");
    if (!id || !leggi_id(*id, chiamata.id))
        return fallimento("il messaggio non ha un id valido");
    // The id already read is lost with this failure: the router then answers under id 0, and only
    // when the message has a way back of its own.
    const auto* nome = oggetto->if_contains("nome");
    if (!nome || !nome->is_string())
        return fallimento("il messaggio non nomina un comando");
    chiamata.nome = nome->get_string();
    // A true "byte" wins over "json"; when it is false or of another type, the text is taken
    // instead.
    if (const auto* byte = oggetto->if_contains("byte");
        byte && byte->is_bool() && byte->get_bool())
        chiamata.argomenti.payload_byte = true;
    else if (const auto* testo = oggetto->if_contains("json"); testo && testo->is_string())
        chiamata.argomenti.json = testo->get_string();
    chiamata.documento = leggi_documento(*oggetto);
    return chiamata;
}

std::string testo_risposta(std::uint64_t id, const Esito<std::string>& esito,
                           std::string_view documento) {
    json::object risposta{{"tipo", "risposta"}, {"id", id}, {"ok", esito.ok()}};
    if (!documento.empty())
        risposta["documento"] = documento;
    // The value is JSON text carried as a string: {"a":1} reaches the page as text, not as an
    // object. An event's payload is embedded as JSON instead.
    if (esito)
        risposta["valore"] = esito.valore();
    else
        risposta["errore"] = esito.errore();
    return json::serialize(risposta);
}

std::string testo_evento(std::string_view evento, std::string_view payload_json) {
    boost::system::error_code errore;
    auto payload = json::parse(payload_json, errore);
    if (errore)
        payload = nullptr;
    return json::serialize(
        json::object{{"tipo", "evento"}, {"evento", evento}, {"payload", std::move(payload)}});
}

} // namespace orvane::shell
