// orvane-comandi's standard input, split into lines as the program splits it.
// Oracle: a line is either a call whose id, name and arguments are those the
// line says, or refused; and every answer it gets is one line of JSON that
// reads back as {"id":…,"ok"|"err":…} with the call's id and the text given.
#include "comandi/riga_comandi.hpp"
#include "fuzz/comune.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace json = boost::json;

namespace {

// The answer is a single line that a JSON reader takes back whole.
json::object risposta_letta(const std::string& riga) {
    VERIFICA(riga.find('\n') == std::string::npos && riga.find('\r') == std::string::npos);
    json::error_code ec;
    auto v = json::parse(riga, ec);
    VERIFICA(!ec && v.is_object() && v.get_object().size() == 2);
    return std::move(v.get_object());
}

// Equal, but for the last bit of a double: the JSON reader of Boost 1.81
// does not always round a decimal number to the nearest double, so a number
// read back from the echoed text may differ from the first reading by one
// unit in the last place.
bool uguali(const json::value& a, const json::value& b) {
    if (a.is_double() && b.is_double())
        return a.get_double() == b.get_double() ||
               std::fabs(a.get_double() - b.get_double()) <=
                   std::fabs(a.get_double()) * 4 * std::numeric_limits<double>::epsilon();
    if (a.is_array() && b.is_array())
        return std::ranges::equal(a.get_array(), b.get_array(), uguali);
    if (a.is_object() && b.is_object())
        return a.get_object().size() == b.get_object().size() &&
               std::ranges::all_of(a.get_object(), [&](const auto& voce) {
                   const auto* altro = b.get_object().if_contains(voce.key());
                   return altro && uguali(voce.value(), *altro);
               });
    return a == b;
}

void verifica_eco(const json::value& id, std::string_view testo) {
    auto errore = risposta_letta(orvane::risposta_errore(id, testo));
    VERIFICA(uguali(errore["id"], id));
    VERIFICA(errore["err"].is_string() && errore["err"].get_string() == testo);
    auto ok = risposta_letta(orvane::risposta_ok(id, R"({"porta":3260,"id":"pc"})"));
    VERIFICA(uguali(ok["id"], id));
}

void una_riga(std::string_view riga) {
    if (orvane::riga_vuota(riga))
        return;
    const auto letta = orvane::leggi_chiamata_riga(riga);

    json::error_code ec;
    auto v = json::parse(json::string_view(riga.data(), riga.size()), ec);
    const json::object* o = !ec ? v.if_object() : nullptr;
    if (!letta) {
        VERIFICA(orvane::fuzz::utf8_secondo_tabella(letta.errore()));
        verifica_eco(nullptr, letta.errore());
        return;
    }
    const auto& c = letta.valore();
    VERIFICA(o && o->contains("id"));
    const auto* cmd = o->if_contains("cmd");
    VERIFICA(cmd && cmd->is_string() && cmd->get_string() == c.nome);
    VERIFICA(c.id == o->at("id"));
    const auto* args = o->if_contains("args");
    VERIFICA(c.argomenti.payload_byte == (args && args->is_string()));
    if (c.argomenti.payload_byte)
        VERIFICA(args->get_string().size() % 4 == 0);
    else if (args && !args->is_null())
        VERIFICA(json::parse(c.argomenti.json) == *args);
    else
        VERIFICA(c.argomenti.json == "{}");
    verifica_eco(c.id, "Command " + c.nome + " not found");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    std::string_view resto(reinterpret_cast<const char*>(dati), n);
    while (!resto.empty()) {
        const auto fine = resto.find('\n');
        una_riga(resto.substr(0, fine));
        resto.remove_prefix(fine == std::string_view::npos ? resto.size() : fine + 1);
    }
    return 0;
}
