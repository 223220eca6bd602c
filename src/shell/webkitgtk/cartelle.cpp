/*
 * Turns a folder's name into its path on Linux, as JSON text. A fixed table says which GLib call
 * finds each folder, except "eseguibile", which is read from the running program's link under
 * /proc. Both routes fill the same optional path, so a folder the system does not have ends in one
 * failure, distinct from the one for an unknown name.
 */
#include "shell/webkitgtk/cartelle.hpp"

#include "shell/core/facolta.hpp"

#include <boost/json/value.hpp>

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>

namespace orvane::shell {

namespace {

namespace fs = std::filesystem;

// Where a folder is found: a base folder of GLib's, or one of the user's
// special folders; the application's own add its identifier.
struct Cartella {
    std::string_view nome;
    const char* (*base)() = nullptr;
    // Read only when base is null; the default is GLib's count of special folders, which names
    // none of them.
    GUserDirectory speciale = G_USER_N_DIRECTORIES;
    bool propria = false;
};

const char* casa() {
    return g_get_home_dir();
}

const char* dati() {
    return g_get_user_data_dir();
}

const char* config() {
    return g_get_user_config_dir();
}

const char* cache() {
    return g_get_user_cache_dir();
}

const char* temp() {
    return g_get_tmp_dir();
}

constexpr std::array cartelle{
    Cartella{.nome = "home", .base = casa},
    Cartella{.nome = "dati", .base = dati},
    Cartella{.nome = "config", .base = config},
    Cartella{.nome = "cache", .base = cache},
    Cartella{.nome = "temp", .base = temp},
    Cartella{.nome = "documenti", .speciale = G_USER_DIRECTORY_DOCUMENTS},
    Cartella{.nome = "scaricati", .speciale = G_USER_DIRECTORY_DOWNLOAD},
    Cartella{.nome = "immagini", .speciale = G_USER_DIRECTORY_PICTURES},
    Cartella{.nome = "musica", .speciale = G_USER_DIRECTORY_MUSIC},
    Cartella{.nome = "video", .speciale = G_USER_DIRECTORY_VIDEOS},
    Cartella{.nome = "desktop", .speciale = G_USER_DIRECTORY_DESKTOP},
    Cartella{.nome = "pubblica", .speciale = G_USER_DIRECTORY_PUBLIC_SHARE},
    Cartella{.nome = "modelli", .speciale = G_USER_DIRECTORY_TEMPLATES},
    Cartella{.nome = "dati_app", .base = dati, .propria = true},
    Cartella{.nome = "config_app", .base = config, .propria = true},
    Cartella{.nome = "cache_app", .base = cache, .propria = true},
};

std::optional<std::string> eseguibile() {
    std::error_code e;
    // With an error code, read_symlink returns an empty path instead of throwing, and its parent
    // is empty too, so the test below also covers a failed read.
    auto cartella = fs::read_symlink("/proc/self/exe", e).parent_path().string();
    if (cartella.empty())
        return std::nullopt;
    return cartella;
}

} // namespace

Esito<std::string> cartella_base(std::string_view cartella, std::string_view identificativo) {
    std::optional<std::string> trovata;
    if (cartella == "eseguibile") {
        trovata = eseguibile();
    } else {
        const auto voce = std::ranges::find(cartelle, cartella, &Cartella::nome);
        if (voce == cartelle.end())
            return fallimento(fmt::format("cartella sconosciuta: {}", cartella));
        // GLib gives null for a special folder the user has not set up, which leaves trovata
        // empty.
        const char* base = voce->base ? voce->base() : g_get_user_special_dir(voce->speciale);
        // The path is only composed, not created: base /home/u/.local/share and identifier
        // "esempio" give /home/u/.local/share/esempio.
        if (base && voce->propria)
            trovata = (fs::path(base) / std::string(identificativo)).string();
        else if (base)
            trovata = base;
    }
    if (!trovata)
        return fallimento(fmt::format("la cartella {} non esiste su questo sistema", cartella));
    return in_json(boost::json::value(*trovata));
}

} // namespace orvane::shell
