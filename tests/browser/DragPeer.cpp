// Another program on the same display for the drag tests: a small window at
// the display's top-left corner that is the source or the target of a drag.
//   --drag-source TYPE FILE   offers FILE's bytes as TYPE ("files": FILE and
//                             the files after it, as a file list)
//   --drop-target             prints the paths of the files dropped on it and ends
// It prints "ready" once its window is on the screen.
#include "DragPeer.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace fw::test {
namespace {

GdkContentProvider* offer(const std::string& type, std::vector<std::string> files) {
    if (type == "files") {
        GSList* list = nullptr;
        for (auto it = files.rbegin(); it != files.rend(); ++it) list = g_slist_prepend(list, g_file_new_for_path(it->c_str()));
        GdkFileList* fl = gdk_file_list_new_from_list(list);
        GdkContentProvider* p = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, fl);
        g_boxed_free(GDK_TYPE_FILE_LIST, fl);
        g_slist_free_full(list, g_object_unref);
        return p;
    }
    gchar* bytes = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(files.at(0).c_str(), &bytes, &size, nullptr)) return nullptr;
    GBytes* b = g_bytes_new_take(bytes, size);
    GdkContentProvider* p = gdk_content_provider_new_for_bytes(type.c_str(), b);
    g_bytes_unref(b);
    return p;
}

}  // namespace

int runDragPeer(int argc, char** argv) {
    gtk_init();
    GtkWidget* window = gtk_window_new();
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
    GtkWidget* box = gtk_label_new("peer");
    gtk_window_set_child(GTK_WINDOW(window), box);

    if (std::strcmp(argv[1], "--drag-source") == 0 && argc >= 4) {
        std::vector<std::string> files(argv + 3, argv + argc);
        GdkContentProvider* content = offer(argv[2], files);
        if (!content) return 2;
        GtkDragSource* source = gtk_drag_source_new();
        gtk_drag_source_set_content(source, content);
        gtk_drag_source_set_actions(source, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
        g_object_unref(content);
        gtk_widget_add_controller(box, GTK_EVENT_CONTROLLER(source));
        g_signal_connect(source, "drag-end", G_CALLBACK(+[](GtkDragSource*, GdkDrag*, gboolean, gpointer) {
                             std::printf("ended\n");
                             std::fflush(stdout);
                         }),
                         nullptr);
    } else if (std::strcmp(argv[1], "--drop-target") == 0) {
        GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
        g_signal_connect(target, "drop", G_CALLBACK(+[](GtkDropTarget*, const GValue* value, double, double, gpointer) {
                             GSList* files = gdk_file_list_get_files(static_cast<GdkFileList*>(g_value_get_boxed(value)));
                             for (GSList* l = files; l; l = l->next) {
                                 char* path = g_file_get_path(G_FILE(l->data));
                                 std::printf("dropped %s\n", path ? path : "(none)");
                                 g_free(path);
                             }
                             g_slist_free(files);
                             std::fflush(stdout);
                             return TRUE;
                         }),
                         nullptr);
        gtk_widget_add_controller(box, GTK_EVENT_CONTROLLER(target));
    } else {
        return 2;
    }
    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         // Once drawn: the test may point at it.
                         g_timeout_add(200, [](gpointer) -> gboolean {
                             std::printf("ready\n");
                             std::fflush(stdout);
                             return G_SOURCE_REMOVE;
                         }, nullptr);
                     }),
                     nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_signal_connect_swapped(window, "close-request", G_CALLBACK(g_main_loop_quit), loop);
    gtk_window_present(GTK_WINDOW(window));
    g_main_loop_run(loop);
    return 0;
}

}  // namespace fw::test
