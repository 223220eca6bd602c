#include "shell/webkitgtk/finestra.hpp"

#include "shell/accesso.hpp"
#include "shell/core/facolta.hpp"
#include "shell/core/trascinamento.hpp"
#include "shell/webkitgtk/cartelle.hpp"
#include "shell/webkitgtk/filo.hpp"
#include "shell/webkitgtk/incorporati.hpp"
#include "shell/webkitgtk/pagine.hpp"
#include "shell/webkitgtk/tls.hpp"

#include <boost/json.hpp>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <memory>

namespace orvane::shell {

namespace json = boost::json;

namespace {

// The private script world of the shell's half of the interface, and the
// message channel that exists only there.
constexpr const char* mondo_privato = "orvane";
constexpr const char* canale = "orvane";

template <class T, auto libera>
struct Rilascio {
    void operator()(T* p) const {
        if (p)
            libera(p);
    }
};
using Testo = std::unique_ptr<gchar, Rilascio<gchar, g_free>>;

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
// an answer whose page has gone meanwhile.
struct RispostaPagina {
    WebKitScriptMessageReply* risposta;
    JSCContext* contesto;
    RispostaPagina(WebKitScriptMessageReply* r, JSCContext* c)
        : risposta(webkit_script_message_reply_ref(r)),
          contesto(static_cast<JSCContext*>(g_object_ref(c))) {}
    ~RispostaPagina() {
        webkit_script_message_reply_unref(risposta);
        g_object_unref(contesto);
    }
    RispostaPagina(const RispostaPagina&) = delete;
    RispostaPagina& operator=(const RispostaPagina&) = delete;

