/* A window whose only area drags the URIs given on the command line as
 * text/uri-list, like a file manager does; the desktop smoke test drops them
 * on the application with xdotool.  Usage: marrowfen-drag-source <uri>... */

#include <gtk/gtk.h>

static gchar** drag_uris;

static void on_drag_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data,
                             guint info, guint time, gpointer user_data) {
    gtk_selection_data_set_uris(data, drag_uris);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    drag_uris = argv + 1; /* argv ends with NULL */

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "marrowfen-drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 120);

    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(area), gtk_label_new("drag me"));
    gtk_container_add(GTK_CONTAINER(window), area);

    static const GtkTargetEntry targets[] = {{(gchar*)"text/uri-list", 0, 0}};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
