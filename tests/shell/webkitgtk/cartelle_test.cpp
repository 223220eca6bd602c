// The user's standard folders by the page's names for them, as GLib knows
// them; the application's own carry its identifier.

#include "shell/webkitgtk/cartelle.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <string>

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;

// The expected paths are asked of GLib at run time, so the table fits whatever user and system the
// test runs under.
TEST(CartelleDellUtente, OgniNomeDaLaSuaCartella) {
    const std::string identificativo = "example.orvane.console";
    // With base `/home/u/.cache` this gives `/home/u/.cache/example.orvane.console`.
    const auto propria = [&](const char* base) {
        return (fs::path(base) / identificativo).string();
    };
    // GLib returns null for a folder that is not configured, and a std::string can't be built from
    // null; the empty string stands for that case.
    const auto speciale = [](GUserDirectory d) {
        const char* c = g_get_user_special_dir(d);
        return c ? std::string(c) : std::string();
    };
    struct Caso {
        std::string_view nome;
        std::string attesa; // empty: the system has no such folder
    };
    const Caso casi[] = {
        {"home", g_get_home_dir()},
        {"dati", g_get_user_data_dir()},
        {"config", g_get_user_config_dir()},
        {"cache", g_get_user_cache_dir()},
        {"temp", g_get_tmp_dir()},
        {"documenti", speciale(G_USER_DIRECTORY_DOCUMENTS)},
        {"scaricati", speciale(G_USER_DIRECTORY_DOWNLOAD)},
        {"immagini", speciale(G_USER_DIRECTORY_PICTURES)},
        {"musica", speciale(G_USER_DIRECTORY_MUSIC)},
        {"video", speciale(G_USER_DIRECTORY_VIDEOS)},
        {"desktop", speciale(G_USER_DIRECTORY_DESKTOP)},
        {"pubblica", speciale(G_USER_DIRECTORY_PUBLIC_SHARE)},
        {"modelli", speciale(G_USER_DIRECTORY_TEMPLATES)},
        {"eseguibile", fs::read_symlink("/proc/self/exe").parent_path().string()},
        {"dati_app", propria(g_get_user_data_dir())},
        {"config_app", propria(g_get_user_config_dir())},
        {"cache_app", propria(g_get_user_cache_dir())},
    };
    for (const auto& caso : casi) {
        const auto trovata = cartella_base(caso.nome, identificativo);
        // A minimal system may lack, say, a music folder: the lookup must then fail with a message
        // naming it, not return an empty path.
        if (caso.attesa.empty()) {
            ASSERT_FALSE(trovata) << caso.nome;
            EXPECT_EQ(trovata.errore(),
                      "la cartella " + std::string(caso.nome) + " non esiste su questo sistema");
            continue;
        }
        ASSERT_TRUE(trovata) << caso.nome << ": " << trovata.errore();
        // The answer is JSON text, so it is parsed first: quotes and escapes are undone before the
        // paths are compared.
        EXPECT_EQ(boost::json::parse(trovata.valore()).as_string(), caso.attesa) << caso.nome;
    }

    // Names are case-sensitive: `home` is in the table, `Home` is refused, with a different
    // message from that of a known folder the system lacks.
    const auto ignota = cartella_base("Home", identificativo);
    ASSERT_FALSE(ignota);
    EXPECT_EQ(ignota.errore(), "cartella sconosciuta: Home");
}

} // namespace
} // namespace orvane::shell
