// A command's arguments as the page (or a script through orvane-comandi)
// sends them: any JSON text, or a byte payload. Oracle: each key reads as the
// documented rule says (string, port 0..65535, absent or null optional), a
// failure is told in the page's frame with the key and command, a key read
// twice answers the same, and an accepted string is well-formed UTF-8 (it
// travels on in a WebSocket text frame).
#include "comandi/argomenti.hpp"
#include "fuzz/comune.hpp"

#include <boost/json/parse.hpp>

#include <fmt/format.h>

#include <optional>
#include <span>
#include <string>

namespace json = boost::json;

namespace {

// Which of the reader's four methods a key is asked through, held as a value so that a table can
// pair it with a name.
enum class Tipo { stringa, porta, stringa_facoltativa, porta_facoltativa };

// One shape for the four result types, so that a single check and a single comparison serve them
// all. With both values empty, `ok` tells an optional key without a value from a failed reading.
struct Lettura {
    bool ok = false;
    std::optional<std::string> testo;
    std::optional<std::int64_t> numero;
    std::string errore;
    // Compares `errore` too: a failure read again must give the same message, not merely fail
    // again.
    bool operator==(const Lettura&) const = default;
};

template <class T>
Lettura da_esito(const orvane::Esito<T>& e) {
    Lettura l;
    l.ok = e.ok();
    if (!e.ok()) {
        l.errore = e.errore();
        return l;
    }
    // The branches must be `constexpr`, since each assignment compiles only for its own T. The
    // last one serves the optional port: an empty one leaves `numero` empty, as an empty optional
    // string does `testo`.
    if constexpr (std::is_same_v<T, std::string>)
        l.testo = e.valore();
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        l.numero = e.valore();
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
        l.testo = e.valore();
    else if (e.valore())
        l.numero = *e.valore();
    return l;
}

Lettura leggi(orvane::LettoreArgomenti& lettore, Tipo tipo, std::string_view chiave) {
    switch (tipo) {
    case Tipo::stringa:
        return da_esito(lettore.stringa(chiave));
    case Tipo::porta:
        return da_esito(lettore.porta(chiave));
    case Tipo::stringa_facoltativa:
        return da_esito(lettore.stringa_facoltativa(chiave));
    case Tipo::porta_facoltativa:
        return da_esito(lettore.porta_facoltativa(chiave));
    }
    // Not reached with the four values above. If it were, the empty `errore` would fail the frame
    // check in `verifica`.
    return {};
}

// The documented rule for one key, from the parsed value alone.
void verifica(const Lettura& l, Tipo tipo, std::string_view chiave, std::string_view comando,
              bool payload, const json::object& oggetto) {
    const auto cornice = fmt::format("invalid args `{}` for command `{}`: ", chiave, comando);
    if (!l.ok)
        VERIFICA(l.errore.starts_with(cornice));
    // Comes before any lookup: with a byte payload even an optional key must fail, whatever the
    // JSON text holds.
    if (payload) {
        VERIFICA(!l.ok);
        VERIFICA(l.errore == cornice + fmt::format("command {} expected a value for key {} but "
                                                   "the IPC call used a bytes payload",
                                                   comando, chiave));
        return;
    }
    const bool facoltativa = tipo == Tipo::stringa_facoltativa || tipo == Tipo::porta_facoltativa;
    const auto* v = oggetto.if_contains(chiave);
    if (!v && !facoltativa) {
        VERIFICA(!l.ok);
        VERIFICA(l.errore ==
                 cornice + fmt::format("command {} missing required key {}", comando, chiave));
        return;
    }
    // Null counts as absent only for an optional key. A required key holding null goes on to the
    // type checks below, which expect a failure.
    if (!v || (facoltativa && v->is_null())) {
        VERIFICA(l.ok && !l.testo && !l.numero);
        return;
    }
    if (tipo == Tipo::stringa || tipo == Tipo::stringa_facoltativa) {
        // No conversion is accepted: 42 or true under a string key must fail.
        VERIFICA(l.ok == v->is_string());
        if (l.ok) {
            VERIFICA(l.testo && *l.testo == v->get_string());
            VERIFICA(orvane::fuzz::utf8_secondo_tabella(*l.testo));
        }
        return;
    }
    // Boost.JSON parses an integer as int64 when it fits and as uint64 above that. So -1 and 65536
    // fail the first half, 18446744073709551615 the second, and 80.0, a double, fails both.
    const bool in_campo = (v->is_int64() && v->get_int64() >= 0 && v->get_int64() <= 65535) ||
                          (v->is_uint64() && v->get_uint64() <= 65535);
    VERIFICA(l.ok == in_campo);
    // A refused integer is a wrong value (65536), anything else a wrong type (80.5, "80", null).
    // The words are searched for because the frame comes before them.
    if (l.ok)
        VERIFICA(l.numero && *l.numero == v->to_number<std::int64_t>());
    else
        VERIFICA(l.errore.find(v->is_number() && !v->is_double()
                                   ? "invalid value: "
                                   : "invalid type: ") != std::string::npos);
}

struct Chiave {
    std::string_view nome;
    Tipo tipo;
};

} // namespace

