#pragma once
// The desktop web-view shell: one native window per configured window, a web
// view in it, the script interface of its pages, the single-instance rule and
// the event loop. This header is the same on every platform; each platform has
// its own implementation beside it (WebKitGTK on Linux).

#include "comandi/comandi.hpp"
#include "comune/esito.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {
// Fixed at build time (shell/core/configurazione.hpp); the shell is built from it.
struct Configurazione;
} // namespace orvane

namespace orvane::shell {

// A web-view window. Every request answers success or an error; none waits
// for the page.
class FinestraWeb {
public:
    virtual ~FinestraWeb() = default;
    virtual EsitoVuoto mostra() = 0;
    virtual EsitoVuoto deminimizza() = 0;
    virtual EsitoVuoto dai_focus() = 0;
    // Runs a script in the window's current page without waiting for it.
    virtual EsitoVuoto valuta(std::string_view script) = 0;
    // Loads the current address again, as the engine's own reload does: it
    // also brings back a page whose load failed, where a script cannot run.
    virtual EsitoVuoto ricarica() = 0;
};

class Applicazione {
public:
    virtual ~Applicazione() = default;
    // Absent is a normal answer.
    virtual FinestraWeb* finestra(std::string_view etichetta) = 0;
};

// Called in the running program, on the main thread, when the program is
// started again: the second start's arguments and working directory.
using SecondaIstanza =
    std::function<void(Applicazione&, std::vector<std::string> argomenti, std::string cartella)>;

// A call from a page that passed the access rule and names no facility of the
// shell: starts it and returns true, or returns false when nothing answers to
// that name. The answer may come from any thread.
using Smistatore = std::function<bool(std::string_view nome, Argomenti, Rispondi)>;

// The start-up failure line, as the console writes it to standard error (and
// shows it where a program has no standard error to read).
std::string riga_avvio_fallito(std::string_view motivo);

// Runs once, on the main thread, after the configured windows exist.
using PassoAvvio = std::function<EsitoVuoto(Applicazione&)>;

// The registrations, made before the shell is built and kept in the order in
// which they were made.
class Costruttore {
public:
    Costruttore& istanza_unica(SecondaIstanza gestore);
    Costruttore& comandi(Smistatore smistatore);
    Costruttore& all_avvio(PassoAvvio passo);

    // Builds the shell from the configuration and runs its event loop on the
    // calling thread, which must be the process's main thread. Returns only
    // when the shell cannot start, with the description of why; otherwise the
    // process ends inside it: with status 0 once the main window is closed, or
    // after handing a second start over to the running program.
    Fallimento esegui(const Configurazione& configurazione, int argc, char** argv);

private:
    SecondaIstanza seconda_istanza_;
    Smistatore smistatore_;
    PassoAvvio avvio_;
};

} // namespace orvane::shell
