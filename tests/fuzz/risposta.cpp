// The helper's answer line, as a local program that took the command port
// could write it: any bytes. Oracle: what is accepted is exactly what the
// line says, in the ranges of the record's fields, and a key given twice at
// the top level is never accepted.
#include "attacca/attacca.hpp"
#include "fuzz/comune.hpp"

#include <boost/json/parse.hpp>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace json = boost::json;
using orvane::attacca::leggi_risposta;

namespace {

// The top-level keys of a well-formed JSON object, decoded, in order: a scan
// of the text of its own, since a parsed value keeps one entry per key.
std::vector<std::string> chiavi_in_cima(std::string_view testo) {
    std::vector<std::string> chiavi;
    int profondita = 0;
    bool attende_chiave = false;
    for (std::size_t i = 0; i < testo.size(); ++i) {
        const char c = testo[i];
        if (c == '"') {
            std::size_t fine = i + 1;
            while (testo[fine] != '"')
                fine += testo[fine] == '\\' ? 2 : 1;
            if (profondita == 1 && attende_chiave) {
                chiavi.emplace_back(json::parse(testo.substr(i, fine - i + 1)).as_string());
                attende_chiave = false;
            }
            i = fine;
        } else if (c == '{' || c == '[') {
            ++profondita;
            attende_chiave = c == '{' && profondita == 1;
        } else if (c == '}' || c == ']') {
            --profondita;
        } else if (c == ',' && profondita == 1) {
            attende_chiave = true;
        }
    }
    return chiavi;
}

template <class Intero>
bool intero_uguale(const json::value& v, Intero atteso) {
    if (v.is_int64())
        return std::cmp_equal(v.get_int64(), atteso);
    if (v.is_uint64())
        return std::cmp_equal(v.get_uint64(), atteso);
    return v.is_double() && v.get_double() == static_cast<double>(atteso);
}

void verifica_campo(std::string_view campo, const json::value& v,
                    const orvane::attacca::RispostaAttacco& r) {
    if (campo == "ok")
        VERIFICA(v.is_bool() && v.get_bool() == r.ok);
    else if (campo == "errore")
        VERIFICA(v.is_string() && v.get_string() == r.errore);
    else if (campo == "nome")
        VERIFICA(v.is_string() && v.get_string() == r.nome);
    else if (campo == "disco")
        VERIFICA(intero_uguale(v, r.disco));
    else if (campo == "byte")
        VERIFICA(intero_uguale(v, r.byte));
}

constexpr std::string_view campi[] = {"ok", "errore", "disco", "nome", "byte"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const std::string_view riga(reinterpret_cast<const char*>(dati), n);
    const auto letta = leggi_risposta(riga);

    json::error_code ec;
    const json::value v = json::parse(json::string_view(riga.data(), riga.size()), ec);
    if (ec || !(v.is_object() || v.is_array())) {
        VERIFICA(!letta);
        return 0;
    }
    if (v.is_object()) {
        const auto chiavi = chiavi_in_cima(riga);
        const std::set<std::string> diverse(chiavi.begin(), chiavi.end());
        if (diverse.size() != chiavi.size()) {
            VERIFICA(!letta);
            VERIFICA(letta.errore().starts_with("duplicate key `"));
            return 0;
        }
        VERIFICA(diverse.size() == v.get_object().size());
        if (!letta)
            return 0;
        VERIFICA(v.get_object().contains("ok"));
        for (const auto campo : campi)
            if (const auto* valore = v.get_object().if_contains(campo))
                verifica_campo(campo, *valore, letta.valore());
        return 0;
    }
    if (!letta)
        return 0;
    const auto& elenco = v.get_array();
    VERIFICA(!elenco.empty() && elenco.size() <= std::size(campi));
    for (std::size_t i = 0; i < elenco.size(); ++i)
        verifica_campo(campi[i], elenco[i], letta.valore());
    return 0;
}
