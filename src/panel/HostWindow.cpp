/*
 * Builds a window of controls that turns the user's actions into named commands for the host and
 * shows the host's state. A signal handler calls State::command, HostControl performs it, and the
 * answer sets the error sentence and calls refresh, which rewrites the controls from
 * control.state(). Changes reported through control.watch lead to the same refresh. While refresh
 * writes, the updating flag keeps the drop-down and the check button from sending commands of
 * their own. Callbacks that may come late hold the state weakly, while the widget handlers hold it
 * as a raw pointer and are disconnected when the window goes.
 */
#include "panel/HostWindow.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "bridge/Fail.h"
#include "sim/HostControl.h"

namespace fw::panel {

// Held by shared_ptr so that late answers can test through a weak pointer whether the window still
// exists. weak_from_this works only once that shared_ptr is made, which is why the widgets are
// built in build() and not in the constructor.
struct HostWindow::State : std::enable_shared_from_this<State> {
    State(sim::SimHost& host, platform::MainQueue& queue) : control(&host, queue) {}

    sim::HostControl control;
    Widgets w;
    // Set while the window itself puts values into its controls, so that
    // their change signals are not taken for the user's.
    bool updating = false;
    std::vector<std::string> shownProjects;
    bool playing = false;

    // Runs one command; the window shows the state after it, or its sentence.
    void command(std::string name, Json args = Json::object()) {
        control.perform(std::move(name), std::move(args), Responder([weak = weak_from_this()](Outcome o) {
                            auto self = weak.lock();
                            if (!self) return;
                            // The error goes first: a successful refresh leaves it standing, and a
                            // refresh that fails puts its own sentence in its place. A command
                            // that succeeds clears the previous sentence.
                            self->showError(o.ok ? "" : o.error);
                            self->refresh();
                        }));
    }

    // An empty sentence hides the label, and HostWindow::error relies on that visibility.
    void showError(const std::string& sentence) {
        gtk_label_set_text(GTK_LABEL(w.error), sentence.c_str());
        gtk_widget_set_visible(w.error, !sentence.empty());
    }

    void refresh() {
        Json s;
        try {
            s = control.state();
        } catch (const Fail& f) {
            // Nothing has been written yet, so the controls keep what they last showed and
            // updating stays false.
            return showError(f.words);
        }
        updating = true;
        playing = s["playing"].get<bool>();
        gtk_button_set_label(GTK_BUTTON(w.play), playing ? "Pause" : "Play");

        const Json& head = s["playhead"];
        double endFrame = s["end"]["frame"].get<double>();
        // At 12.5 seconds, frame 300 of 720, the label reads "12.500 s  ·  frame 300 of 720". A
        // playhead whose seconds are not a number shows a dash instead of a time.
        std::string where = head["sec"].is_number() ? formatSeconds(head["sec"].get<double>()) : "–";
        where += "  ·  frame " + head["frame"].dump() + " of " + s["end"]["frame"].dump();
        gtk_label_set_text(GTK_LABEL(w.position), where.c_str());
        GtkAdjustment* adj = gtk_range_get_adjustment(GTK_RANGE(w.scrubber));
        // The upper end must be set before the value, because the range clamps the value to it:
        // with the initial range of 0 to 1, frame 300 would land on 1.
        if (gtk_adjustment_get_upper(adj) != endFrame) gtk_adjustment_set_upper(adj, endFrame);
        gtk_range_set_value(GTK_RANGE(w.scrubber), head["frame"].get<double>());

        auto names = s["projects"].get<std::vector<std::string>>();
        // The model is replaced only when the names differ, so an ordinary playhead update leaves
        // the list alone. A new model starts with a selection of its own, so the active project is
        // selected after this block.
        if (names != shownProjects) {
            std::vector<const char*> items;
            for (const auto& n : names) items.push_back(n.c_str());
            // GTK finds the end of the array by this null. It copies the strings, so names can be
            // moved away afterwards.
            items.push_back(nullptr);
            GtkStringList* list = gtk_string_list_new(items.data());
            gtk_drop_down_set_model(GTK_DROP_DOWN(w.projects), G_LIST_MODEL(list));
            g_object_unref(list);
            shownProjects = std::move(names);
        }
        // Setting the selection or the check mark emits the same signals as a user's click;
        // updating is still true here so that the handlers ignore them.
        gtk_drop_down_set_selected(GTK_DROP_DOWN(w.projects), s["active"].get<guint>());
        gtk_check_button_set_active(GTK_CHECK_BUTTON(w.reported), s["reported"].get<bool>());
        updating = false;
    }

