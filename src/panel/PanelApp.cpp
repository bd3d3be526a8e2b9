// `framewick panel`: the panel in a window of its own. With `--screenshot
// FILE` (which the program passes itself on a virtual display) it pictures
// the panel once drawn, prints the picture's path and exits.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/NetworkModule.h"
#include "app/PanelModule.h"
#include "app/cli/HostSocket.h"
#include "app/cli/Session.h"
#include "bridge/Fail.h"
#include "bridge/Native.h"
#include "panel/Automation.h"
#include "panel/HostWindow.h"
#include "panel/LiveReload.h"
#include "panel/PanelViewController.h"
#include "panel/Screenshot.h"
#include "platform/ModuleEntry.h"
#include "platform/linux/LinuxPlatform.h"

namespace fw::app {
namespace {

int fail(const std::string& sentence) {
    std::fprintf(stderr, "framewick: %s\n", sentence.c_str());
    return 1;
}

}  // namespace

static int runPanelWindow(const Options& opts) {
    const std::string& picture = opts.screenshot;
    if (!gtk_init_check()) return fail("Couldn't open the display.");
    gtk_window_set_default_icon_name("framewick");

    platform::LinuxPlatform plat(networkHttp, g_main_context_default());
    // Final Cut is simulated: the project of --host, or the shipped sample
    // playing. Declared after the services, whose queue its thread posts to.
    std::unique_ptr<sim::SimHost> host;
    try {
        host = opts.hostFile.empty() ? sim::defaultHost(*plat.get().bundle) : hostFor(opts);
    } catch (const sim::LoadError& e) {
        std::fprintf(stderr, "framewick: %s\n", e.what());
        return 2;
    }
    plat.get().host = host.get();
    // Host lines from the page writer's tests, answered while the panel runs.
    sim::HostControl control(host.get(), plat.queue());
    std::optional<HostSocket> hostSocket;
    if (!opts.hostSocket.empty()) {
        try {
            hostSocket.emplace(opts.hostSocket, control);
        } catch (const Fail& e) {
            std::fprintf(stderr, "framewick: %s\n", e.what());
            return 2;
        }
    }
    int status = 0;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    {
        panel::PanelViewController controller(plat.get());
        if (!opts.webFolder.empty()) controller.useWebFolder(std::filesystem::absolute(opts.webFolder));
        // Before the view: the engine must allow automation when the view is made.
        std::optional<panel::Automation> automation;
        if (opts.automation)
            // The driver closing the panel's window ends the program, a
            // moment later: the engine's answer to the driver goes out first.
            automation.emplace(controller, versionText(), [loop] {
                g_timeout_add(200, +[](gpointer l) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(l));
                    return G_SOURCE_REMOVE;
                }, loop);
            });
        GtkWidget* window = gtk_window_new();
        gtk_window_set_title(GTK_WINDOW(window), "Framewick");
        gtk_window_set_default_size(GTK_WINDOW(window), panel::kPanelWidth, panel::kPanelHeight);
        gtk_window_set_child(GTK_WINDOW(window), controller.view());
        // Closing ends the loop; the window is destroyed once, below, after
        // the controls and before the bridge (GTK's own close would destroy
        // it first, and the destruction below would touch freed memory).
        g_signal_connect_swapped(window, "close-request", G_CALLBACK(+[](GMainLoop* l) -> gboolean {
                                     g_main_loop_quit(l);
                                     return TRUE;
                                 }),
                                 loop);
        if (!picture.empty()) {
            panel::screenshotWhenDrawn(*controller.web, picture, [&](std::string error) {
                if (error.empty()) {
                    std::printf("%s\n", picture.c_str());
                    std::fflush(stdout);
                } else {
                    status = fail(error);
                }
                g_main_loop_quit(loop);
            });
        }
        gtk_window_present(GTK_WINDOW(window));
        // Live reload: the page is loaded again; the bridge, the simulated
        // Final Cut and the sign-in listener stay as they are.
        std::optional<panel::LiveReload> reload;
        if (auto folder = opts.reload ? controller.webFolder() : std::nullopt)
            reload.emplace(*folder, [&controller] { controller.viewDidLoad(); });
        // The simulated Final Cut's controls, beside the panel.
        std::optional<panel::HostWindow> controls;
        if (host) {
            controls.emplace(*host, plat.queue());
            controls->present();
        }
        g_main_loop_run(loop);
        reload.reset();
        automation.reset();
        controls.reset();
        gtk_window_destroy(GTK_WINDOW(window));
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    }
    g_main_loop_unref(loop);
    return status;
}

namespace {

class Panel final : public PanelModule {
public:
    int run(const Options& opts) override { return runPanelWindow(opts); }
};
Panel panel;

}  // namespace
}  // namespace fw::app

FRAMEWICK_MODULE(panel, fw::app::panel)
