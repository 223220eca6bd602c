/*
 * Reads a command call from one line of JSON and builds the line that answers it.
 * leggi_chiamata_riga checks the line and splits it into the id, the command name and its
 * arguments; the id is later handed to risposta_ok or risposta_errore, which echo it so that the
 * answer can be matched to its call. The command name is not looked up here.
 */
#include "comandi/riga_comandi.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

namespace orvane {

namespace json = boost::json;

namespace {

// Only the verdict is used; the decoded bytes are thrown away. Each 4 characters decode to 3
// bytes, so 8 characters get a buffer of 7. An empty string passes.
bool base64_valido(std::string_view testo) {
    if (testo.size() % 4 != 0)
        return false;
    std::string decodificato(testo.size() / 4 * 3 + 1, '\0');
    return EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decodificato.data()),
                           reinterpret_cast<const unsigned char*>(testo.data()),
                           static_cast<int>(testo.size())) >= 0;
}

// A number past a double's range reads as infinity, which no JSON text can
// hold: echoed in the answer it would make that line unreadable.
bool numeri_finiti(const json::value& v) {
    // Only doubles can be infinite, so integers, strings, booleans and null pass, and arrays and
    // objects are searched to their full depth.
    if (v.is_double())
        return std::isfinite(v.get_double());
    if (const auto* a = v.if_array())
        return std::ranges::all_of(*a, numeri_finiti);
    if (const auto* o = v.if_object())
        return std::ranges::all_of(*o,
                                   [](const auto& voce) { return numeri_finiti(voce.value()); });
    return true;
}

} // namespace

// An empty line counts as blank, and so does the lone carriage return left by a CRLF ending.
bool riga_vuota(std::string_view riga) {
    return riga.find_first_not_of(" \t\r") == std::string_view::npos;
}

Esito<ChiamataRiga> leggi_chiamata_riga(std::string_view riga) {
    boost::system::error_code ec;
    auto v = json::parse(json::string_view(riga.data(), riga.size()), ec);
    if (ec)
        return fallimento("la riga non e' JSON: " + ec.message());
    if (!v.is_object())
        return fallimento("la riga non e' un oggetto JSON");
    // This must come before `id` and `args` are used, since both are serialized again: 1e400
    // anywhere in the line is refused here.
    if (!numeri_finiti(v))
        return fallimento("la riga ha un numero troppo grande per JSON");
    auto& o = v.get_object();
    const auto* cmd = o.if_contains("cmd");
    if (!cmd || !cmd->is_string())
        return fallimento("manca \"cmd\", il nome del comando (una stringa)");
    // Presence is enough: an id of any type, null included, is accepted and echoed.
    if (!o.contains("id"))
        return fallimento("manca \"id\"");
    // Absent or null `args` leaves the default of `Argomenti`, an empty object. A string only sets
    // the payload flag, and its content is not kept.
    const auto* args = o.if_contains("args");
    Argomenti argomenti;
    if (args && args->is_string()) {
        if (!base64_valido(args->get_string()))
            return fallimento("\"args\" come stringa deve essere base64");
        argomenti.payload_byte = true;
    } else if (args && args->is_object()) {
        argomenti.json = json::serialize(*args);
    } else if (args && !args->is_null()) {
        return fallimento("\"args\" deve essere un oggetto o una stringa base64");
    }
    return ChiamataRiga{o.at("id"), std::string(cmd->get_string()), std::move(argomenti)};
}

// `risultato` is inserted as it stands, so it must already be JSON text: id 7 and "null" give
// `{"id":7,"ok":null}`.
std::string risposta_ok(const json::value& id, const std::string& risultato) {
    return "{\"id\":" + json::serialize(id) + ",\"ok\":" + risultato + "}";
}

// `testo` is plain text, unlike the result above: serializing it escapes quotes and line feeds, so
// the answer stays on one line.
std::string risposta_errore(const json::value& id, std::string_view testo) {
    return "{\"id\":" + json::serialize(id) + ",\"err\":" + json::serialize(json::string(testo)) +
           "}";
}

} // namespace orvane