    static std::string formatSeconds(double sec) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%.3f s", sec);
        return buf;
    }

    void build();
    void chooseFile();
};

namespace {

using State = HostWindow::State;

GtkWidget* button(const char* label, const char* tooltip) {
    GtkWidget* b = gtk_button_new_with_label(label);
    gtk_widget_set_tooltip_text(b, tooltip);
    return b;
}

GtkWidget* row(std::initializer_list<GtkWidget*> children) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    for (GtkWidget* c : children) gtk_box_append(GTK_BOX(box), c);
    return box;
}

}  // namespace

// Creates the widgets and connects them; the values come from the first refresh. The handlers
// receive this as a plain pointer, so a control newly connected that way must also be added to the
// list in ~HostWindow.
void State::build() {
    w.window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(w.window), "Simulated Final Cut");
    gtk_window_set_default_size(GTK_WINDOW(w.window), 440, -1);
    // Closing hides it: the panel window decides when the program ends.
    g_signal_connect(w.window, "close-request", G_CALLBACK(+[](GtkWidget* window, gpointer) -> gboolean {
                         // Returning TRUE stops GTK's default handling, which would destroy the
                         // window and leave the pointers in w dangling.
                         gtk_widget_set_visible(window, FALSE);
                         return TRUE;
                     }),
                     nullptr);

    w.play = button("Play", "Play or pause the timeline");
    gtk_widget_set_size_request(w.play, 80, -1);
    w.position = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(w.position), 0);
    gtk_widget_set_hexpand(w.position, TRUE);

    // The range of 0 to 1 only lasts until refresh sets the project's last frame as the upper end.
    w.scrubber = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 1, 1);
    gtk_scale_set_draw_value(GTK_SCALE(w.scrubber), FALSE);
    gtk_widget_set_hexpand(w.scrubber, TRUE);
    gtk_widget_set_tooltip_text(w.scrubber, "The playhead, in frames from the project start");

    w.projects = gtk_drop_down_new(nullptr, nullptr);
    gtk_widget_set_hexpand(w.projects, TRUE);
    gtk_widget_set_tooltip_text(w.projects, "The project open in the timeline");
    w.open = button("Open\u2026", "Open another FCPXML document");

    w.notify = button("Send sequenceChanged", "Final Cut's notification that the timeline shows another sequence");
    w.activate = button("Activate Final Cut", "Final Cut becomes the active application");
    w.reported = gtk_check_button_new_with_label("Timeline reports its active sequence");

    w.error = gtk_label_new("");
    gtk_label_set_wrap(GTK_LABEL(w.error), TRUE);
    gtk_label_set_xalign(GTK_LABEL(w.error), 0);
    gtk_widget_add_css_class(w.error, "error");
    gtk_widget_set_visible(w.error, FALSE);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_widget_set_margin_top(box, 12);
    gtk_widget_set_margin_bottom(box, 12);
    gtk_widget_set_margin_start(box, 12);
    gtk_widget_set_margin_end(box, 12);
    gtk_box_append(GTK_BOX(box), row({w.play, w.position}));
    gtk_box_append(GTK_BOX(box), w.scrubber);
    gtk_box_append(GTK_BOX(box), row({w.projects, w.open}));
    gtk_box_append(GTK_BOX(box), row({w.notify, w.activate}));
    gtk_box_append(GTK_BOX(box), w.reported);
    gtk_box_append(GTK_BOX(box), w.error);
    gtk_window_set_child(GTK_WINDOW(w.window), box);

    // The command follows the state last shown, so the button does what its label says.
    g_signal_connect_swapped(w.play, "clicked", G_CALLBACK(+[](State* s) { s->command(s->playing ? "pause" : "play"); }),
                             this);
    // Only the user's moves (drags, keys, clicks) change the value this way.
    g_signal_connect(w.scrubber, "change-value",
                     G_CALLBACK(+[](GtkRange*, GtkScrollType, double value, State* s) -> gboolean {
                         // NaN and infinity are dropped. Other values are held between 0 and
                         // 4.0e18, which fits in the 64-bit result of llround: -3 becomes frame 0
                         // and 12.6 becomes frame 13.
                         if (std::isfinite(value))
                             s->command("seek", {{"frame", std::llround(std::clamp(value, 0.0, 4.0e18))}});
                         return TRUE;  // the host says where the playhead went
                     }),
                     this);
    g_signal_connect_swapped(w.projects, "notify::selected", G_CALLBACK(+[](State* s) {
                                 // Without this check, refresh selecting the active project would
                                 // send a "switch" command, whose answer refreshes again.
                                 if (s->updating) return;
                                 guint i = gtk_drop_down_get_selected(GTK_DROP_DOWN(s->w.projects));
                                 // With no project selected, the position is
                                 // GTK_INVALID_LIST_POSITION and there is nothing to switch to.
                                 if (i != GTK_INVALID_LIST_POSITION) s->command("switch", {{"project", i}});
                             }),
                             this);
    g_signal_connect_swapped(w.open, "clicked", G_CALLBACK(+[](State* s) { s->chooseFile(); }), this);
    g_signal_connect_swapped(w.notify, "clicked",
                             G_CALLBACK(+[](State* s) { s->command("notify", {{"name", "sequenceChanged"}}); }), this);
    g_signal_connect_swapped(w.activate, "clicked", G_CALLBACK(+[](State* s) {
                                 s->command("activate", {{"app", sim::SimHost::kBundleIdentifier}});
                             }),
                             this);
    g_signal_connect_swapped(w.reported, "toggled", G_CALLBACK(+[](State* s) {
                                 // Skips the toggles that refresh makes, as the project list does.
                                 if (s->updating) return;
                                 bool on = gtk_check_button_get_active(GTK_CHECK_BUTTON(s->w.reported));
                                 s->command("sequence", {{"reported", on}});
                             }),
                             this);
}

