/*
 * Decides what becomes of answers and events while a window's top document is shown, being left or
 * replaced. `provenienza` stamps a call on arrival; `affida` later asks `sorte` whether its answer
 * goes out, joins `trattenute` or is dropped, and events take the same path without a stamp. Items
 * wait only while `in_partenza` is set. A commit empties the queue, whereas the end of that
 * pending navigation judges each item again.
 */
#include "shell/core/ciclo_documento.hpp"

#include <utility>

namespace orvane::shell {

namespace {

void lascia_trattenute(CicloDocumento& ciclo) {
    ciclo.trattenute.clear();
    ciclo.peso_trattenute = 0;
}

// What the previous document asked for and listened to is gone with it, and
// every token seen until now is one of a document gone.
void sostituisci(CicloDocumento& ciclo, std::string indirizzo) {
    lascia_trattenute(ciclo);
    nuovo_documento(ciclo.documento.principale, std::move(indirizzo));
    ciclo.documento.ascoltatori.clear();
    ciclo.documento.ascoltatori_app.clear();
    documento_sostituito(ciclo.visti);
}

std::size_t peso(const Invio& invio) {
    // The fixed share bounds the count of items too: at 256 bytes each, even empty ones stop at
    // 32768 within the 8 MiB.
    return peso_trattenuta + invio.testo.size() + invio.evento.size();
}

} // namespace

void navigazione_iniziata(CicloDocumento& ciclo, std::uint64_t navigazione) {
    ciclo.in_partenza = navigazione;
}

void documento_caricato(CicloDocumento& ciclo, std::optional<std::uint64_t> navigazione,
                        std::string indirizzo) {
    // With navigation 7 pending, a commit for 6 keeps 7 pending, yet the document is still
    // replaced below.
    if (!navigazione || navigazione == ciclo.in_partenza)
        ciclo.in_partenza.reset();
    sostituisci(ciclo, std::move(indirizzo));
}

std::vector<Invio> navigazione_finita(CicloDocumento& ciclo, std::uint64_t navigazione,
                                      std::string_view finestra) {
    if (navigazione != ciclo.in_partenza)
        return {};
    // Must be cleared before the loop: while it is set, `sorte` answers `trattieni` for what could
    // be delivered, and the loop would lose it.
    ciclo.in_partenza.reset();
    ciclo.peso_trattenute = 0;
    std::vector<Invio> ora;
    for (auto& invio : std::exchange(ciclo.trattenute, {}))
        if (sorte(ciclo, invio, finestra) == Sorte::consegna)
            ora.push_back(std::move(invio));
    return ora;
}

void indirizzo_cambiato(CicloDocumento& ciclo, std::string indirizzo) {
    // The generation stays as it is, so answers to calls already made still match this document.
    ciclo.documento.principale.indirizzo = std::move(indirizzo);
}

void processo_perso(CicloDocumento& ciclo) {
    ciclo.in_partenza.reset();
    // The empty address fails the page rule, which stops events, and the new generation stops
    // answers owed to the lost document.
    sostituisci(ciclo, {});
}

Chiamante chiamante(const CicloDocumento& ciclo, std::string_view finestra,
                    std::string_view indirizzo, bool origine_opaca) {
    return {finestra, indirizzo, ciclo.documento.principale.indirizzo, origine_opaca};
}

Provenienza provenienza(const CicloDocumento& ciclo, const Chiamante& chiamante) {
    return {ciclo.documento.principale.generazione, documento_ammesso(chiamante)};
}

Sorte sorte(const CicloDocumento& ciclo, const Invio& invio, std::string_view finestra) {
    const auto& principale = ciclo.documento.principale;
    if (const auto& p = invio.provenienza) {
        // Checked before the wait, so an answer for a replaced document never takes up room in the
        // queue.
        if (!risposta_consegnabile(principale, p->generazione))
            return Sorte::scarta;
        // Whatever it brings, the shown document's answer waits with it.
        if (ciclo.in_partenza)
            return Sorte::trattieni;
        // The address may have changed within the same generation since the call was admitted, so
        // the rule is applied again.
        if (p->ammesso && !eventi_consegnabili(finestra, principale))
            return Sorte::scarta;
        return Sorte::consegna;
    }
    if (!evento_consegnabile(ciclo.documento, finestra, invio.evento))
        return Sorte::scarta;
    return ciclo.in_partenza ? Sorte::trattieni : Sorte::consegna;
}

std::optional<Invio> affida(CicloDocumento& ciclo, Invio invio, std::string_view finestra) {
    switch (sorte(ciclo, invio, finestra)) {
    case Sorte::consegna:
        return invio;
    case Sorte::trattieni:
        // `peso_trattenute` never exceeds the bound, so the subtraction cannot wrap. With 8388000
        // bytes held, 608 remain: an item of 600 is kept and one of 700 is dropped.
        if (const auto p = peso(invio); p <= trattenute_massime - ciclo.peso_trattenute) {
            ciclo.peso_trattenute += p;
            ciclo.trattenute.push_back(std::move(invio));
        }
        break;
    case Sorte::scarta:
        break;
    }
    return std::nullopt;
}

} // namespace orvane::shell
