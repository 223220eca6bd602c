#include "shell/core/documenti.hpp"

#include "shell/core/facolta.hpp"

#include <boost/json/value.hpp>

namespace orvane::shell {

namespace json = boost::json;

bool evento_consegnabile(const Documento& documento, std::string_view finestra,
                         std::string_view evento) {
    bool ascoltato = false;
    for (const auto& [id, nome] : documento.ascoltatori)
        ascoltato = ascoltato || nome == evento;
    return ascoltato && eventi_consegnabili(finestra, documento.principale);
}

namespace {

// A page cannot grow either list past these. On WebKitGTK each frame's
// document has a token of its own, and a frame that loads again draws a new
// one: a token forgotten while its document is shown would be taken again
// once it is gone, so as many are kept current as gone.
constexpr std::size_t lasciati_massimi = 1024;
constexpr std::size_t attuali_massimi = lasciati_massimi;

} // namespace

bool gettone_documento_valido(std::string_view gettone) {
    if (gettone.size() < 16 || gettone.size() > 64)
        return false;
    for (const char c : gettone)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool da_documento_attuale(DocumentiVisti& visti, std::string_view gettone) {
    if (!gettone_documento_valido(gettone))
        return false;
    for (const auto& g : visti.lasciati)
        if (g == gettone)
            return false;
    for (const auto& g : visti.attuali)
        if (g == gettone)
            return true;
    if (visti.attuali.size() == attuali_massimi)
        visti.attuali.erase(visti.attuali.begin());
    visti.attuali.emplace_back(gettone);
    return true;
}

void documento_sostituito(DocumentiVisti& visti) {
    for (auto& g : visti.attuali)
        visti.lasciati.push_back(std::move(g));
    visti.attuali.clear();
    while (visti.lasciati.size() > lasciati_massimi)
        visti.lasciati.pop_front();
}

namespace {

// Ends the listener whose id the page sent back, if it is one of
// `ascoltatori`: every id the page was given fits a double exactly.
template <class Ascoltatori>
Esito<std::string> smetti(Ascoltatori& ascoltatori, std::string_view nome,
                          const Argomenti& argomenti) {
    auto letto = LettoreArgomenti(nome, argomenti).intero("id", 0, std::int64_t{1} << 53);
    if (!letto)
        return letto.fallimento();
    ascoltatori.erase(static_cast<std::uint64_t>(letto.valore()));
    return in_json(nullptr);
}

Esito<std::string> evento_emesso(const LettoreArgomenti& p, const Consegna& consegna) {
    auto evento = p.stringa("evento");
    if (!evento)
        return evento.fallimento();
    auto carico = p.valore("payload", true);
    if (!carico)
        return carico.fallimento();
    consegna(evento.valore(), carico.valore() ? in_json(*carico.valore()) : "null");
    return in_json(nullptr);
}

} // namespace

Esito<std::string> ascolta_evento(const Contesto& c, std::string_view nome,
                                  const Argomenti& argomenti) {
    const auto id = ++c.documento.ultimo_ascoltatore;
    auto evento = LettoreArgomenti(nome, argomenti).stringa("evento");
    if (!evento)
        return evento.fallimento();
    c.documento.ascoltatori[id] = std::move(evento.valore());
    return in_json(json::value(id));
}

Esito<std::string> ascolta_app(const Contesto& c, std::string_view, const Argomenti&) {
    const auto id = ++c.documento.ultimo_ascoltatore;
    c.documento.ascoltatori_app.insert(id);
    return in_json(json::value(id));
}

Esito<std::string> smetti_evento(const Contesto& c, std::string_view nome,
                                 const Argomenti& argomenti) {
    return smetti(c.documento.ascoltatori, nome, argomenti);
}

Esito<std::string> smetti_app(const Contesto& c, std::string_view nome,
                              const Argomenti& argomenti) {
    return smetti(c.documento.ascoltatori_app, nome, argomenti);
}

Esito<std::string> emetti(const Contesto& c, std::string_view nome, const Argomenti& argomenti) {
    return evento_emesso(LettoreArgomenti(nome, argomenti), c.consegna);
}

Esito<std::string> emetti_a(const Contesto& c, std::string_view nome, const Argomenti& argomenti) {
    const LettoreArgomenti p(nome, argomenti);
    auto destinazione = p.stringa("destinazione");
    if (!destinazione)
        return destinazione.fallimento();
    if (destinazione.valore() != c.etichetta)
        return in_json(nullptr); // no such window: nobody hears it
    return evento_emesso(p, c.consegna);
}

} // namespace orvane::shell
