// orvane-console: the technician's desktop console. Brings the shell up with
// its four registrations and runs it until the main window is closed.

#include "comandi/comandi.hpp"
#include "comandi/stato.hpp"
#include "comune/runtime.hpp"
#include "shell/core/configurazione.hpp"
#include "shell/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    using namespace orvane;
    shell::Costruttore costruttore;

    // 1. One console per user session; a second start reloads this one's page.
    costruttore.istanza_unica([](shell::Applicazione& app, std::vector<std::string>, std::string) {
        auto* finestra = app.finestra("main");
        if (!finestra)
            return;
        // Each request is tried whatever the previous one answered.
        (void)finestra->mostra();
        (void)finestra->deminimizza();
        (void)finestra->dai_focus();
        // The engine's reload, not the page's: after a failed load the window
        // shows the engine's error page, whose own reload brings back nothing.
        (void)finestra->ricarica();
    });

    // 2. The shared state, both slots empty, on the run time that runs the
    // commands (never on this thread, which the window's event loop owns).
    Runtime runtime;
    Stato stato(runtime.esecutore());

    // 3. The native commands.
    costruttore.comandi([&runtime, &stato](std::string_view nome, Argomenti argomenti,
                                           Rispondi rispondi) {
        return smista(runtime.esecutore(), stato, nome, std::move(argomenti), std::move(rispondi));
    });

    // 4. Once the window exists, it gets the focus.
    costruttore.all_avvio([](shell::Applicazione& app) -> EsitoVuoto {
        if (auto* finestra = app.finestra("main"))
            (void)finestra->dai_focus();
        return riuscito();
    });

    const auto errore = costruttore.esegui(configurazione(), argc, argv);
    std::fprintf(stderr, "%s\n", shell::riga_avvio_fallito(errore.testo).c_str());
    return EXIT_FAILURE;
}
