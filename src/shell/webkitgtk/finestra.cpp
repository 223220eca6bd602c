#include "shell/webkitgtk/finestra.hpp"

#include "shell/core/accesso.hpp"
#include "shell/core/facolta.hpp"
#include "shell/core/finestre_nuove.hpp"
#include "shell/webkitgtk/cartelle.hpp"
#include "shell/webkitgtk/facolta_finestra.hpp"
#include "shell/webkitgtk/filo.hpp"
#include "shell/webkitgtk/incorporati.hpp"
#include "shell/webkitgtk/pagine.hpp"
#include "shell/webkitgtk/testo_glib.hpp"
#include "shell/webkitgtk/tls.hpp"

#include <boost/json/value.hpp>

#include <fmt/format.h>

#include <filesystem>
#include <memory>

namespace orvane::shell {

namespace json = boost::json;

namespace {

// The private script world of the shell's half of the interface, and the
// message channel that exists only there.
constexpr const char* mondo_privato = "orvane";
constexpr const char* canale = "orvane";

std::string proprieta_testo(JSCValue* oggetto, const char* nome) {
    JSCValue* valore = jsc_value_object_get_property(oggetto, nome);
    std::string risultato;
    if (valore && jsc_value_is_string(valore)) {
        Testo testo(jsc_value_to_string(valore));
        risultato = testo.get();
    }
    if (valore)
        g_object_unref(valore);
    return risultato;
}

bool proprieta_vera(JSCValue* oggetto, const char* nome) {
    JSCValue* valore = jsc_value_object_get_property(oggetto, nome);
    const bool vera = valore && jsc_value_is_boolean(valore) && jsc_value_to_boolean(valore);
    if (valore)
        g_object_unref(valore);
    return vera;
}

// The page's reply handle, kept alive until the answer arrives; WebKit drops
// an answer whose page has gone meanwhile. The answer is the shell's answer
// text, which the private world reads.
class RispostaPagina final : public Recapito {
public:
    RispostaPagina(WebKitScriptMessageReply* r, JSCContext* c)
        : risposta_(webkit_script_message_reply_ref(r)),
          contesto_(static_cast<JSCContext*>(g_object_ref(c))) {}
    ~RispostaPagina() override {
        webkit_script_message_reply_unref(risposta_);
        g_object_unref(contesto_);
    }
    RispostaPagina(const RispostaPagina&) = delete;
    RispostaPagina& operator=(const RispostaPagina&) = delete;

    void invia(std::string_view testo) override {
        // A script string holds text only, and the engine turns bytes that
        // are no UTF-8 (a Linux file name's) into an empty answer, which
        // leaves the page's call waiting for good: they become U+FFFD, as
        // Windows' conversion makes them.
        const Testo valido(g_utf8_make_valid(testo.data(), static_cast<gssize>(testo.size())));
        JSCValue* valore = jsc_value_new_string(contesto_, valido.get());
        webkit_script_message_reply_return_value(risposta_, valore);
        g_object_unref(valore);
    }

private:
    WebKitScriptMessageReply* risposta_;
    JSCContext* contesto_;
};

gboolean su_messaggio(WebKitUserContentManager*, JSCValue* messaggio,
                      WebKitScriptMessageReply* risposta, gpointer dati) {
    auto* finestra = static_cast<FinestraGtk*>(dati);
    // The private world names the calling frame and its origin; the call
    // itself is the text the page's side would write on any engine. The
    // reply handle is a WebKit object: the router answers and lets it go on
    // the main thread only.
    const bool oggetto = jsc_value_is_object(messaggio);
    const std::string testo = oggetto ? proprieta_testo(messaggio, "testo") : "";
    const std::string indirizzo = oggetto ? proprieta_testo(messaggio, "indirizzo") : "";
    finestra->instradamento().ricevi(
        {.testo = testo,
         .indirizzo = indirizzo,
         .origine_opaca = oggetto && proprieta_vera(messaggio, "opaca"),
         .recapito = std::make_unique<RispostaPagina>(risposta, jsc_value_get_context(messaggio)),
         .file_rilasciati = nullptr});
    return TRUE;
}

std::string percorso_cartella(const char* base, std::string_view identificativo) {
    return (std::filesystem::path(base) / std::string(identificativo)).string();
}

// The page gets no window of its own (window.open, a link or a form aimed at
// another target): the view stays on its page, and an address the user asked
// for opens in the user's browser, started without waiting for it.
GtkWidget* su_nuova_finestra(WebKitWebView* vista, WebKitNavigationAction* azione, gpointer) {
    WebKitURIRequest* richiesta = webkit_navigation_action_get_request(azione);
    const char* uri = richiesta ? webkit_uri_request_get_uri(richiesta) : nullptr;
    if (!uri || !apri_nel_browser(uri, webkit_navigation_action_is_user_gesture(azione)))
        return nullptr;
    GdkAppLaunchContext* contesto =
        gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(vista)));
    g_app_info_launch_default_for_uri_async(
        uri, G_APP_LAUNCH_CONTEXT(contesto), nullptr,
        +[](GObject*, GAsyncResult* esito, gpointer) {
            GError* errore = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(esito, &errore)) {
                fmt::print(stderr, "il browser predefinito non si apre: {}\n", errore->message);
                g_error_free(errore);
            }
        },
        nullptr);
    g_object_unref(contesto);
    return nullptr;
}

