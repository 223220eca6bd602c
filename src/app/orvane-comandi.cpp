// orvane-comandi: the console's native commands without a window, one JSON
// call per line on standard input, one JSON answer per line on standard
// output as each call ends. It serves the local user who runs it, so no page
// access rule applies.
#include "comandi/comandi.hpp"
#include "comandi/riga_comandi.hpp"
#include "comandi/stato.hpp"
#include "comune/runtime.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// One answer line, written whole before the next. On Windows straight to the
// output handle: the C++ stream's buffer over a pipe could repeat a line after
// a short write, and every line ends with a line feed alone as on Linux.
void scrivi_riga(const std::string& riga) {
#ifdef _WIN32
    const std::string tutto = riga + '\n';
    const HANDLE uscita = ::GetStdHandle(STD_OUTPUT_HANDLE);
    for (std::size_t fatti = 0; fatti < tutto.size();) {
        DWORD scritti = 0;
        if (!::WriteFile(uscita, tutto.data() + fatti, static_cast<DWORD>(tutto.size() - fatti),
                         &scritti, nullptr))
            return; // nobody reads the answers any more
        fatti += scritti;
    }
#else
    std::cout << riga << '\n' << std::flush;
#endif
}

class Uscita {
public:
    void scrivi(const std::string& riga) {
        std::lock_guard lock(m_);
        scrivi_riga(riga);
    }
    void inizia() {
        std::lock_guard lock(m_);
        ++in_corso_;
    }
    void finisci(const std::string& riga) {
        std::lock_guard lock(m_);
        scrivi_riga(riga);
        if (--in_corso_ == 0)
            finite_.notify_all();
    }
    void aspetta_tutte() {
        std::unique_lock lock(m_);
        finite_.wait(lock, [this] { return in_corso_ == 0; });
    }

private:
    std::mutex m_;
    std::condition_variable finite_;
    int in_corso_ = 0;
};

} // namespace

int main() {
    std::ios::sync_with_stdio(false);
    orvane::Runtime runtime;
    orvane::Stato stato(runtime.esecutore());
    Uscita uscita;

    std::string riga;
    while (std::getline(std::cin, riga)) {
        if (orvane::riga_vuota(riga))
            continue;
        auto letta = orvane::leggi_chiamata_riga(riga);
        if (!letta) {
            uscita.scrivi(orvane::risposta_errore(nullptr, letta.errore()));
            continue;
        }
        auto& c = letta.valore();
        uscita.inizia();
        auto id = c.id;
        const bool avviato =
            orvane::smista(runtime.esecutore(), stato, c.nome, std::move(c.argomenti),
                           [&uscita, id](orvane::Esito<std::string> esito) {
                               uscita.finisci(esito ? orvane::risposta_ok(id, esito.valore())
                                                    : orvane::risposta_errore(id, esito.errore()));
                           });
        if (!avviato)
            uscita.finisci(orvane::risposta_errore(c.id, orvane::testo_non_trovato(c.nome)));
    }
    uscita.aspetta_tutte();
    // Like the console, nothing is stopped on the way out: the system closes
    // the sockets, and a helper seeing its connection end detaches by itself.
    std::_Exit(0);
}
