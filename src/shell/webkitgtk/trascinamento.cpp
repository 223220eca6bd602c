// Files dragged onto the window go to the page as shell events instead of to
// the page's own drag and drop. Drags that start inside the view stay WebKit's.

#include "shell/core/trascinamento.hpp"
#include "shell/webkitgtk/finestra.hpp"
#include "shell/webkitgtk/testo_glib.hpp"

#include <memory>
#include <string>
#include <vector>

namespace orvane::shell {

namespace {

GdkAtom tipo_uri() {
    return gdk_atom_intern_static_string("text/uri-list");
}

// A drag begun in the view is refused even if it offers a URI list; one from another program has
// no source widget here, so only its targets decide.
bool porta_file(GtkWidget* vista, GdkDragContext* contesto) {
    if (gtk_drag_get_source_widget(contesto) == vista)
        return false;
    for (GList* t = gdk_drag_context_list_targets(contesto); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == tipo_uri())
            return true;
    return false;
}

// GTK gives logical coordinates: at scale 2 the point (100, 40) becomes (200, 80). Widening to 64
// bits before the product keeps it from overflowing an int.
PuntoTrascinamento in_pixel(int x, int y, int scala) {
    return {std::int64_t{x} * scala, std::int64_t{y} * scala};
}

} // namespace

// The four handlers share one state. The first motion asks for the paths, whose arrival is told as
// entra; later motions are told as sopra; a drop asks for the paths again, and their arrival is
// told as rilascia. vista_ must exist by now, and the state is made before any handler can run.
void FinestraGtk::collega_trascinamento() {
    trascinamento_ = std::make_unique<TrascinamentoGtk>();
    g_signal_connect(vista_, "drag-motion",
                     G_CALLBACK(+[](GtkWidget* vista, GdkDragContext* contesto, gint x, gint y,
                                    guint tempo, gpointer dati) -> gboolean {
                         auto* self = static_cast<FinestraGtk*>(dati);
                         auto& t = *self->trascinamento_;
                         if (!porta_file(vista, contesto))
                             return FALSE;
                         // A motion after a leave means the files are still over the view: the
                         // pending esce is cancelled and attivo stays true, so the page gets no
                         // second entra.
                         if (t.uscita) {
                             g_source_remove(t.uscita);
                             t.uscita = 0;
                         }
                         if (!t.attivo) {
                             // The reset clears the rilascio left by an earlier drop, which would
                             // turn this entry into a rilascia. attivo is set before the request
                             // because data arriving while it is false is ignored.
                             t = TrascinamentoGtk();
                             t.attivo = true;
                             gtk_drag_get_data(vista, contesto, tipo_uri(), tempo);
                         } else {
                             const auto punto = in_pixel(x, y, gtk_widget_get_scale_factor(vista));
                             // No paths here: they travel with entra and rilascia.
                             self->instradamento().trascina(FaseTrascinamento::sopra, {}, punto);
                         }
                         gdk_drag_status(contesto, GDK_ACTION_COPY, tempo);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(vista_, "drag-leave",
                     G_CALLBACK(+[](GtkWidget* vista, GdkDragContext*, guint, gpointer dati) {
                         auto* self = static_cast<FinestraGtk*>(dati);
                         auto& t = *self->trascinamento_;
                         // Drags not taken over by the motion handler never set attivo, so their
                         // leave goes on to WebKit.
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
                                     // The source ends with this call; a number kept here would
                                     // make a later motion or drop remove a source that is gone.
                                     uscito.uscita = 0;
                                     uscito.attivo = false;
                                     s->instradamento().trascina(FaseTrascinamento::esce, {}, {});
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
                         // The leave that came just before this drop has queued an esce. Left
                         // alone, it could run before the data arrives and clear attivo, and the
                         // dropped files would be ignored.
                         if (t.uscita) {
                             g_source_remove(t.uscita);
                             t.uscita = 0;
                         }
                         // Set before the request, so that the answer is taken for the drop and
                         // not for an entry.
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
            // Other data, such as that of a drag inside the page, is left to WebKit's own handler.
            if (!t.attivo || gtk_selection_data_get_target(selezione) != tipo_uri())
                return;
            g_signal_stop_emission_by_name(vista, "drag-data-received");
            std::vector<std::string> percorsi;
            if (gchar** uri = gtk_selection_data_get_uris(selezione)) {
                // A URI that names no local file converts to null and is skipped: two file URIs
                // and one https address give two paths. With none left, the event still goes out,
                // with an empty list.
                for (gchar** u = uri; *u; ++u)
                    if (Testo file{g_filename_from_uri(*u, nullptr, nullptr)})
                        percorsi.emplace_back(file.get());
                g_strfreev(uri);
            }
            const auto punto = in_pixel(x, y, gtk_widget_get_scale_factor(vista));
            // Only a drop closes the drag: the source is told it succeeded and, by the FALSE, that
            // it must not delete its files. Data received on entry leaves attivo set for the
            // motions to come.
            if (t.rilascio) {
                t.attivo = false;
                gtk_drag_finish(contesto, TRUE, FALSE, tempo);
            }
            // rilascio is still true after a drop here; the next entry resets it.
            const auto fase = t.rilascio ? FaseTrascinamento::rilascia : FaseTrascinamento::entra;
            self->instradamento().trascina(fase, std::move(percorsi), punto);
        }),
        this);
}

} // namespace orvane::shell
