// A small window in the top-left corner of the screen from which the tests
// drag the files named on the command line, as a file manager would.

#include <gtk/gtk.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    // Static storage lets the drag handler below read the list without a capture, since a
    // capturing lambda cannot become the plain function pointer that G_CALLBACK needs.
    static std::vector<std::string> uri;
    for (int i = 1; i < argc; ++i) {
        gchar* u = g_filename_to_uri(argv[i], nullptr, nullptr);
        // The vector keeps its own copy, so the GLib string can be freed at once.
        uri.emplace_back(u);
        g_free(u);
    }
    GtkWidget* finestra = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(finestra), "sorgente di file");
    gtk_window_set_default_size(GTK_WINDOW(finestra), 100, 100);
    gtk_window_move(GTK_WINDOW(finestra), 0, 0);
    GtkWidget* zona = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(finestra), zona);
    const GtkTargetEntry bersaglio{const_cast<gchar*>("text/uri-list"), 0, 0};
    // Only a left-button drag starts the transfer, offered as a copy.
    gtk_drag_source_set(zona, GDK_BUTTON1_MASK, &bersaglio, 1, GDK_ACTION_COPY);
    g_signal_connect(zona, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* dati, guint,
                                    guint, gpointer) {
                         // Built at each data request from pointers borrowed from uri; two files
                         // give three entries, because GTK finds the end by the null.
                         std::vector<gchar*> elenco;
                         for (auto& u : uri)
                             elenco.push_back(u.data());
                         elenco.push_back(nullptr);
                         gtk_selection_data_set_uris(dati, elenco.data());
                     }),
                     nullptr);
    // Closing the window ends the main loop and so the program.
    g_signal_connect(finestra, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(finestra);
    gtk_main();
}
