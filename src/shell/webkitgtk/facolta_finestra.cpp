#include "shell/webkitgtk/facolta_finestra.hpp"

#include "shell/core/facolta.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace orvane::shell {

namespace json = boost::json;

namespace {

// What every read looks at, taken once per call.
struct Vista {
    const LettoreArgomenti& parametri;
    GtkWidget* finestra;
    GtkWindow* w;
    GdkWindow* gdk;
    WebKitWebView* web;
    int scala;
    GdkWindowState stato;
    GdkDisplay* schermo;
    const Finestra& configurata;
};

using Risultato = Esito<std::string>;

Risultato risultato(json::value valore) {
    return in_json(valore);
}

Risultato vero(bool b) {
    return in_json(json::value(b));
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

Risultato posizione_vista(const Vista& v) {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(v.web), v.finestra, 0, 0, &x, &y);
    return risultato(punto(x, y, v.scala));
}

Risultato dimensione_vista(const Vista& v) {
    return risultato(misura(gtk_widget_get_allocated_width(GTK_WIDGET(v.web)),
                            gtk_widget_get_allocated_height(GTK_WIDGET(v.web)), v.scala));
}

Risultato strumenti_sviluppo(const Vista& v) {
    WebKitSettings* impostazioni = webkit_web_view_get_settings(v.web);
    webkit_settings_set_enable_developer_extras(impostazioni, TRUE);
    WebKitWebInspector* ispettore = webkit_web_view_get_inspector(v.web);
    // Open exactly when its own view exists: the user may also have closed it
    // from its own window.
    if (webkit_web_inspector_get_web_view(ispettore))
        webkit_web_inspector_close(ispettore);
    else
        webkit_web_inspector_show(ispettore);
    return risultato(nullptr);
}

Risultato fattore_scala(const Vista& v) {
    return risultato(static_cast<double>(v.scala));
}

Risultato posizione_interna(const Vista& v) {
    int x = 0, y = 0;
    if (v.gdk)
        gdk_window_get_origin(v.gdk, &x, &y);
    return risultato(punto(x, y, v.scala));
}

GdkRectangle cornice(const Vista& v) {
    GdkRectangle esterna{};
    if (v.gdk)
        gdk_window_get_frame_extents(v.gdk, &esterna);
    return esterna;
}

Risultato posizione_esterna(const Vista& v) {
    const auto c = cornice(v);
    return risultato(punto(c.x, c.y, v.scala));
}

Risultato dimensione_esterna(const Vista& v) {
    const auto c = cornice(v);
    return risultato(misura(c.width, c.height, v.scala));
}

Risultato dimensione_interna(const Vista& v) {
    int larghezza = 0, altezza = 0;
    gtk_window_get_size(v.w, &larghezza, &altezza);
    return risultato(misura(larghezza, altezza, v.scala));
}

Risultato titolo(const Vista& v) {
    const char* testo = gtk_window_get_title(v.w);
    return risultato(json::value(testo ? testo : ""));
}

Risultato tema(const Vista&) {
    gboolean scuro = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &scuro, nullptr);
    return risultato(json::value(scuro ? "scuro" : "chiaro"));
}

Risultato posizione_cursore(const Vista& v) {
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(v.schermo)), nullptr,
                            &x, &y);
    return risultato(punto(x, y, v.scala));
}

Risultato monitor_corrente(const Vista& v) {
    return risultato(
        monitor(v.gdk ? gdk_display_get_monitor_at_window(v.schermo, v.gdk) : nullptr));
}

Risultato monitor_principale(const Vista& v) {
    return risultato(monitor(gdk_display_get_primary_monitor(v.schermo)));
}

Risultato monitor_disponibili(const Vista& v) {
    json::array tutti;
    for (int i = 0; i < gdk_display_get_n_monitors(v.schermo); ++i)
        tutti.push_back(monitor(gdk_display_get_monitor(v.schermo, i)));
    return risultato(std::move(tutti));
}

Risultato monitor_in_punto(const Vista& v) {
    // Physical pixels from the page: anything an int cannot hold is refused.
    constexpr std::int64_t minimo = std::numeric_limits<int>::min(),
                           massimo = std::numeric_limits<int>::max();
    auto x = v.parametri.intero("x", minimo, massimo);
    if (!x)
        return x.fallimento();
    auto y = v.parametri.intero("y", minimo, massimo);
    if (!y)
        return y.fallimento();
    return risultato(
        monitor(gdk_display_get_monitor_at_point(v.schermo, static_cast<int>(x.valore() / v.scala),
                                                 static_cast<int>(y.valore() / v.scala))));
}

