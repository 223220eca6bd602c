// orvane-comandi: the console's native commands without a window, one JSON
// call per line on standard input, one JSON answer per line on standard
// output as each call ends. It serves the local user who runs it, so no page
// access rule applies.
#include "comune/runtime.hpp"
#include "main/comandi.hpp"
#include "main/stato.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <openssl/evp.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace json = boost::json;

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

std::string risposta_ok(const json::value& id, const std::string& risultato) {
    return "{\"id\":" + json::serialize(id) + ",\"ok\":" + risultato + "}";
}

std::string risposta_errore(const json::value& id, std::string_view testo) {
    return "{\"id\":" + json::serialize(id) + ",\"err\":" + json::serialize(json::string(testo)) +
           "}";
}

bool base64_valido(std::string_view testo) {
    if (testo.size() % 4 != 0)
        return false;
    std::string decodificato(testo.size() / 4 * 3 + 1, '\0');
    return EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decodificato.data()),
                           reinterpret_cast<const unsigned char*>(testo.data()),
                           static_cast<int>(testo.size())) >= 0;
}

struct Chiamata {
    json::value id;
    std::string nome;
    orvane::Argomenti argomenti;
};

// A line that is not a well-formed call is answered with id null.
std::optional<std::string> leggi_chiamata(const std::string& riga, Chiamata& c) {
    boost::system::error_code ec;
    auto v = json::parse(riga, ec);
    if (ec)
        return "la riga non e' JSON: " + ec.message();
    if (!v.is_object())
        return std::string("la riga non e' un oggetto JSON");
    auto& o = v.get_object();
    const auto* cmd = o.if_contains("cmd");
    if (!cmd || !cmd->is_string())
        return std::string("manca \"cmd\", il nome del comando (una stringa)");
    if (!o.contains("id"))
        return std::string("manca \"id\"");
    const auto* args = o.if_contains("args");
    if (args && args->is_string()) {
        if (!base64_valido(args->get_string()))
            return std::string("\"args\" come stringa deve essere base64");
        c.argomenti.payload_byte = true;
    } else if (args && args->is_object()) {
        c.argomenti.json = json::serialize(*args);
    } else if (args && !args->is_null()) {
        return std::string("\"args\" deve essere un oggetto o una stringa base64");
    }
    c.id = o.at("id");
    c.nome = std::string(cmd->get_string());
    return std::nullopt;
}

} // namespace

int main() {
    std::ios::sync_with_stdio(false);
    orvane::Runtime runtime;
    orvane::Stato stato(runtime.esecutore());
    Uscita uscita;

    std::string riga;
    while (std::getline(std::cin, riga)) {
        if (riga.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        Chiamata c;
        if (auto errore = leggi_chiamata(riga, c)) {
            uscita.scrivi(risposta_errore(nullptr, *errore));
            continue;
        }
        uscita.inizia();
        auto id = c.id;
        const bool avviato =
            orvane::smista(runtime.esecutore(), stato, c.nome, std::move(c.argomenti),
                           [&uscita, id](orvane::Esito<std::string> esito) {
                               uscita.finisci(esito ? risposta_ok(id, esito.valore())
                                                    : risposta_errore(id, esito.errore()));
                           });
        if (!avviato)
            uscita.finisci(risposta_errore(c.id, orvane::testo_non_trovato(c.nome)));
    }
    uscita.aspetta_tutte();
    // Like the console, nothing is stopped on the way out: the system closes
    // the sockets, and a helper seeing its connection end detaches by itself.
    std::_Exit(0);
}