    void invia(const Esito<std::string>& esito) {
        if (esito) {
            JSCValue* valore = jsc_value_new_string(contesto, esito.valore().c_str());
            webkit_script_message_reply_return_value(risposta, valore);
            g_object_unref(valore);
        } else {
            webkit_script_message_reply_return_error_message(risposta, esito.errore().c_str());
        }
    }
};

gboolean su_messaggio(WebKitUserContentManager*, JSCValue* messaggio,
                      WebKitScriptMessageReply* risposta, gpointer dati) {
    auto* finestra = static_cast<FinestraGtk*>(dati);
    // The reply handle is a WebKit object: it is answered and released on
    // the main thread only, whichever thread the answer comes from and
    // whichever thread drops the last copy of the callback.
    auto attesa = std::make_shared<std::atomic<RispostaPagina*>>(
        new RispostaPagina(risposta, jsc_value_get_context(messaggio)));
    // An answer that outlives its top document is dropped unsent: the page
    // that asked is gone, and whatever replaced it did not ask.
    const auto generazione = finestra->documento().generazione;
    Rispondi rispondi = [attesa, finestra, generazione](Esito<std::string> esito) {
        RispostaPagina* pagina = attesa->exchange(nullptr);
        if (!pagina)
            return; // answered already
        sul_filo_principale([pagina, finestra, generazione, esito = std::move(esito)] {
            if (risposta_consegnabile(finestra->documento(), generazione))
                pagina->invia(esito);
            delete pagina;
        });
    };
    if (!jsc_value_is_object(messaggio)) {
        rispondi(fallimento("invalid message"));
        return TRUE;
    }
    Argomenti argomenti{.payload_byte = proprieta_vera(messaggio, "byte"),
                        .json = proprieta_testo(messaggio, "json")};
    finestra->chiamata(proprieta_testo(messaggio, "indirizzo"), proprieta_vera(messaggio, "opaca"),
                       proprieta_testo(messaggio, "nome"), std::move(argomenti),
                       std::move(rispondi));
    return TRUE;
}

std::string percorso_cartella(const char* base, std::string_view identificativo) {
    return (std::filesystem::path(base) / std::string(identificativo)).string();
}

json::object punto(double x, double y, int scala) {
    return {{"x", static_cast<std::int64_t>(x * scala)},
            {"y", static_cast<std::int64_t>(y * scala)}};
}

json::object misura(double larghezza, double altezza, int scala) {
    return {{"larghezza", static_cast<std::int64_t>(larghezza * scala)},
            {"altezza", static_cast<std::int64_t>(altezza * scala)}};
}

json::value monitor(GdkMonitor* m) {
    if (!m)
        return nullptr;
    GdkRectangle area;
    gdk_monitor_get_geometry(m, &area);
    const int scala = gdk_monitor_get_scale_factor(m);
    const char* modello = gdk_monitor_get_model(m);
    return json::object{{"nome", modello ? json::value(modello) : json::value(nullptr)},
                        {"posizione", punto(area.x, area.y, scala)},
                        {"dimensione", misura(area.width, area.height, scala)},
                        {"fattore_scala", static_cast<double>(scala)}};
}

Esito<std::string> risultato(json::value valore) {
    return in_json(valore);
}

} // namespace

// ---------------------------------------------------------------------------
// Files dragged onto the window go to the page as shell events instead of to
// the page's own drag and drop. Drags that start inside the view stay WebKit's.

struct FinestraGtk::TrascinamentoGtk {
    bool attivo = false; // files are over the view, their paths maybe still on the way
    bool rilascio = false;
    guint uscita = 0;
    Trascinamento pagina;
};

namespace {

GdkAtom tipo_uri() {
    return gdk_atom_intern_static_string("text/uri-list");
}

bool porta_file(GtkWidget* vista, GdkDragContext* contesto) {
    if (gtk_drag_get_source_widget(contesto) == vista)
        return false;
    for (GList* t = gdk_drag_context_list_targets(contesto); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == tipo_uri())
            return true;
    return false;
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

PuntoTrascinamento in_pixel(int x, int y, int scala) {
    return {std::int64_t{x} * scala, std::int64_t{y} * scala};
}

} // namespace

void FinestraGtk::collega_trascinamento() {
    trascinamento_ = std::make_unique<TrascinamentoGtk>();
    g_signal_connect(
        vista_, "drag-motion",
        G_CALLBACK(+[](GtkWidget* vista, GdkDragContext* contesto, gint x, gint y, guint tempo,
                       gpointer dati) -> gboolean {
            auto* self = static_cast<FinestraGtk*>(dati);
            auto& t = *self->trascinamento_;
            if (!porta_file(vista, contesto))
                return FALSE;
            if (t.uscita) {
                g_source_remove(t.uscita);
                t.uscita = 0;
            }
            if (!t.attivo) {
                t = TrascinamentoGtk();
                t.attivo = true;
                gtk_drag_get_data(vista, contesto, tipo_uri(), tempo);
            } else if (auto e = trascinamento_sopra(
                           t.pagina, in_pixel(x, y, gtk_widget_get_scale_factor(vista)))) {
                self->consegna(e->evento, std::move(e->payload_json));
            }
            gdk_drag_status(contesto, GDK_ACTION_COPY, tempo);
            return TRUE;
        }),
        this);
    g_signal_connect(vista_, "drag-leave",
                     G_CALLBACK(+[](GtkWidget* vista, GdkDragContext*, guint, gpointer dati) {
                         auto* self = static_cast<FinestraGtk*>(dati);
                         auto& t = *self->trascinamento_;
                         if (!t.attivo)
                             return;
                         g_signal_stop_emission_by_name(vista, "drag-leave");
                         // GTK reports a leave just before every drop: the leave is told
                         // to the page only if no drop follows it.
                         if (!t.uscita)
                             t.uscita = g_idle_add(
                                 +[](gpointer d) -> gboolean {
                                     auto* s = static_cast<FinestraGtk*>(d);
                                     auto& uscito = *s->trascinamento_;
                                     uscito.uscita = 0;
                                     uscito.attivo = false;
                                     if (auto e = trascinamento_esce(uscito.pagina))
                                         s->consegna(e->evento, std::move(e->payload_json));
                                     return G_SOURCE_REMOVE;
                                 },
                                 self);
                     }),
                     this);
    g_signal_connect(vista_, "drag-drop",
                     G_CALLBACK(+[](GtkWidget* vista, GdkDragContext* contesto, gint, gint,
                                    guint tempo, gpointer dati) -> gboolean {
                         auto* self = static_cast<FinestraGtk*>(dati);
                         auto& t = *self->trascinamento_;
                         if (!t.attivo || !porta_file(vista, contesto))
                             return FALSE;
                         if (t.uscita) {
                             g_source_remove(t.uscita);
                             t.uscita = 0;
                         }
                         t.rilascio = true;
                         gtk_drag_get_data(vista, contesto, tipo_uri(), tempo);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(
        vista_, "drag-data-received",
        G_CALLBACK(+[](GtkWidget* vista, GdkDragContext* contesto, gint x, gint y,
                       GtkSelectionData* selezione, guint, guint tempo, gpointer dati) {
            auto* self = static_cast<FinestraGtk*>(dati);
            auto& t = *self->trascinamento_;
            if (!t.attivo || gtk_selection_data_get_target(selezione) != tipo_uri())
                return;
            g_signal_stop_emission_by_name(vista, "drag-data-received");
            std::vector<std::string> percorsi;
            if (gchar** uri = gtk_selection_data_get_uris(selezione)) {
                for (gchar** u = uri; *u; ++u)
                    if (Testo file{g_filename_from_uri(*u, nullptr, nullptr)})
                        percorsi.emplace_back(file.get());
                g_strfreev(uri);
            }
            const auto punto = in_pixel(x, y, gtk_widget_get_scale_factor(vista));
            if (t.rilascio) {
                t.attivo = false;
                gtk_drag_finish(contesto, TRUE, FALSE, tempo);
                auto e = trascinamento_rilascia(t.pagina, std::move(percorsi), punto);
                self->consegna(e.evento, std::move(e.payload_json));
            } else {
                auto e = trascinamento_entra(t.pagina, std::move(percorsi), punto);
                self->consegna(e.evento, std::move(e.payload_json));
            }
        }),
        this);
}

// ---------------------------------------------------------------------------

FinestraGtk::FinestraGtk(GApplication* applicazione, const Configurazione& c, Smistatore smistatore)
    : configurazione_(c), smistatore_(std::move(smistatore)) {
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
                         nuovo_documento(self->documento_, indirizzo ? indirizzo : "");
                     }),
                     this);
    // The page's process ended (it crashed, or the system took its memory):
    // the console page loads again in a new one. What the old page asked is
    // answered to nobody, as for any document that has gone.
    g_signal_connect(
        vista_, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView* vista, WebKitWebProcessTerminationReason, gpointer questa) {
            auto* self = static_cast<FinestraGtk*>(questa);
            nuovo_documento(self->documento_, {});
            webkit_web_view_load_uri(vista,
                                     std::string(self->configurazione_.finestra.indirizzo).c_str());
        }),
        this);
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

void FinestraGtk::chiamata(std::string indirizzo, bool origine_opaca, std::string nome,
                           Argomenti argomenti, Rispondi risposta) {
    // The access rule comes first: a refused call runs nothing at all.
    const Chiamante chiamante{etichetta(), indirizzo, documento_.principale.indirizzo,
                              origine_opaca};
    if (auto rifiuto = rifiuto_accesso(chiamante, nome))
        return risposta(fallimento(std::move(*rifiuto)));
    // The shell's own facilities are only those the rule names.
    if (sotto_regola(nome))
        if (auto esito = facolta(nome, argomenti))
            return risposta(std::move(*esito));
    if (smistatore_ && smistatore_(nome, std::move(argomenti), risposta))
        return;
    risposta(fallimento(testo_non_trovato(nome)));
}

void FinestraGtk::consegna(std::string_view evento, std::string payload_json) {
    if (!evento_consegnabile(documento_, etichetta(), evento))
        return;
    const auto notizia =
        fmt::format(R"({{"evento":{},"payload":{}}})", in_json(json::value(evento)), payload_json);
    // The script runs in whatever document the frame holds when it arrives:
    // the private world delivers it only to one of the origin judged here.
    const auto script = fmt::format("window.__orvane_consegna({}, {})", notizia,
                                    in_json(json::value(documento_.principale.indirizzo)));
    webkit_web_view_evaluate_javascript(vista_, script.c_str(), -1, mondo_privato, nullptr, nullptr,
                                        nullptr, nullptr);
}

std::optional<Esito<std::string>> FinestraGtk::facolta(std::string_view nome,
                                                       const Argomenti& argomenti) {
    const auto versione = fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(),
                                      webkit_get_minor_version(), webkit_get_micro_version());
    const Piattaforma piattaforma{versione, cartella_di_lavoro()};
    if (auto esito = facolta_comune(nome, argomenti, configurazione_, piattaforma))
        return esito;
    const Consegna consegna_qui = [this](std::string_view evento, std::string payload) {
        consegna(evento, std::move(payload));
    };
    if (auto esito = facolta_eventi(nome, argomenti, documento_, etichetta(), consegna_qui))
        return esito;
    LettoreArgomenti p(nome, argomenti);
    if (nome == "percorsi.cartella_base") {
        auto cartella = p.stringa("cartella");
        if (!cartella)
            return Esito<std::string>(cartella.fallimento());
        return cartella_base(cartella.valore(), configurazione_.identificativo);
    }
    return facolta_finestra(nome, argomenti);
}