Risultato visibile(const Vista& v) {
    return vero(gtk_widget_is_visible(v.finestra));
}

Risultato con_focus(const Vista& v) {
    return vero(gtk_window_is_active(v.w));
}

Risultato abilitata(const Vista& v) {
    return vero(gtk_widget_is_sensitive(v.finestra));
}

Risultato decorata(const Vista& v) {
    return vero(gtk_window_get_decorated(v.w));
}

// GTK has no separate switch for maximizing: a resizable window can be.
Risultato ridimensionabile(const Vista& v) {
    return vero(gtk_window_get_resizable(v.w));
}

Risultato minimizzabile(const Vista& v) {
    return vero(v.configurata.minimizzabile);
}

Risultato chiudibile(const Vista& v) {
    return vero(gtk_window_get_deletable(v.w));
}

Risultato massimizzata(const Vista& v) {
    return vero(gtk_window_is_maximized(v.w));
}

Risultato minimizzata(const Vista& v) {
    return vero(v.stato & GDK_WINDOW_STATE_ICONIFIED);
}

Risultato schermo_intero(const Vista& v) {
    return vero(v.stato & GDK_WINDOW_STATE_FULLSCREEN);
}

Risultato sempre_in_primo_piano(const Vista& v) {
    return vero(v.stato & GDK_WINDOW_STATE_ABOVE);
}

Risultato alterna_massimizza(const Vista& v) {
    if (gtk_window_get_resizable(v.w)) {
        if (gtk_window_is_maximized(v.w))
            gtk_window_unmaximize(v.w);
        else
            gtk_window_maximize(v.w);
    }
    return risultato(nullptr);
}

struct Lettura {
    std::string_view nome;
    Risultato (*leggi)(const Vista&);
};

constexpr std::array letture{
    Lettura{"viste.posizione", posizione_vista},
    Lettura{"viste.dimensione", dimensione_vista},
    Lettura{"viste.strumenti_sviluppo", strumenti_sviluppo},
    Lettura{"finestre.fattore_scala", fattore_scala},
    Lettura{"finestre.posizione_interna", posizione_interna},
    Lettura{"finestre.posizione_esterna", posizione_esterna},
    Lettura{"finestre.dimensione_esterna", dimensione_esterna},
    Lettura{"finestre.dimensione_interna", dimensione_interna},
    Lettura{"finestre.titolo", titolo},
    Lettura{"finestre.tema", tema},
    Lettura{"finestre.posizione_cursore", posizione_cursore},
    Lettura{"finestre.monitor_corrente", monitor_corrente},
    Lettura{"finestre.monitor_principale", monitor_principale},
    Lettura{"finestre.monitor_disponibili", monitor_disponibili},
    Lettura{"finestre.monitor_in_punto", monitor_in_punto},
    Lettura{"finestre.visibile", visibile},
    Lettura{"finestre.con_focus", con_focus},
    Lettura{"finestre.abilitata", abilitata},
    Lettura{"finestre.decorata", decorata},
    Lettura{"finestre.ridimensionabile", ridimensionabile},
    Lettura{"finestre.massimizzabile", ridimensionabile},
    Lettura{"finestre.minimizzabile", minimizzabile},
    Lettura{"finestre.chiudibile", chiudibile},
    Lettura{"finestre.massimizzata", massimizzata},
    Lettura{"finestre.minimizzata", minimizzata},
    Lettura{"finestre.schermo_intero", schermo_intero},
    Lettura{"finestre.sempre_in_primo_piano", sempre_in_primo_piano},
    Lettura{"finestre.alterna_massimizza", alterna_massimizza},
};

} // namespace

std::optional<Esito<std::string>> facolta_finestra_gtk(std::string_view nome,
                                                       const Argomenti& argomenti,
                                                       GtkWidget* finestra, WebKitWebView* vista,
                                                       const Finestra& configurata) {
    const auto lettura = std::ranges::find(letture, nome, &Lettura::nome);
    if (lettura == letture.end())
        return std::nullopt;
    const LettoreArgomenti p(nome, argomenti);
    GdkWindow* gdk = gtk_widget_get_window(finestra);
    const Vista v{
        .parametri = p,
        .finestra = finestra,
        .w = GTK_WINDOW(finestra),
        .gdk = gdk,
        .web = vista,
        .scala = gtk_widget_get_scale_factor(finestra),
        .stato = gdk ? gdk_window_get_state(gdk) : GdkWindowState{},
        .schermo = gtk_widget_get_display(finestra),
        .configurata = configurata,
    };
    return lettura->leggi(v);
}

} // namespace orvane::shell
