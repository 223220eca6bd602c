// The relay channel's rules without I/O, on any bytes: reply recognition of
// the relay's texts, the relay address split for the connection and the
// request line, the attach message and the opening texts. Oracles: the reply
// words are found wherever they stand; an accepted address yields a host, a
// decimal port and a request target that is a valid origin-form (no byte that
// could end or split the request line); the attach message reads back as
// JSON with exactly its four keys, the id unchanged.
#include "ponte/protocollo.hpp"
#include "fuzz/comune.hpp"

#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <string>

namespace json = boost::json;
using namespace orvane::ponte;

namespace {

void verifica_risposta(std::string_view testo) {
    const bool pronto = testo.find("\"ready\"") != std::string_view::npos;
    const bool chiuso = testo.find("\"chiuso\"") != std::string_view::npos;
    const auto r = riconosci(testo);
    VERIFICA(r == (pronto ? Risposta::pronto : chiuso ? Risposta::chiuso : Risposta::nessuna));
}

void verifica_destinazione(std::string_view url) {
    const auto d = destinazione(url);
    if (!d)
        return;
    VERIFICA(d->tls == url.starts_with("wss://"));
    VERIFICA(d->tls || url.starts_with("ws://"));
    VERIFICA(!d->host.empty());
    VERIFICA(!d->porta.empty() &&
             std::ranges::all_of(d->porta, [](char c) { return c >= '0' && c <= '9'; }));
    VERIFICA(boost::urls::parse_authority(d->host_http).has_value());
    VERIFICA(boost::urls::parse_origin_form(d->bersaglio).has_value());
    for (const unsigned char c : d->bersaglio)
        VERIFICA(c > 0x20 && c < 0x7f && c != '#');
}

void verifica_messaggio(std::string_view id, std::uint16_t porta) {
    const auto messaggio = messaggio_attacco(id, porta);
    if (!orvane::fuzz::utf8_secondo_tabella(id))
        return; // the page's JSON reader never gives such an id
    VERIFICA(std::ranges::none_of(messaggio, [](unsigned char c) { return c < 0x20; }));
    json::error_code ec;
    const auto v = json::parse(messaggio, ec);
    VERIFICA(!ec && v.is_object());
    const auto& o = v.get_object();
    VERIFICA(o.size() == 4);
    auto voce = o.begin();
    VERIFICA(voce->key() == "t" && voce->value() == "attach");
    ++voce;
    VERIFICA(voce->key() == "id" && voce->value().is_string() && voce->value().get_string() == id);
    ++voce;
    VERIFICA(voce->key() == "porta" && voce->value() == porta);
    ++voce;
    VERIFICA(voce->key() == "host" && voce->value() == "127.0.0.1");
}

void verifica_testi(std::string_view dettaglio, std::string_view id, std::uint16_t porta) {
    for (const auto g : {Guasto::connessione, Guasto::richiesta, Guasto::lettura, Guasto::chiuso,
                         Guasto::rifiuto}) {
        const Interruzione e{g, std::string(dettaglio)};
        const auto prova = testo_prova(e, id, porta);
        const auto canale = testo_canale(e);
        VERIFICA(!prova.empty() && !canale.empty());
        if (g == Guasto::rifiuto)
            VERIFICA(canale.ends_with(dettaglio));
    }
    VERIFICA(credenziale_rifiutata(testo_handshake_rifiutato(401, dettaglio)));
}

} // namespace

// The whole input is the relay's text, the address and the id at once; its
// first two bytes also give the port.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const std::string_view testo(reinterpret_cast<const char*>(dati), n);
    const std::uint16_t porta = n >= 2 ? static_cast<std::uint16_t>(dati[0] << 8 | dati[1]) : 0;
    verifica_risposta(testo);
    verifica_destinazione(testo);
    verifica_messaggio(testo, porta);
    verifica_testi(testo, testo, porta);
    return 0;
}
