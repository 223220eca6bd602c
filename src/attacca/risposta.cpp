// The helper's answer line and the attached disk's JSON form.
#include "attacca/attacca.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

namespace orvane::attacca {

namespace json = boost::json;

namespace {

// A parse pass that only notes the keys of the outermost object: the value
// that json::parse builds keeps a single entry per key and so cannot show a
// key given twice.
class ChiaviEsterne {
public:
    // -1 becomes the largest std::size_t, so the limits that basic_parser takes from its handler
    // refuse nothing; json::parse has already accepted the text when this pass runs.
    static constexpr std::size_t max_array_size = -1;
    static constexpr std::size_t max_object_size = -1;
    static constexpr std::size_t max_string_size = -1;
    static constexpr std::size_t max_key_size = -1;

    // The first outer key found a second time, empty when there is none. Later repeats do not
    // replace it.
    std::optional<std::string> ripetuta;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    // Arrays deepen the count as objects do: in `{"a":[{"ok":1}]}` the inner `ok` sits at depth 3
    // and is not taken for an outer key.
    bool on_array_begin(json::error_code&) { return entra(); }
    bool on_array_end(std::size_t, json::error_code&) { return esci(); }
    bool on_object_begin(json::error_code&) { return entra(); }
    bool on_object_end(std::size_t, json::error_code&) { return esci(); }
    bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
    // A key can come in pieces, the last one through on_key, so the earlier ones are gathered here
    // until then.
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (profondita_ == 1)
            chiave_.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        if (profondita_ != 1)
            return true;
        chiave_.append(s.data(), s.size());
        // The search comes before the push, or each key would match itself.
        for (const auto& vista : viste_)
            if (vista == chiave_ && !ripetuta)
                ripetuta = chiave_;
        viste_.push_back(std::move(chiave_));
        chiave_.clear();
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
    bool on_double(double, json::string_view, json::error_code&) { return true; }
    bool on_bool(bool, json::error_code&) { return true; }
    bool on_null(json::error_code&) { return true; }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    bool entra() {
        ++profondita_;
        return true;
    }
    bool esci() {
        --profondita_;
        return true;
    }

    int profondita_ = 0;
    std::string chiave_;
    std::vector<std::string> viste_;
};

// Needs a line that json::parse has already accepted with the same default options, which is why
// `ec` is not looked at. The `false` says that no more text follows.
std::optional<std::string> chiave_ripetuta(std::string_view riga) {
    json::basic_parser<ChiaviEsterne> lettore(json::parse_options{});
    json::error_code ec;
    lettore.write_some(false, riga.data(), riga.size(), ec);
    return lettore.handler().ripetuta;
}

// Each field reads its value into `r` or describes why it cannot.
EsitoVuoto leggi_campo(std::string_view campo, const json::value& v, RispostaAttacco& r) {
    // to_number refuses a value that does not fit exactly: 2.5 or 3000000000 for `disco`, -1 for
    // `byte`. `r` may have been written by then, so the caller drops it on failure.
    json::error_code ec;
    if (campo == "ok") {
        if (v.is_bool())
            r.ok = v.get_bool();
        else
            ec = json::error::not_bool;
    } else if (campo == "errore" || campo == "nome") {
        if (v.is_string())
            (campo == "errore" ? r.errore : r.nome) = std::string(v.get_string());
        else
            ec = json::error::not_string;
    } else if (campo == "disco") {
        r.disco = v.to_number<std::int32_t>(ec);
    } else if (campo == "byte") {
        r.byte = v.to_number<std::uint64_t>(ec);
    }
    if (ec)
        return fallimento(fmt::format("`{}`: {}", campo, ec.message()));
    return riuscito();
}

// The order is part of the format: in the array form element i is read as campi[i]. Each name also
// needs its branch in leggi_campo, which takes an unknown one as success without reading anything.
constexpr std::array<std::string_view, 5> campi{"ok", "errore", "disco", "nome", "byte"};

} // namespace

// Fields the line leaves out keep the defaults of RispostaAttacco, and unknown keys are ignored
// unless repeated. `[true,"",3]` sets ok, errore and disco and leaves nome and byte alone.
Esito<RispostaAttacco> leggi_risposta(std::string_view riga) {
    json::error_code ec;
    const json::value v = json::parse(json::string_view(riga.data(), riga.size()), ec);
    if (ec)
        return fallimento(ec.message());

    RispostaAttacco r;
    if (const auto* oggetto = v.if_object()) {
        if (auto ripetuta = chiave_ripetuta(riga))
            return fallimento(fmt::format("duplicate key `{}`", *ripetuta));
        if (!oggetto->contains("ok"))
            return fallimento("missing key `ok`");
        // Fields are read in the order of `campi`, not of the text, so with two wrong values the
        // failure names the one that comes first there.
        for (const auto campo : campi)
            if (const auto* valore = oggetto->if_contains(json::string_view(campo)))
                if (auto letto = leggi_campo(campo, *valore, r); !letto)
                    return std::move(letto).fallimento();
        return r;
    }
    if (const auto* elenco = v.if_array()) {
        // An empty array would lack `ok`, and more than five elements would index past `campi`.
        if (elenco->empty() || elenco->size() > campi.size())
            return fallimento(json::make_error_code(json::error::size_mismatch).message());
        for (std::size_t i = 0; i < elenco->size(); ++i)
            if (auto letto = leggi_campo(campi[i], (*elenco)[i], r); !letto)
                return std::move(letto).fallimento();
        return r;
    }
    return fallimento(json::make_error_code(json::error::not_object).message());
}

// json::object keeps insertion order, so the keys come out as disco, nome, byte.
std::string json_disco(const DiscoAttaccato& d) {
    json::object o;
    o["disco"] = d.disco;
    o["nome"] = d.nome;
    o["byte"] = d.byte;
    return json::serialize(o);
}

} // namespace orvane::attacca
