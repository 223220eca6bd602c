#include "shell/core/instradamento.hpp"

#include "shell/core/facolta.hpp"
#include "shell/facolta_ammesse.hpp"

namespace orvane::shell {

namespace {

// A facility's call goes to the handler its row names.
std::optional<Esito<std::string>> facolta(Instradamento& in, std::string_view nome,
                                          const Argomenti& argomenti) {
    const auto gestore = gestore_facolta(nome);
    if (!gestore)
        return std::nullopt;
    const Piattaforma piattaforma{in.motore().versione_shell(), cartella_di_lavoro()};
    const Consegna consegna = [&in](std::string_view evento, std::string payload) {
        in.consegna(evento, std::move(payload));
    };
    return gestore(
        {in.configurazione(), piattaforma, in.documento(), in.etichetta(), consegna, in.motore()},
        nome, argomenti);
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
