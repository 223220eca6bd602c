/*
 * Answers one request about the main window or its web view by asking GTK, GDK or WebKit at that
 * moment, and returns the result as JSON text. Most requests are reads; two act instead, toggling
 * the web inspector and the maximized state, and answer null. The values the cases share are
 * gathered before the switch, and small helpers turn GTK's logical pixels into the physical ones
 * the page expects. No state is kept between calls, and as everything here touches GTK, it must
 * run on the main thread.
 */
#include "shell/webkitgtk/facolta_finestra.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <vector>

// A read the enumeration gains and this switch lacks must not build.
#pragma GCC diagnostic error "-Wswitch"

namespace orvane::shell {

namespace json = boost::json;

namespace {

// GTK counts in logical pixels, `scala` physical ones each.
Punto punto(double x, double y, int scala) {
    // At scala 2, the logical point (100, 50) becomes (200, 100).
    return {static_cast<std::int64_t>(x * scala), static_cast<std::int64_t>(y * scala)};
}

Misura misura(double larghezza, double altezza, int scala) {
    return {static_cast<std::int64_t>(larghezza * scala),
            static_cast<std::int64_t>(altezza * scala)};
}

// Null gives an empty optional, so callers can pass GDK's answer straight in. The area is
// multiplied by the monitor's own scale, which may differ from the window's.
std::optional<Monitor> monitor(GdkMonitor* m) {
    if (!m)
        return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_geometry(m, &area);
    const int scala = gdk_monitor_get_scale_factor(m);
    const char* modello = gdk_monitor_get_model(m);
    return Monitor{.nome = modello ? std::optional<std::string>(modello) : std::nullopt,
                   .posizione = punto(area.x, area.y, scala),
                   .dimensione = misura(area.width, area.height, scala),
                   .fattore_scala = static_cast<double>(scala)};
}

std::string vero(bool b) {
    return in_json(json::value(b));
}

// The window with the window manager's title bar and borders, in screen coordinates; all zeros
// when there is no GDK window.
GdkRectangle cornice(GdkWindow* gdk) {
    GdkRectangle esterna{};
    if (gdk)
        gdk_window_get_frame_extents(gdk, &esterna);
    return esterna;
}

void alterna_strumenti(WebKitWebView* vista) {
    WebKitSettings* impostazioni = webkit_web_view_get_settings(vista);
    // The inspector is available only with this setting on; it stays on after the inspector is
    // closed.
    webkit_settings_set_enable_developer_extras(impostazioni, TRUE);
    WebKitWebInspector* ispettore = webkit_web_view_get_inspector(vista);
    // Open exactly when its own view exists: the user may also have closed it
    // from its own window.
    if (webkit_web_inspector_get_web_view(ispettore))
        webkit_web_inspector_close(ispettore);
    else
        webkit_web_inspector_show(ispettore);
}

} // namespace

Esito<std::string> facolta_finestra_gtk(LetturaFinestra lettura, const LettoreArgomenti& argomenti,
                                        GtkWidget* finestra, WebKitWebView* vista,
                                        const Finestra& configurata) {
    GtkWindow* w = GTK_WINDOW(finestra);
    // Null until the widget is realized. Reads that depend on it then answer zeros, false or no
    // monitor instead of failing.
    GdkWindow* gdk = gtk_widget_get_window(finestra);
    GdkDisplay* schermo = gtk_widget_get_display(finestra);
    const int scala = gtk_widget_get_scale_factor(finestra);
    const GdkWindowState stato = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    int x = 0, y = 0, larghezza = 0, altezza = 0;
    using L = LetturaFinestra;
    switch (lettura) {
    case L::posizione_vista:
        // Maps the view's top left corner into the window's coordinates, so the result is relative
        // to the window and not to the screen.
        gtk_widget_translate_coordinates(GTK_WIDGET(vista), finestra, 0, 0, &x, &y);
        return in_json(punto(x, y, scala));
    case L::dimensione_vista:
        return in_json(misura(gtk_widget_get_allocated_width(GTK_WIDGET(vista)),
                              gtk_widget_get_allocated_height(GTK_WIDGET(vista)), scala));
    case L::strumenti_sviluppo:
        alterna_strumenti(vista);
        return in_json(nullptr);
    case L::fattore_scala:
        return in_json(json::value(static_cast<double>(scala)));
    case L::posizione_interna:
        if (gdk)
            gdk_window_get_origin(gdk, &x, &y);
        return in_json(punto(x, y, scala));
    case L::posizione_esterna: {
        const auto c = cornice(gdk);
        return in_json(punto(c.x, c.y, scala));
    }
    case L::dimensione_interna:
        // Leaves out the window manager's decorations, which dimensione_esterna counts.
        gtk_window_get_size(w, &larghezza, &altezza);
        return in_json(misura(larghezza, altezza, scala));
    case L::dimensione_esterna: {
        const auto c = cornice(gdk);
        return in_json(misura(c.width, c.height, scala));
    }
    case L::titolo: {
        const char* testo = gtk_window_get_title(w);
        return in_json(json::value(testo ? testo : ""));
    }
    case L::tema: {
        gboolean scuro = FALSE;
        // The same setting FinestraGtk's constructor writes from tema_scuro, so this tells the
        // application's preference. The closing nullptr ends the variable argument list.
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &scuro,
                     nullptr);
        return in_json(json::value(scuro ? "scuro" : "chiaro"));
    }
    case L::posizione_cursore:
        gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(schermo)),
                                nullptr, &x, &y);
        return in_json(punto(x, y, scala));
    case L::monitor_corrente:
        return monitor_in_json(
            monitor(gdk ? gdk_display_get_monitor_at_window(schermo, gdk) : nullptr));
    case L::monitor_principale:
        // GDK may know no primary monitor; the null then becomes an empty optional.
        return monitor_in_json(monitor(gdk_display_get_primary_monitor(schermo)));
    case L::monitor_disponibili: {
        std::vector<std::optional<Monitor>> tutti;
        for (int i = 0; i < gdk_display_get_n_monitors(schermo); ++i)
            tutti.push_back(monitor(gdk_display_get_monitor(schermo, i)));
        return monitor_in_json(tutti);
    }
    case L::monitor_in_punto: {
        // The page gives physical pixels and GDK wants logical ones, so the point is divided by
        // the scale: at scala 2, x 2560 becomes 1280. An argument that cannot be read returns its
        // own failure.
        auto chiesto = punto_chiesto(argomenti);
        if (!chiesto)
            return chiesto.fallimento();
        return monitor_in_json(monitor(gdk_display_get_monitor_at_point(
            schermo, static_cast<int>(chiesto->x / scala), static_cast<int>(chiesto->y / scala))));
    }
    case L::visibile:
        return vero(gtk_widget_is_visible(finestra));
    case L::con_focus:
        return vero(gtk_window_is_active(w));
    case L::abilitata:
        return vero(gtk_widget_is_sensitive(finestra));
    case L::decorata:
        return vero(gtk_window_get_decorated(w));
    // GTK has no separate switch for maximizing: a resizable window can be.
    case L::ridimensionabile:
    case L::massimizzabile:
        return vero(gtk_window_get_resizable(w));
    case L::minimizzabile:
        // Comes from the configuration, unlike the other answers: GTK 3 has no such property to
        // ask the window for.
        return vero(configurata.minimizzabile);
    case L::chiudibile:
        return vero(gtk_window_get_deletable(w));
    case L::massimizzata:
        return vero(gtk_window_is_maximized(w));
    case L::minimizzata:
        // stato is a set of flags, several of which may be on at once, so each is tested by its
        // own bit.
        return vero(stato & GDK_WINDOW_STATE_ICONIFIED);
    case L::schermo_intero:
        return vero(stato & GDK_WINDOW_STATE_FULLSCREEN);
    case L::sempre_in_primo_piano:
        return vero(stato & GDK_WINDOW_STATE_ABOVE);
    case L::alterna_massimizza:
        // A window that cannot be resized is left as it is, in line with the answer to
        // massimizzabile, and the page still gets a success.
        if (gtk_window_get_resizable(w)) {
            if (gtk_window_is_maximized(w))
                gtk_window_unmaximize(w);
            else
                gtk_window_maximize(w);
        }
        return in_json(nullptr);
    }
    // Each case returns, and there is no default label because one would silence the -Wswitch
    // check that catches a forgotten read.
    return fallimento("lettura della finestra sconosciuta"); // no value of the enumeration
}

} // namespace orvane::shell