// First byte: bit 0 a byte payload, bits 1-2 the command. The rest is the
// arguments' JSON text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    if (n == 0)
        return 0;
    static constexpr Chiave avvia[] = {{"server", Tipo::stringa},
                                       {"credenziale", Tipo::stringa},
                                       {"id", Tipo::stringa},
                                       {"portaRemota", Tipo::porta},
                                       {"portaLocale", Tipo::porta_facoltativa}};
    static constexpr Chiave attacca[] = {{"iqn", Tipo::stringa_facoltativa}};
    // Names from the other two tables, each asked as the opposite kind: the type requested must
    // decide the answer, not the name.
    static constexpr Chiave incrociate[] = {{"server", Tipo::porta},
                                            {"portaRemota", Tipo::stringa},
                                            {"iqn", Tipo::porta_facoltativa},
                                            {"portaLocale", Tipo::stringa_facoltativa}};
    const bool payload = dati[0] & 1;
    // Values 2 and 3 both select the crossed table. A first byte of 0x03 gives a payload with
    // `disco_attacca`; 0x04 gives JSON with `ponte_stato`.
    const int scelta = (dati[0] >> 1) & 3;
    const std::string_view comando = scelta == 0   ? "ponte_avvia"
                                     : scelta == 1 ? "disco_attacca"
                                                   : "ponte_stato";
    // The arrays differ in length, so each is wrapped in a span to give the conditional one type.
    const std::span<const Chiave> chiavi = scelta == 0   ? std::span<const Chiave>(avvia)
                                           : scelta == 1 ? std::span<const Chiave>(attacca)
                                                         : std::span<const Chiave>(incrociate);
    orvane::Argomenti argomenti;
    argomenti.payload_byte = payload;
    // The explicit length keeps zero bytes inside the text. An input of one byte leaves it empty,
    // which does not parse.
    argomenti.json.assign(reinterpret_cast<const char*>(dati) + 1, n - 1);

    // Stays empty when the text does not parse or is not an object, such as `[1]`: the check then
    // expects required keys to be reported missing and optional ones to read as absent.
    json::object oggetto;
    json::error_code ec;
    auto letto = json::parse(argomenti.json, ec);
    if (!ec && letto.is_object())
        oggetto = std::move(letto.get_object());

    // One reader serves all the keys and both readings of each, so a reading that disturbed its
    // state could show in a later one.
    orvane::LettoreArgomenti lettore(comando, argomenti);
    for (const auto& chiave : chiavi) {
        const auto prima = leggi(lettore, chiave.tipo, chiave.nome);
        verifica(prima, chiave.tipo, chiave.nome, comando, payload, oggetto);
        VERIFICA(leggi(lettore, chiave.tipo, chiave.nome) == prima);
    }
    return 0;
}
