#include "main/shell/documenti.hpp"

#include "main/accesso.hpp"
#include "main/shell/facolta.hpp"

#include <boost/json/value.hpp>

namespace orvane::shell {

namespace json = boost::json;

void nuovo_documento(Documento& documento) {
    ++documento.numero;
    documento.ascoltatori.clear();
    documento.ascoltatori_app.clear();
}

std::optional<std::string> rifiuto_chiamata(std::string_view finestra, std::string_view chiamante,
                                            std::string_view principale, std::string_view nome) {
    if (auto rifiuto = rifiuto_accesso(finestra, chiamante, nome))
        return rifiuto;
    return rifiuto_accesso(finestra, principale, nome);
}

namespace {

// A delivery is judged as a call of a name under the rule would be.
bool documento_ammesso(std::string_view finestra, std::string_view principale) {
    return !rifiuto_accesso(finestra, principale, "eventi.ascolta");
}

} // namespace

bool risposta_consegnabile(const Documento& documento, std::uint64_t numero,
                           std::string_view finestra, std::string_view principale) {
    return documento.numero == numero && documento_ammesso(finestra, principale);
}

bool evento_consegnabile(const Documento& documento, std::string_view finestra,
                         std::string_view principale, std::string_view evento) {
    bool ascoltato = false;
    for (const auto& [id, nome] : documento.ascoltatori)
        ascoltato = ascoltato || nome == evento;
    return ascoltato && documento_ammesso(finestra, principale);
}

namespace {

Esito<std::string> ascolta(std::string_view nome, const Parametri& p, Documento& d) {
    const auto id = ++d.ultimo_ascoltatore;
    if (nome == "app.ascolta") {
        d.ascoltatori_app.insert(id);
    } else {
        auto evento = p.testo("evento");
        if (!evento)
            return Fallimento{evento.errore()};
        d.ascoltatori[id] = std::move(evento.valore());
    }
    return in_json(json::value(id));
}

Esito<std::string> smetti(std::string_view nome, const Parametri& p, Documento& d) {
    auto letto = p.numero("id");
    if (!letto)
        return Fallimento{letto.errore()};
    const auto id = static_cast<std::uint64_t>(letto.valore());
    if (nome == "app.smetti")
        d.ascoltatori_app.erase(id);
    else
        d.ascoltatori.erase(id);
    return in_json(nullptr);
}

Esito<std::string> emetti(std::string_view nome, const Parametri& p, std::string_view etichetta,
                          const Consegna& consegna) {
    if (nome == "eventi.emetti_a") {
        auto destinazione = p.testo("destinazione");
        if (!destinazione)
            return Fallimento{destinazione.errore()};
        if (destinazione.valore() != etichetta)
            return in_json(nullptr); // no such window: nobody hears it
    }
    auto evento = p.testo("evento");
    if (!evento)
        return Fallimento{evento.errore()};
    auto carico = p.valore("payload", true);
    if (!carico)
        return Fallimento{carico.errore()};
    consegna(evento.valore(), carico.valore() ? in_json(*carico.valore()) : "null");
    return in_json(nullptr);
}

} // namespace

std::optional<Esito<std::string>> facolta_eventi(std::string_view nome, const Argomenti& argomenti,
                                                 Documento& documento, std::string_view etichetta,
                                                 const Consegna& consegna) {
    const Parametri p(nome, argomenti);
    if (nome == "eventi.ascolta" || nome == "app.ascolta")
        return ascolta(nome, p, documento);
    if (nome == "eventi.smetti" || nome == "app.smetti")
        return smetti(nome, p, documento);
    if (nome == "eventi.emetti" || nome == "eventi.emetti_a")
        return emetti(nome, p, etichetta, consegna);
    return std::nullopt;
}

} // namespace orvane::shell