// A broken image only costs the window its icon; the console still opens.
void imposta_icona(GtkWindow* finestra) {
    GdkPixbufLoader* lettore = gdk_pixbuf_loader_new();
    const auto* byte = reinterpret_cast<const guchar*>(icona_finestra.data());
    const bool scritta = gdk_pixbuf_loader_write(lettore, byte, icona_finestra.size(), nullptr);
    const bool chiusa = gdk_pixbuf_loader_close(lettore, nullptr);
    if (scritta && chiusa)
        if (GdkPixbuf* icona = gdk_pixbuf_loader_get_pixbuf(lettore))
            gtk_window_set_icon(finestra, icona);
    g_object_unref(lettore);
}

} // namespace

FinestraGtk::FinestraGtk(GApplication* applicazione, const Configurazione& c, Smistatore smistatore)
    : configurazione_(c), instradamento_(c, std::move(smistatore), *this) {
    const auto& f = c.finestra;

    // Persistent profile: the console's cookies and storage survive restarts,
    // in the user's data and cache folders under the application identifier.
    const auto dati = percorso_cartella(g_get_user_data_dir(), c.identificativo);
    const auto cache = percorso_cartella(g_get_user_cache_dir(), c.identificativo);
    WebKitWebsiteDataManager* archivio = webkit_website_data_manager_new(
        "base-data-directory", dati.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* contesto = webkit_web_context_new_with_website_data_manager(archivio);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(archivio),
        (std::filesystem::path(dati) / "cookies.sqlite").c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_object_unref(archivio);
    registra_pagine_locali(contesto);

    WebKitUserContentManager* contenuti = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(contenuti, canale,
                                                                           mondo_privato);
    g_signal_connect(contenuti, "script-message-with-reply-received::orvane",
                     G_CALLBACK(su_messaggio), this);
    const std::string privato(script_mondo_privato);
    WebKitUserScript* script_privato = webkit_user_script_new_for_world(
        privato.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, mondo_privato, nullptr, nullptr);
    webkit_user_content_manager_add_script(contenuti, script_privato);
    webkit_user_script_unref(script_privato);
    const std::string interfaccia(script_interfaccia);
    WebKitUserScript* script_pagina =
        webkit_user_script_new(interfaccia.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contenuti, script_pagina);
    webkit_user_script_unref(script_pagina);

    // Engine defaults stand for the user agent, the proxy (the system's) and
    // the zoom keys (WebKitGTK binds none). Media may start without a gesture.
    WebKitSettings* impostazioni = webkit_settings_new();
    webkit_settings_set_enable_javascript(impostazioni, f.script_attivi);
    webkit_settings_set_media_playback_requires_user_gesture(impostazioni, FALSE);
    WebKitWebsitePolicies* politiche =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

    vista_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contesto,
                                          "user-content-manager", contenuti, "settings",
                                          impostazioni, "website-policies", politiche, nullptr));
    g_object_unref(contesto);
    g_object_unref(contenuti);
    g_object_unref(impostazioni);
    g_object_unref(politiche);

    const GdkRGBA sfondo{f.sfondo.rosso / 255.0, f.sfondo.verde / 255.0, f.sfondo.blu / 255.0,
                         f.sfondo.alfa / 255.0};
    webkit_web_view_set_background_color(vista_, &sfondo);
    g_signal_connect(vista_, "load-failed-with-tls-errors", G_CALLBACK(fida_radici_extra), nullptr);
    g_signal_connect(vista_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* vista, WebKitLoadEvent evento, gpointer questa) {
                         if (evento != WEBKIT_LOAD_COMMITTED)
                             return;
                         // A new top document: judged by its own address, and
                         // with no listeners of its own yet.
                         auto* self = static_cast<FinestraGtk*>(questa);
                         const char* indirizzo = webkit_web_view_get_uri(vista);
                         self->instradamento_.documento_caricato(std::nullopt,
                                                                 indirizzo ? indirizzo : "");
                     }),
                     this);
    // The page's process ended (it crashed, or the system took its memory):
    // the console page loads again in a new one. What the old page asked is
    // answered to nobody, as for any document that has gone.
    g_signal_connect(
        vista_, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView* vista, WebKitWebProcessTerminationReason, gpointer questa) {
            auto* self = static_cast<FinestraGtk*>(questa);
            self->instradamento_.processo_perso();
            webkit_web_view_load_uri(vista,
                                     std::string(self->configurazione_.finestra.indirizzo).c_str());
        }),
        this);
    g_signal_connect(vista_, "create", G_CALLBACK(su_nuova_finestra), nullptr);
    collega_trascinamento();

    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", f.tema_scuro,
                 nullptr);
    finestra_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(finestra_);
    GtkWindow* w = GTK_WINDOW(finestra_);
    gtk_window_set_title(w, std::string(f.titolo).c_str());
    imposta_icona(w);
    gtk_window_set_default_size(w, static_cast<int>(f.larghezza), static_cast<int>(f.altezza));
    gtk_widget_set_size_request(GTK_WIDGET(vista_), static_cast<int>(f.larghezza_minima),
                                static_cast<int>(f.altezza_minima));
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(w, f.ridimensionabile);
    gtk_window_set_deletable(w, f.chiudibile);
    gtk_window_set_decorated(w, f.decorata);
    gtk_window_set_accept_focus(w, TRUE);
    gtk_window_set_focus_on_map(w, f.con_focus);

    GtkCssProvider* stile = gtk_css_provider_new();
    const auto css =
        fmt::format("window {{ background-color: rgba({},{},{},{}); }}", f.sfondo.rosso,
                    f.sfondo.verde, f.sfondo.blu, f.sfondo.alfa / 255.0);
    gtk_css_provider_load_from_data(stile, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(finestra_),
                                   GTK_STYLE_PROVIDER(stile),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(stile);

    gtk_container_add(GTK_CONTAINER(finestra_), GTK_WIDGET(vista_));
    // Closing the window ends the program: the application lives only while
    // this window does.
    g_application_hold(applicazione);
    g_signal_connect_swapped(finestra_, "destroy", G_CALLBACK(g_application_release), applicazione);
    gtk_widget_show(GTK_WIDGET(vista_));
    if (f.visibile)
        gtk_widget_show(finestra_);
    webkit_web_view_load_uri(vista_, std::string(f.indirizzo).c_str());
}

