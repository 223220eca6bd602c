#pragma once
// The shell's own facilities, as the facility table (shell/facolta_ammesse)
// names them: what each one's handler may use, the handlers, and the window
// reads every engine answers in its own way. Each handler takes the call's
// arguments as the page sent them and answers compact JSON text or one
// failure text.

#include "comandi/argomenti.hpp"
#include "comandi/comandi.hpp"
#include "comune/esito.hpp"
#include "shell/core/configurazione.hpp"
#include "shell/core/documenti.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

class Motore;

// What the platform layer knows of itself.
struct Piattaforma {
    std::string versione_shell;
    Esito<std::filesystem::path> cartella_corrente; // the working folder may be gone
};

// A path from the page's UTF-8 text, and the UTF-8 text of a path. On Windows
// both go through the path's own UTF-16, never through the ANSI code page.
std::filesystem::path percorso_utf8(std::string_view testo);
std::string testo_utf8(const std::filesystem::path& percorso);

// The process's working folder, or why it cannot be read (it was deleted,
// or its name is too long): never an exception.
Esito<std::filesystem::path> cartella_di_lavoro();

std::string in_json(const boost::json::value& valore);

// What the router hands a facility's handler for one call.
struct Contesto {
    const Configurazione& configurazione;
    const Piattaforma& piattaforma;
    Documento& documento;       // the top document the window shows
    std::string_view etichetta; // the caller's window
    const Consegna& consegna;   // a shell event for that window's page
    Motore& motore;
};

// What answers one facility of the table. `nome` is the call's, for the
// failure texts.
using Gestore = Esito<std::string> (*)(const Contesto& contesto, std::string_view nome,
                                       const Argomenti& argomenti);

// The window and web-view reads: each engine answers every one of them (a
// `switch` without `default`, so that one forgotten does not build).
enum class LetturaFinestra {
    posizione_vista,
    dimensione_vista,
    strumenti_sviluppo,
    fattore_scala,
    posizione_interna,
    posizione_esterna,
    dimensione_interna,
    dimensione_esterna,
    titolo,
    tema,
    posizione_cursore,
    monitor_corrente,
    monitor_principale,
    monitor_disponibili,
    monitor_in_punto,
    visibile,
    con_focus,
    abilitata,
    decorata,
    ridimensionabile,
    massimizzabile,
    minimizzabile,
    chiudibile,
    massimizzata,
    minimizzata,
    schermo_intero,
    sempre_in_primo_piano,
    alterna_massimizza, // the one change the page may make: the title bar's double click
};
constexpr std::size_t letture_finestra = std::size_t(LetturaFinestra::alterna_massimizza) + 1;

// The answers of the reads, in physical pixels whatever the platform counts in.
struct Punto {
    std::int64_t x = 0, y = 0;
};

struct Misura {
    std::int64_t larghezza = 0, altezza = 0;
};

struct Monitor {
    std::optional<std::string> nome;
    Punto posizione;
    Misura dimensione;
    double fattore_scala = 1;
};

std::string in_json(Punto punto);
std::string in_json(Misura misura);
std::string monitor_in_json(const std::optional<Monitor>& monitor); // null when there is none
std::string monitor_in_json(const std::vector<std::optional<Monitor>>& monitor);

// The point `monitor_in_punto` asks about. A screen coordinate is a 32-bit
// integer on every platform: anything else is refused before it reaches one.
Esito<Punto> punto_chiesto(const LettoreArgomenti& argomenti);

// The handlers the facility table names.

// The application's identity.
template <std::string_view Configurazione::*voce>
Esito<std::string> dalla_configurazione(const Contesto& contesto, std::string_view,
                                        const Argomenti&) {
    return in_json(boost::json::value(contesto.configurazione.*voce));
}
Esito<std::string> versione_shell(const Contesto& contesto, std::string_view nome,
                                  const Argomenti& argomenti);
Esito<std::string> tipo_pacchetto(const Contesto& contesto, std::string_view nome,
                                  const Argomenti& argomenti);
Esito<std::string> piu_finestre(const Contesto& contesto, std::string_view nome,
                                const Argomenti& argomenti);

// The path operations, lexical but for `risolvi`'s working folder.
Esito<std::string> normalizza(const Contesto& contesto, std::string_view nome,
                              const Argomenti& argomenti);
Esito<std::string> cartella(const Contesto& contesto, std::string_view nome,
                            const Argomenti& argomenti);
Esito<std::string> estensione(const Contesto& contesto, std::string_view nome,
                              const Argomenti& argomenti);
Esito<std::string> nome_base(const Contesto& contesto, std::string_view nome,
                             const Argomenti& argomenti);
Esito<std::string> assoluto(const Contesto& contesto, std::string_view nome,
                            const Argomenti& argomenti);
Esito<std::string> unisci(const Contesto& contesto, std::string_view nome,
                          const Argomenti& argomenti);
Esito<std::string> risolvi(const Contesto& contesto, std::string_view nome,
                           const Argomenti& argomenti);

// One of the user's standard folders, from the engine's platform.
Esito<std::string> cartella_base(const Contesto& contesto, std::string_view nome,
                                 const Argomenti& argomenti);

// What the window facilities do alike on every platform: the lists (one
// window, one web view, both `etichetta`), the names only mobile systems have,
// and, for every call but the lists, the label it may name, which must be the
// caller's own window.
Esito<std::string> elenco_finestre(const Contesto& contesto, std::string_view nome,
                                   const Argomenti& argomenti);
Esito<std::string> elenco_viste(const Contesto& contesto, std::string_view nome,
                                const Argomenti& argomenti);
Esito<std::string> solo_mobile(const Contesto& contesto, std::string_view nome,
                               const Argomenti& argomenti);
Esito<std::string> leggi_finestra(LetturaFinestra lettura, const Contesto& contesto,
                                  std::string_view nome, const Argomenti& argomenti);
template <LetturaFinestra lettura>
Esito<std::string> leggi(const Contesto& contesto, std::string_view nome,
                         const Argomenti& argomenti) {
    return leggi_finestra(lettura, contesto, nome, argomenti);
}

} // namespace orvane::shell