void State::chooseFile() {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Open an FCPXML Document", GTK_WINDOW(w.window), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileFilter* fcpxml = gtk_file_filter_new();
    gtk_file_filter_set_name(fcpxml, "FCPXML documents");
    gtk_file_filter_add_pattern(fcpxml, "*.fcpxml");
    gtk_file_filter_add_pattern(fcpxml, "*.xml");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), fcpxml);
    g_object_unref(fcpxml);
    // The dialog answers later; it holds the window's state weakly.
    auto* weak = new std::weak_ptr<State>(weak_from_this());
    g_signal_connect_data(chooser, "response",
                          G_CALLBACK(+[](GtkNativeDialog* dialog, int response, std::weak_ptr<State>* weak) {
                              auto self = weak->lock();
                              if (self && response == GTK_RESPONSE_ACCEPT) {
                                  GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
                                  char* path = file ? g_file_get_path(file) : nullptr;
                                  // The path is copied into the command's arguments before g_free
                                  // below. A cancelled dialog reaches neither branch, so a
                                  // sentence already shown stays.
                                  if (path) self->command("open", {{"path", path}});
                                  else self->showError("Only files on this computer can be opened.");
                                  g_free(path);
                                  if (file) g_object_unref(file);
                              }
                              // Runs for every response, also when cancelled or when the window is
                              // gone, because this reference is what keeps the dialog alive.
                              g_object_unref(dialog);
                          }),
                          weak, [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<State>*>(p); },
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

HostWindow::HostWindow(sim::SimHost& host, platform::MainQueue& queue)
    : state_(std::make_shared<State>(host, queue)) {
    // The controls must exist before the watch or the refresh can write into them.
    state_->build();
    // The state owns the control, so a strong pointer in this callback could keep the state alive
    // through its own member.
    state_->control.watch([weak = std::weak_ptr<State>(state_)] {
        if (auto s = weak.lock()) s->refresh();
    });
    state_->refresh();
}

// The handlers go before the window does, so no signal sent while the widgets are torn down, or by
// one that lives on, reaches a freed State. The close handler carries no State pointer and needs
// no disconnecting. Commands and file dialogs still under way find their weak pointer expired and
// do nothing to the window.
HostWindow::~HostWindow() {
    for (GtkWidget* w : {state_->w.play, state_->w.scrubber, state_->w.projects, state_->w.open, state_->w.notify,
                         state_->w.activate, state_->w.reported})
        g_signal_handlers_disconnect_by_data(w, state_.get());
    gtk_window_destroy(GTK_WINDOW(state_->w.window));
}

void HostWindow::present() { gtk_window_present(GTK_WINDOW(state_->w.window)); }

void HostWindow::openFile(const std::filesystem::path& file) { state_->command("open", {{"path", file.string()}}); }

std::string HostWindow::error() const {
    // This is the label's own flag, not whether it is on screen, so an error is reported even
    // while the window is hidden.
    if (!gtk_widget_get_visible(state_->w.error)) return "";
    return gtk_label_get_text(GTK_LABEL(state_->w.error));
}

const HostWindow::Widgets& HostWindow::widgets() const { return state_->w; }

}  // namespace fw::panel