FinestraGtk::~FinestraGtk() {
    if (trascinamento_ && trascinamento_->uscita)
        g_source_remove(trascinamento_->uscita);
    g_signal_handlers_disconnect_by_data(vista_, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(vista_), this);
    gtk_widget_destroy(finestra_);
    g_object_unref(finestra_);
}

EsitoVuoto FinestraGtk::mostra() {
    gtk_widget_show(finestra_);
    return riuscito();
}

EsitoVuoto FinestraGtk::deminimizza() {
    gtk_window_deiconify(GTK_WINDOW(finestra_));
    return riuscito();
}

EsitoVuoto FinestraGtk::dai_focus() {
    gtk_window_present(GTK_WINDOW(finestra_));
    gtk_widget_grab_focus(GTK_WIDGET(vista_));
    return riuscito();
}

EsitoVuoto FinestraGtk::ricarica() {
    webkit_web_view_reload(vista_);
    return riuscito();
}

EsitoVuoto FinestraGtk::valuta(std::string_view script) {
    webkit_web_view_evaluate_javascript(vista_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return riuscito();
}

std::string FinestraGtk::versione_shell() {
    return fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                       webkit_get_micro_version());
}

Esito<std::string> FinestraGtk::cartella_base(std::string_view cartella) {
    return shell::cartella_base(cartella, configurazione_.identificativo);
}

Esito<std::string> FinestraGtk::facolta_finestra(LetturaFinestra lettura,
                                                 const LettoreArgomenti& argomenti) {
    return facolta_finestra_gtk(lettura, argomenti, finestra_, vista_, configurazione_.finestra);
}

void FinestraGtk::in_coda_ui(std::function<void()> lavoro) {
    sul_filo_principale(std::move(lavoro));
}

void FinestraGtk::invia(std::string_view testo, std::string_view indirizzo) {
    // The script runs in whatever document the frame holds when it arrives:
    // the private world delivers it only to one of the origin judged here.
    // The text travels as a string for the private world to parse: read as
    // script, a "__proto__" key in a payload would set a prototype instead.
    const auto script = fmt::format("window.__orvane_consegna({}, {})", in_json(json::value(testo)),
                                    in_json(json::value(indirizzo)));
    webkit_web_view_evaluate_javascript(vista_, script.c_str(), -1, mondo_privato, nullptr, nullptr,
                                        nullptr, nullptr);
}

} // namespace orvane::shell
