#pragma once
// The way a page's call takes through the shell, the same for every engine:
// the message read, its document known by its token and judged against the
// top document shown, the access rule, the shell's own facilities, then the
// command dispatcher, and "Command {} not found" when nothing answers; the
// answer back on the UI thread, and whether and when it, or an event, reaches
// the page. The backend writes only what its engine does differently, as the
// hooks of `Motore`, and tells what its top frame does.

#include "comandi/comandi.hpp"
#include "comune/esito.hpp"
#include "shell/core/accesso.hpp"
#include "shell/core/ciclo_documento.hpp"
#include "shell/core/configurazione.hpp"
#include "shell/core/documenti.hpp"
#include "shell/core/facolta.hpp"
#include "shell/core/messaggi.hpp"
#include "shell/core/trascinamento.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

// What the router asks of the engine behind a window.
class Motore {
public:
    virtual ~Motore() = default;
    // The engine's name and version, as `app.versione_shell` tells it.
    virtual std::string versione_shell() = 0;
    // One of the user's standard folders by the page's name for it.
    virtual Esito<std::string> cartella_base(std::string_view cartella) = 0;
    // One window or web-view read, once the label named is the caller's own.
    virtual Esito<std::string> facolta_finestra(LetturaFinestra lettura,
                                                const LettoreArgomenti& argomenti) = 0;
    // Runs `lavoro` on the UI thread; called from any thread.
    virtual void in_coda_ui(std::function<void()> lavoro) = 0;
    // Sends one text (an answer without a `Recapito` of its own, or an
    // event) to the top document, the one judged at `indirizzo`; the router
    // has judged it deliverable.
    virtual void invia(std::string_view testo, std::string_view indirizzo) = 0;
};

// A message a document sent the shell, with the engine's word on where it
// came from; nothing the page wrote is taken for that.
struct Ricevuto {
    std::string_view testo;     // as messaggi.hpp tells
    std::string_view indirizzo; // the sending document's address
    bool origine_opaca = false;
    // Where its answer goes; none: through `Motore::invia`. Let go unused
    // when the message is nobody's.
    std::unique_ptr<Recapito> recapito;
    // The files a drop brings, as the engine hands them over beside the text.
    std::function<std::vector<std::string>()> file_rilasciati;
};

class Instradamento {
public:
    Instradamento(const Configurazione& configurazione, Smistatore smistatore, Motore& motore);
    Instradamento(const Instradamento&) = delete;
    Instradamento& operator=(const Instradamento&) = delete;

    // The top document the window shows.
    const Documento& documento() const { return ciclo_.documento; }
    std::string_view etichetta() const { return configurazione_.finestra.etichetta; }
    const Configurazione& configurazione() const { return configurazione_; }

    // A message from a page: a call, run to its one answer, or a step of
    // files dragged over it. Read on the UI thread.
    void ricevi(Ricevuto messaggio);

    // Runs the call to its one answer, which `rispondi` hears once, maybe
    // from a worker thread. A refused call runs nothing at all.
    void chiama(const Chiamante& chiamante, std::string_view nome, Argomenti argomenti,
                Rispondi rispondi);

    // A shell event for the page: sent through the engine only while the top
    // document listens for it and passes the rule, or kept while it is being
    // left.
    void consegna(std::string_view evento, std::string payload_json);

    // Files dragged over the view from outside, a step at a time, judged as a
    // call of the top document would be; `percorsi` count only where the
    // step carries them (arrival, drop).
    void trascina(FaseTrascinamento fase, std::vector<std::string> percorsi,
                  PuntoTrascinamento punto);

    // What the engine tells of its top frame (see ciclo_documento.hpp).
    void navigazione_iniziata(std::uint64_t navigazione);
    void documento_caricato(std::optional<std::uint64_t> navigazione, std::string indirizzo);
    void navigazione_finita(std::uint64_t navigazione);
    void indirizzo_cambiato(std::string indirizzo);
    void processo_perso();

private:
    std::optional<Esito<std::string>> facolta(std::string_view nome, const Argomenti& argomenti);
    void chiamata(Chiamata c, const Chiamante& chiamante, std::unique_ptr<Recapito> recapito);
    void rispondi(Provenienza provenienza, std::uint64_t id, std::string_view gettone,
                  const Esito<std::string>& esito, std::unique_ptr<Recapito> recapito);
    void recapita(Invio invio);

    const Configurazione& configurazione_;
    Smistatore smistatore_;
    Motore& motore_;
    CicloDocumento ciclo_;
    Trascinamento trascinamento_; // files over the view, as the page heard
};

} // namespace orvane::shell
