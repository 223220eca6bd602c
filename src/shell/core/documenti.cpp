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

Esito<std::string> ascolta(std::string_view nome, const LettoreArgomenti& p, Documento& d) {
    const auto id = ++d.ultimo_ascoltatore;
    if (nome == "app.ascolta") {
        d.ascoltatori_app.insert(id);
    } else {
        auto evento = p.stringa("evento");
        if (!evento)
            return evento.fallimento();
        d.ascoltatori[id] = std::move(evento.valore());
    }
    return in_json(json::value(id));
}

Esito<std::string> smetti(std::string_view nome, const LettoreArgomenti& p, Documento& d) {
    auto letto = p.intero("id", 0, std::int64_t{1} << 53);
    if (!letto)
        return letto.fallimento();
    const auto id = static_cast<std::uint64_t>(letto.valore());
    if (nome == "app.smetti")
        d.ascoltatori_app.erase(id);
    else
        d.ascoltatori.erase(id);
    return in_json(nullptr);
}

Esito<std::string> emetti(std::string_view nome, const LettoreArgomenti& p,
                          std::string_view etichetta, const Consegna& consegna) {
    if (nome == "eventi.emetti_a") {
        auto destinazione = p.stringa("destinazione");
        if (!destinazione)
            return destinazione.fallimento();
        if (destinazione.valore() != etichetta)
            return in_json(nullptr); // no such window: nobody hears it
    }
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

std::optional<Esito<std::string>> facolta_eventi(std::string_view nome, const Argomenti& argomenti,
                                                 Documento& documento, std::string_view etichetta,
                                                 const Consegna& consegna) {
    const LettoreArgomenti p(nome, argomenti);
    if (nome == "eventi.ascolta" || nome == "app.ascolta")
        return ascolta(nome, p, documento);
    if (nome == "eventi.smetti" || nome == "app.smetti")
        return smetti(nome, p, documento);
    if (nome == "eventi.emetti" || nome == "eventi.emetti_a")
        return emetti(nome, p, etichetta, consegna);
    return std::nullopt;
}

} // namespace orvane::shell