std::optional<Esito<std::string>> FinestraGtk::facolta_finestra(std::string_view nome,
                                                                const Argomenti& argomenti) {
    const bool di_finestra = nome.starts_with("finestre.") || nome.starts_with("viste.");
    if (!di_finestra)
        return std::nullopt;
    if (auto comune = facolta_finestra_comune(nome, argomenti, etichetta()))
        return comune;
    LettoreArgomenti p(nome, argomenti);

    GtkWindow* w = GTK_WINDOW(finestra_);
    GdkWindow* gdk = gtk_widget_get_window(finestra_);
    const int scala = gtk_widget_get_scale_factor(finestra_);
    const GdkWindowState stato = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    GdkDisplay* schermo = gtk_widget_get_display(finestra_);

    if (nome == "viste.posizione") {
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(vista_), finestra_, 0, 0, &x, &y);
        return risultato(punto(x, y, scala));
    }
    if (nome == "viste.dimensione")
        return risultato(misura(gtk_widget_get_allocated_width(GTK_WIDGET(vista_)),
                                gtk_widget_get_allocated_height(GTK_WIDGET(vista_)), scala));
    if (nome == "viste.strumenti_sviluppo") {
        WebKitSettings* impostazioni = webkit_web_view_get_settings(vista_);
        webkit_settings_set_enable_developer_extras(impostazioni, TRUE);
        WebKitWebInspector* ispettore = webkit_web_view_get_inspector(vista_);
        // Open exactly when its own view exists: the user may also have
        // closed it from its own window.
        if (webkit_web_inspector_get_web_view(ispettore))
            webkit_web_inspector_close(ispettore);
        else
            webkit_web_inspector_show(ispettore);
        return risultato(nullptr);
    }
    if (nome == "finestre.fattore_scala")
        return risultato(static_cast<double>(scala));
    if (nome == "finestre.posizione_interna") {
        int x = 0, y = 0;
        if (gdk)
            gdk_window_get_origin(gdk, &x, &y);
        return risultato(punto(x, y, scala));
    }
    if (nome == "finestre.posizione_esterna" || nome == "finestre.dimensione_esterna") {
        GdkRectangle cornice{};
        if (gdk)
            gdk_window_get_frame_extents(gdk, &cornice);
        if (nome == "finestre.posizione_esterna")
            return risultato(punto(cornice.x, cornice.y, scala));
        return risultato(misura(cornice.width, cornice.height, scala));
    }
    if (nome == "finestre.dimensione_interna") {
        int larghezza = 0, altezza = 0;
        gtk_window_get_size(w, &larghezza, &altezza);
        return risultato(misura(larghezza, altezza, scala));
    }
    if (nome == "finestre.titolo")
        return risultato(json::value(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
    if (nome == "finestre.tema") {
        gboolean scuro = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &scuro,
                     nullptr);
        return risultato(json::value(scuro ? "scuro" : "chiaro"));
    }
    if (nome == "finestre.posizione_cursore") {
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(schermo)),
                                nullptr, &x, &y);
        return risultato(punto(x, y, scala));
    }
    if (nome == "finestre.monitor_corrente")
        return risultato(monitor(gdk ? gdk_display_get_monitor_at_window(schermo, gdk) : nullptr));
    if (nome == "finestre.monitor_principale")
        return risultato(monitor(gdk_display_get_primary_monitor(schermo)));
    if (nome == "finestre.monitor_disponibili") {
        json::array tutti;
        for (int i = 0; i < gdk_display_get_n_monitors(schermo); ++i)
            tutti.push_back(monitor(gdk_display_get_monitor(schermo, i)));
        return risultato(std::move(tutti));
    }
    if (nome == "finestre.monitor_in_punto") {
        // Physical pixels from the page: anything an int cannot hold is refused.
        constexpr std::int64_t minimo = std::numeric_limits<int>::min(),
                               massimo = std::numeric_limits<int>::max();
        auto x = p.intero("x", minimo, massimo);
        if (!x)
            return Esito<std::string>(x.fallimento());
        auto y = p.intero("y", minimo, massimo);
        if (!y)
            return Esito<std::string>(y.fallimento());
        return risultato(monitor(gdk_display_get_monitor_at_point(
            schermo, static_cast<int>(x.valore() / scala), static_cast<int>(y.valore() / scala))));
    }
    const auto vero = [](bool b) { return Esito<std::string>(in_json(json::value(b))); };
    if (nome == "finestre.visibile")
        return vero(gtk_widget_is_visible(finestra_));
    if (nome == "finestre.con_focus")
        return vero(gtk_window_is_active(w));
    if (nome == "finestre.abilitata")
        return vero(gtk_widget_is_sensitive(finestra_));
    if (nome == "finestre.decorata")
        return vero(gtk_window_get_decorated(w));
    // GTK has no separate switch for maximizing: a resizable window can be.
    if (nome == "finestre.ridimensionabile" || nome == "finestre.massimizzabile")
        return vero(gtk_window_get_resizable(w));
    if (nome == "finestre.minimizzabile")
        return vero(configurazione_.finestra.minimizzabile);
    if (nome == "finestre.chiudibile")
        return vero(gtk_window_get_deletable(w));
    if (nome == "finestre.massimizzata")
        return vero(gtk_window_is_maximized(w));
    if (nome == "finestre.minimizzata")
        return vero(stato & GDK_WINDOW_STATE_ICONIFIED);
    if (nome == "finestre.schermo_intero")
        return vero(stato & GDK_WINDOW_STATE_FULLSCREEN);
    if (nome == "finestre.sempre_in_primo_piano")
        return vero(stato & GDK_WINDOW_STATE_ABOVE);
    if (nome == "finestre.nome_attivita" || nome == "finestre.nome_scena")
        return Esito<std::string>(
            fallimento(fmt::format("{} esiste solo sui sistemi mobili", nome)));
    if (nome == "finestre.alterna_massimizza") {
        if (gtk_window_get_resizable(w)) {
            if (gtk_window_is_maximized(w))
                gtk_window_unmaximize(w);
            else
                gtk_window_maximize(w);
        }
        return risultato(nullptr);
    }
    return std::nullopt;
}

} // namespace orvane::shell
