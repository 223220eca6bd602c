// Runs the Windows console's interface script in a real engine, WebKitGTK,
// with no console around it: the scripts named after the page are put, in
// order, into each of its documents (frames too, as WebView2 does) before the
// page's own, and the one message the page posts to the "esito" handler is
// written to standard output.
//
//   orvane-esegui-interfaccia <page.html> <script.js>...
//
// Exits 0 once the page has told; 2 when it never does.

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr guint attesa_massima_s = 30;

std::string leggi(const char* percorso) {
    gchar* testo = nullptr;
    gsize lunghezza = 0;
    if (!g_file_get_contents(percorso, &testo, &lunghezza, nullptr)) {
        std::fprintf(stderr, "%s non si legge\n", percorso);
        std::exit(2);
    }
    std::string r(testo, lunghezza);
    g_free(testo);
    return r;
}

void esito(WebKitUserContentManager*, WebKitJavascriptResult* risultato, gpointer) {
    gchar* testo = jsc_value_to_string(webkit_javascript_result_get_js_value(risultato));
    std::printf("%s\n", testo);
    g_free(testo);
    gtk_main_quit();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: %s <pagina.html> <script.js>...\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitUserContentManager* contenuti = webkit_user_content_manager_new();
    for (int i = 2; i < argc; ++i) {
        const auto script = leggi(argv[i]);
        WebKitUserScript* s =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(contenuti, s);
        webkit_user_script_unref(s);
    }
    webkit_user_content_manager_register_script_message_handler(contenuti, "esito");
    g_signal_connect(contenuti, "script-message-received::esito", G_CALLBACK(esito), nullptr);

    GtkWidget* vista = webkit_web_view_new_with_user_content_manager(contenuti);
    GtkWidget* finestra = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(finestra), vista);
    gtk_widget_show_all(finestra);
    const auto pagina = leggi(argv[1]);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(vista), pagina.c_str(), "https://prova.invalid/");

    bool scaduto = false;
    g_timeout_add_seconds(
        attesa_massima_s,
        +[](gpointer dati) -> gboolean {
            *static_cast<bool*>(dati) = true;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        &scaduto);
    gtk_main();
    return scaduto ? 2 : 0;
}
