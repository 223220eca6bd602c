// Costruttore::esegui on GTK 3 and WebKitGTK: GApplication over the session
// bus keeps one running console per application identifier.

#include "shell/shell.hpp"
#include "shell/webkitgtk/finestra.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace orvane::shell {

namespace {

class ApplicazioneGtk final : public Applicazione {
public:
    ApplicazioneGtk(const Configurazione& c, SecondaIstanza seconda, Smistatore smistatore,
                    PassoAvvio avvio)
        : configurazione_(c), seconda_istanza_(std::move(seconda)),
          smistatore_(std::move(smistatore)), avvio_(std::move(avvio)) {}

    FinestraWeb* finestra(std::string_view etichetta) override {
        if (principale_ && principale_->etichetta() == etichetta)
            return principale_.get();
        return nullptr;
    }

    // Every start of the program, this one included, arrives here as a
    // command line; only the first builds the window.
    int riga_di_comando(GApplication* app, GApplicationCommandLine* riga) {
        if (!principale_) {
            principale_ = std::make_unique<FinestraGtk>(app, configurazione_, smistatore_);
            if (avvio_)
                (void)avvio_(*this); // the step's outcome changes nothing
            return 0;
        }
        if (seconda_istanza_) {
            std::vector<std::string> argomenti;
            gchar** argv = g_application_command_line_get_arguments(riga, nullptr);
            for (gchar** a = argv; a && *a; ++a)
                argomenti.emplace_back(*a);
            g_strfreev(argv);
            const gchar* cartella = g_application_command_line_get_cwd(riga);
            seconda_istanza_(*this, std::move(argomenti), cartella ? cartella : "");
        }
        return 0;
    }

private:
    const Configurazione& configurazione_;
    SecondaIstanza seconda_istanza_;
    Smistatore smistatore_;
    PassoAvvio avvio_;
    std::unique_ptr<FinestraGtk> principale_;
};

// The process ends here, as soon as the event loop does: nothing is stopped
// or cleaned up on the way out, the run time's tasks included.
[[noreturn]] void termina(int stato) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(stato);
}

} // namespace

Fallimento Costruttore::esegui(const Configurazione& c, int argc, char** argv) {
    const std::string identificativo(c.identificativo);
    GApplication* app =
        g_application_new(identificativo.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    GError* errore = nullptr;
    if (!g_application_register(app, nullptr, &errore)) {
        Fallimento f{errore ? errore->message : "registrazione dell'applicazione fallita"};
        if (errore)
            g_error_free(errore);
        g_object_unref(app);
        return f;
    }
    // A console already runs: hand it this start, before any window exists.
    if (g_application_get_is_remote(app))
        termina(g_application_run(app, argc, argv));

    if (!gtk_init_check(nullptr, nullptr)) {
        g_object_unref(app);
        return fallimento("impossibile collegarsi allo schermo (X11 o Wayland)");
    }

    ApplicazioneGtk applicazione(c, std::move(seconda_istanza_), std::move(smistatore_),
                                 std::move(avvio_));
    g_signal_connect(
        app, "command-line",
        G_CALLBACK(+[](GApplication* a, GApplicationCommandLine* riga, gpointer dati) -> int {
            return static_cast<ApplicazioneGtk*>(dati)->riga_di_comando(a, riga);
        }),
        &applicazione);
    termina(g_application_run(app, argc, argv));
}

} // namespace orvane::shell
