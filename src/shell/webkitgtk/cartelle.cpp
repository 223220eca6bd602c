#include "shell/webkitgtk/cartelle.hpp"

#include "shell/core/facolta.hpp"

#include <boost/json/value.hpp>

#include <fmt/format.h>
#include <glib.h>

#include <filesystem>

namespace orvane::shell {

Esito<std::string> cartella_base(std::string_view cartella, std::string_view identificativo) {
    namespace fs = std::filesystem;
    const auto speciale = [](GUserDirectory d) -> const char* { return g_get_user_special_dir(d); };
    const char* trovata = nullptr;
    std::string propria;
    if (cartella == "home")
        trovata = g_get_home_dir();
    else if (cartella == "dati")
        trovata = g_get_user_data_dir();
    else if (cartella == "config")
        trovata = g_get_user_config_dir();
    else if (cartella == "cache")
        trovata = g_get_user_cache_dir();
    else if (cartella == "temp")
        trovata = g_get_tmp_dir();
    else if (cartella == "documenti")
        trovata = speciale(G_USER_DIRECTORY_DOCUMENTS);
    else if (cartella == "scaricati")
        trovata = speciale(G_USER_DIRECTORY_DOWNLOAD);
    else if (cartella == "immagini")
        trovata = speciale(G_USER_DIRECTORY_PICTURES);
    else if (cartella == "musica")
        trovata = speciale(G_USER_DIRECTORY_MUSIC);
    else if (cartella == "video")
        trovata = speciale(G_USER_DIRECTORY_VIDEOS);
    else if (cartella == "desktop")
        trovata = speciale(G_USER_DIRECTORY_DESKTOP);
    else if (cartella == "pubblica")
        trovata = speciale(G_USER_DIRECTORY_PUBLIC_SHARE);
    else if (cartella == "modelli")
        trovata = speciale(G_USER_DIRECTORY_TEMPLATES);
    else if (cartella == "eseguibile") {
        std::error_code e;
        propria = fs::read_symlink("/proc/self/exe", e).parent_path().string();
        trovata = propria.empty() ? nullptr : propria.c_str();
    } else if (cartella == "dati_app" || cartella == "config_app" || cartella == "cache_app") {
        const char* base = cartella == "dati_app"     ? g_get_user_data_dir()
                           : cartella == "config_app" ? g_get_user_config_dir()
                                                      : g_get_user_cache_dir();
        propria = (fs::path(base) / std::string(identificativo)).string();
        trovata = propria.c_str();
    } else {
        return fallimento(fmt::format("cartella sconosciuta: {}", cartella));
    }
    if (!trovata)
        return fallimento(fmt::format("la cartella {} non esiste su questo sistema", cartella));
    return in_json(boost::json::value(trovata));
}

} // namespace orvane::shell
