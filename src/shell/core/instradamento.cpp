#include "shell/core/instradamento.hpp"

#include "shell/core/facolta.hpp"
#include "shell/facolta_ammesse.hpp"

namespace orvane::shell {

namespace {

using Risposta = std::optional<Esito<std::string>>;

Risposta applicazione(Instradamento& in, std::string_view nome, const Argomenti& argomenti) {
    const Piattaforma piattaforma{in.motore().versione_shell(), cartella_di_lavoro()};
    return facolta_comune(nome, argomenti, in.configurazione(), piattaforma);
}

Risposta eventi(Instradamento& in, std::string_view nome, const Argomenti& argomenti) {
    const Consegna consegna = [&in](std::string_view evento, std::string payload) {
        in.consegna(evento, std::move(payload));
    };
    return facolta_eventi(nome, argomenti, in.documento(), in.etichetta(), consegna);
}

Risposta cartelle(Instradamento& in, std::string_view nome, const Argomenti& argomenti) {
    auto cartella = LettoreArgomenti(nome, argomenti).stringa("cartella");
    if (!cartella)
        return Esito<std::string>(cartella.fallimento());
    return in.motore().cartella_base(cartella.valore());
}

Risposta finestra(Instradamento& in, std::string_view nome, const Argomenti& argomenti) {
    if (auto comune = facolta_finestra_comune(nome, argomenti, in.etichetta()))
        return comune;
    return in.motore().facolta_finestra(nome, argomenti);
}

Risposta facolta(Instradamento& in, std::string_view nome, const Argomenti& argomenti) {
    switch (servizio_facolta(nome)) {
    case Servizio::applicazione:
        return applicazione(in, nome, argomenti);
    case Servizio::eventi:
        return eventi(in, nome, argomenti);
    case Servizio::cartelle:
        return cartelle(in, nome, argomenti);
    case Servizio::finestra:
        return finestra(in, nome, argomenti);
    case Servizio::nessuno:
        break;
    }
    return std::nullopt;
}

} // namespace

Instradamento::Instradamento(const Configurazione& configurazione, Smistatore smistatore,
                             Motore& motore)
    : configurazione_(configurazione), smistatore_(std::move(smistatore)), motore_(motore) {}

Provenienza Instradamento::provenienza(const Chiamante& chiamante,
                                       std::uint64_t generazione) const {
    return {generazione, documento_ammesso(chiamante)};
}

void Instradamento::chiama(const Chiamante& chiamante, std::string_view nome, Argomenti argomenti,
                           Rispondi rispondi) {
    if (auto rifiuto = rifiuto_accesso(chiamante, nome))
        return rispondi(fallimento(std::move(*rifiuto)));
    // The shell's own facilities are the names of the rule's facility table.
    if (auto esito = facolta(*this, nome, argomenti))
        return rispondi(std::move(*esito));
    if (smistatore_ && smistatore_(nome, std::move(argomenti), rispondi))
        return;
    rispondi(fallimento(testo_non_trovato(nome)));
}

bool Instradamento::risposta_consegnabile(Provenienza p) const {
    if (p.ammesso)
        return shell::risposta_consegnabile(documento_, p.generazione, etichetta());
    return orvane::risposta_consegnabile(documento_.principale, p.generazione);
}

void Instradamento::consegna(std::string_view evento, std::string payload_json) {
    if (!evento_consegnabile(documento_, etichetta(), evento))
        return;
    motore_.invia_evento(evento, std::move(payload_json));
}

} // namespace orvane::shell
