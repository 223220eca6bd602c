#include "shell/core/instradamento.hpp"

#include "shell/core/facolta.hpp"
#include "shell/core/facolta_ammesse.hpp"

#include <atomic>
#include <memory>
#include <utility>

namespace orvane::shell {

Instradamento::Instradamento(const Configurazione& configurazione, Smistatore smistatore,
                             Motore& motore)
    : configurazione_(configurazione), smistatore_(std::move(smistatore)), motore_(motore) {}

void Instradamento::ricevi(Ricevuto m) {
    // The same address may be a document gone (a reload): the script's token
    // for its document tells. A message of a document gone is nobody's, and
    // is dropped unanswered.
    if (auto passo = leggi_trascinamento(m.testo)) {
        if (!da_documento_attuale(ciclo_.visti, passo->documento))
            return;
        // Files dragged over a document that may not call are no one's news.
        if (!documento_ammesso(chiamante(ciclo_, etichetta(), m.indirizzo, m.origine_opaca)))
            return;
        std::vector<std::string> percorsi;
        // The engine shows the page no file before the drop.
        if (passo->fase == FaseTrascinamento::rilascia && m.file_rilasciati)
            percorsi = m.file_rilasciati();
        trascina(passo->fase, std::move(percorsi), passo->punto);
        return;
    }
    auto c = leggi_chiamata(m.testo);
    const auto da = chiamante(ciclo_, etichetta(), m.indirizzo, m.origine_opaca);
    if (!c) {
        // Without an id there is no one to tell, unless the call has a way
        // back of its own.
        if (m.recapito)
            rispondi(shell::provenienza(ciclo_, da), 0, {}, fallimento("invalid message"),
                     std::move(m.recapito));
        return;
    }
    if (!da_documento_attuale(ciclo_.visti, c->documento))
        return;
    chiamata(std::move(c.valore()), da, std::move(m.recapito));
}

void Instradamento::chiamata(Chiamata c, const Chiamante& da, std::unique_ptr<Recapito> recapito) {
    // An answer that outlives its top document is dropped unsent: the page
    // that asked is gone, and whatever replaced it did not ask.
    struct Attesa {
        std::atomic<bool> risposta{false};
        Recapito* recapito; // the UI thread's to use and let go
    };
    auto attesa = std::make_shared<Attesa>();
    attesa->recapito = recapito.release();
    Rispondi risposta = [this, attesa, provenienza = shell::provenienza(ciclo_, da), id = c.id,
                         gettone = c.documento](Esito<std::string> esito) {
        if (attesa->risposta.exchange(true))
            return; // answered already
        // An answer never given leaves its way back unreleased rather than
        // let go off the UI thread, by whichever thread drops the last copy.
        motore_.in_coda_ui([this, recapito = attesa->recapito, provenienza, id, gettone,
                            esito = std::move(esito)] {
            rispondi(provenienza, id, gettone, esito, std::unique_ptr<Recapito>(recapito));
        });
    };
    chiama(da, c.nome, std::move(c.argomenti), std::move(risposta));
}

void Instradamento::rispondi(Provenienza provenienza, std::uint64_t id, std::string_view gettone,
                             const Esito<std::string>& esito, std::unique_ptr<Recapito> recapito) {
    Invio invio{provenienza, {}, testo_risposta(id, esito, gettone), std::move(recapito)};
    if (auto ora = affida(ciclo_, std::move(invio), etichetta()))
        recapita(std::move(*ora));
}

void Instradamento::recapita(Invio invio) {
    if (invio.recapito)
        invio.recapito->invia(invio.testo);
    else
        motore_.invia(invio.testo, ciclo_.documento.principale.indirizzo);
}

void Instradamento::chiama(const Chiamante& chiamante, std::string_view nome, Argomenti argomenti,
                           Rispondi rispondi) {
    if (auto rifiuto = rifiuto_accesso(chiamante, nome))
        return rispondi(fallimento(std::move(*rifiuto)));
    // The shell's own facilities are the names of the rule's facility table.
    if (auto esito = facolta(nome, argomenti))
        return rispondi(std::move(*esito));
    if (smistatore_ && smistatore_(nome, std::move(argomenti), rispondi))
        return;
    rispondi(fallimento(testo_non_trovato(nome)));
}

void Instradamento::consegna(std::string_view evento, std::string payload_json) {
    Invio invio{std::nullopt, std::string(evento), testo_evento(evento, payload_json), nullptr};
    if (auto ora = affida(ciclo_, std::move(invio), etichetta()))
        recapita(std::move(*ora));
}

void Instradamento::trascina(FaseTrascinamento fase, std::vector<std::string> percorsi,
                             PuntoTrascinamento punto) {
    if (auto e = trascinamento_fase(trascinamento_, fase, std::move(percorsi), punto))
        consegna(e->evento, std::move(e->payload_json));
}

// A facility's call goes to the handler its row names.
std::optional<Esito<std::string>> Instradamento::facolta(std::string_view nome,
                                                         const Argomenti& argomenti) {
    const auto gestore = gestore_facolta(nome);
    if (!gestore)
        return std::nullopt;
    const Piattaforma piattaforma{motore_.versione_shell(), cartella_di_lavoro()};
    const Consegna consegna = [this](std::string_view evento, std::string payload) {
        this->consegna(evento, std::move(payload));
    };
    return gestore({configurazione_, piattaforma, ciclo_.documento, etichetta(), consegna, motore_},
                   nome, argomenti);
}

void Instradamento::navigazione_iniziata(std::uint64_t navigazione) {
    shell::navigazione_iniziata(ciclo_, navigazione);
    // The page that heard the files arrive may be about to go.
    trascinamento_ = Trascinamento();
}

void Instradamento::documento_caricato(std::optional<std::uint64_t> navigazione,
                                       std::string indirizzo) {
    shell::documento_caricato(ciclo_, navigazione, std::move(indirizzo));
    // An engine may commit with no navigation told before (WebKitGTK does):
    // the new document never heard the files arrive.
    trascinamento_ = Trascinamento();
}

void Instradamento::navigazione_finita(std::uint64_t navigazione) {
    for (auto& invio : shell::navigazione_finita(ciclo_, navigazione, etichetta()))
        recapita(std::move(invio));
}

void Instradamento::indirizzo_cambiato(std::string indirizzo) {
    shell::indirizzo_cambiato(ciclo_, std::move(indirizzo));
}

void Instradamento::processo_perso() {
    shell::processo_perso(ciclo_);
    trascinamento_ = Trascinamento();
}

} // namespace orvane::shell
