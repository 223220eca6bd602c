#pragma once
// The way a page's call takes through the shell, the same for every engine:
// the access rule, the shell's own facilities, then the command dispatcher,
// and "Command {} not found" when nothing answers; and where answers and
// events may go afterwards. The backend writes only what its engine does
// differently, as the hooks of `Motore`.

#include "comandi/comandi.hpp"
#include "comune/esito.hpp"
#include "shell/accesso.hpp"
#include "shell/configurazione.hpp"
#include "shell/core/documenti.hpp"
#include "shell/core/facolta.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
    // Hands an event to the page; the router has judged it deliverable.
    virtual void invia_evento(std::string_view evento, std::string payload_json) = 0;
};

// Stamped on a call when it arrives: under which top document it was made,
// and whether its document passed the rule.
struct Provenienza {
    std::uint64_t generazione = 0;
    bool ammesso = false;
};

class Instradamento {
public:
    Instradamento(const Configurazione& configurazione, Smistatore smistatore, Motore& motore);
    Instradamento(const Instradamento&) = delete;
    Instradamento& operator=(const Instradamento&) = delete;

    // The top document the window shows, as the backend records it.
    Documento& documento() { return documento_; }
    const Documento& documento() const { return documento_; }
    std::string_view etichetta() const { return configurazione_.finestra.etichetta; }
    const Configurazione& configurazione() const { return configurazione_; }

    // `generazione` is the top document the answer is meant for.
    Provenienza provenienza(const Chiamante& chiamante, std::uint64_t generazione) const;

    // Runs the call to its one answer, which `rispondi` hears once, maybe
    // from a worker thread. A refused call runs nothing at all.
    void chiama(const Chiamante& chiamante, std::string_view nome, Argomenti argomenti,
                Rispondi rispondi);

    // Whether an answer may reach the page now. A refusal, or "not found",
    // is the asking document's to hear whatever its address (else its call
    // never ends); what an admitted call brings goes only to one still
    // passing.
    bool risposta_consegnabile(Provenienza provenienza) const;

    // A shell event for the page: sent through the engine only while the top
    // document listens for it and passes the rule.
    void consegna(std::string_view evento, std::string payload_json);

    Motore& motore() { return motore_; }

private:
    const Configurazione& configurazione_;
    Smistatore smistatore_;
    Motore& motore_;
    Documento documento_;
};

} // namespace orvane::shell
