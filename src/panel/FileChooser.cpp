/*
 * Shows a native open dialog and passes the chosen path, or nothing, to a callback. pickFile
 * returns as soon as the dialog is shown; the callback travels as the data of the "response"
 * signal, and answered calls it and then releases the dialog. The dialog keeps itself alive
 * through the reference it was created with, so nothing here has to remember it.
 */
#include "panel/FileChooser.h"

#include <gtk/gtk.h>

#include "panel/PanelWebView.h"

namespace fw::panel {
namespace {

using Done = std::function<void(std::optional<std::filesystem::path>)>;

// Gives null when there is no view, the view is not a PanelWebView, or its widget is not inside a
// window yet; the dialog then has no parent.
GtkWindow* windowOf(platform::WebView* over) {
    auto* panel = dynamic_cast<PanelWebView*>(over);
    GtkRoot* root = panel ? gtk_widget_get_root(panel->widget()) : nullptr;
    return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

void answered(GtkNativeDialog* dialog, int response, gpointer data) {
    Done* done = static_cast<Done*>(data);
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        // This is a new reference, released below; the path is a separate allocation with its own
        // g_free.
        GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
        // A location that is no file on this computer gives nothing.
        char* path = file ? g_file_get_path(file) : nullptr;
        if (path) chosen = std::filesystem::path(path);
        g_free(path);
        if (file) g_object_unref(file);
    }
    (*done)(std::move(chosen));
    // Answered once: the dialog and its closure go.
    g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(&answered), data);
    // Drops the reference made by gtk_file_chooser_native_new. It comes last because the calls
    // above still use the dialog.
    g_object_unref(dialog);
}

}  // namespace

void FileChooser::pickFile(const std::vector<std::string>& extensions, platform::WebView* over, Done done) {
    GtkWindow* parent = windowOf(over);
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Choose a File", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    // Modal to the panel's window, or to the whole application without one.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    if (!extensions.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        std::string name;
        for (const auto& e : extensions) {
            gtk_file_filter_add_suffix(filter, e.c_str());  // ignores case
            // The suffixes double as the filter's label: "png" and "jpg" read as "png, jpg".
            name += (name.empty() ? "" : ", ") + e;
        }
        gtk_file_filter_set_name(filter, name.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);
        // The chooser holds its own reference by now.
        g_object_unref(filter);
    }
    g_signal_connect_data(chooser, "response", G_CALLBACK(answered), new Done(std::move(done)),
                          [](gpointer p, GClosure*) { delete static_cast<Done*>(p); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

FileChooser& FileChooser::shared() {
    static FileChooser chooser;
    return chooser;
}

}  // namespace fw::panel
