// The "Simulated Final Cut" window beside the panel: its controls drive the
// simulated host, and the page in the real web view hears what they did.
#include <gtest/gtest.h>

#include <fstream>

#include "PageHarness.h"
#include "host/Observation.h"
#include "panel/HostWindow.h"
#include "sim/SimHost.h"

using fw::Json;
using fw::test::PagePanel;

namespace {

const std::filesystem::path kSample = std::filesystem::path(FRAMEWICK_EXE).parent_path() / "sample" / "Sample.fcpxml";

// The panel following the sample project's timeline, and the controls window.
struct Rig {
    std::unique_ptr<fw::sim::SimHost> sim = fw::sim::loadHost(kSample);
    PagePanel page{{.host = sim.get()}};
    fw::panel::HostWindow controls{*sim, page.queue};
    const fw::panel::HostWindow::Widgets& w = controls.widgets();

    Rig() {
        page.js("installFWN(); return true;");
        fw::host::startTimeline(page.native());
        controls.present();
    }
    ~Rig() { fw::host::stopTimeline(page.native()); }

    // Waits in the page until one of its events satisfies `test` (a script
    // expression of the event `e`).
    bool pageHears(const std::string& test) {
        return page.js("for (let i = 0; i < 600; i++) {"
                       "  if (events.some((e) => " + test + ")) return true;"
                       "  await new Promise((r) => setTimeout(r, 50));"
                       "} return false;") == true;
    }
    void click(GtkWidget* button) { g_signal_emit_by_name(button, "clicked"); }
};

}  // namespace

TEST(HostWindow, ControlsDriveTheHostAndThePageHearsIt) {
    Rig r;
    // The project list: the page hears the switch.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(r.w.projects), 1);
    EXPECT_TRUE(r.pageHears("e.n === 'timeline' && e.p.sequence && e.p.sequence.name === 'Skipper Interview'"));
    EXPECT_EQ(r.sim->state().active, 1u);

    // Dragging the scrubber moves the playhead to that frame.
    gboolean handled = FALSE;
    g_signal_emit_by_name(r.w.scrubber, "change-value", GTK_SCROLL_JUMP, 450.0, &handled);
    EXPECT_EQ(r.sim->state().frame, 450);
    EXPECT_TRUE(r.pageHears("e.n === 'playhead' && Math.abs(e.p.rel - 15.015) < 1e-9"));

    // Play: the playhead moves on, the page hears it and the scrubber follows.
    r.click(r.w.play);
    EXPECT_TRUE(r.sim->playing());
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(r.w.play)), "Pause");
    EXPECT_TRUE(r.pageHears("e.n === 'playhead' && e.p.rel > 15.1"));
    EXPECT_TRUE(r.page.runUntil([&] { return gtk_range_get_value(GTK_RANGE(r.w.scrubber)) > 453; }));
    r.click(r.w.play);
    EXPECT_FALSE(r.sim->playing());
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(r.w.play)), "Play");

    // Final Cut's notification reaches the bridge's log; activations reach the host's observers.
    std::vector<std::string> activated;
    r.sim->observeActivations([&](const std::string& id) {  // on the host's thread
        r.page.queue.post([&activated, id] { activated.push_back(id); });
    });
    r.click(r.w.notify);
    r.click(r.w.activate);
    EXPECT_TRUE(r.page.runUntil([&] { return !activated.empty(); }));
    EXPECT_EQ(activated, std::vector<std::string>{"com.apple.FinalCut"});
    Json heard = r.page.js("return (await call('probe')).value.heard;");
    ASSERT_FALSE(heard.empty());
    EXPECT_NE(heard.back().get<std::string>().find("object=Optional(sequenceChanged)"), std::string::npos);

    // A timeline that stops reporting its sequence: the page gets the one the notification named.
    gtk_check_button_set_active(GTK_CHECK_BUTTON(r.w.reported), FALSE);
    EXPECT_FALSE(r.sim->state().reportsActiveSequence);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(r.w.projects), 0);
    EXPECT_TRUE(r.pageHears("e.n === 'timeline' && e.p.sequence && e.p.sequence.from_message"
                            " && e.p.sequence.name === 'Harbour Teaser'"));
}

TEST(HostWindow, OpeningAnotherDocumentShowsItOrSaysWhyNot) {
    Rig r;
    auto broken = r.page.temp / "broken.fcpxml";
    std::ofstream(broken) << "<fcpxml><library>";
    r.controls.openFile(broken);
    ASSERT_TRUE(r.page.runUntil([&] { return !r.controls.error().empty(); }));
    EXPECT_EQ(r.controls.error(), "The project file \u201cbroken.fcpxml\u201d isn't well-formed XML.");
    EXPECT_EQ(r.sim->projectCount(), 2u);

    auto other = r.page.temp / "other.fcpxml";
    std::ofstream(other) << "<fcpxml version=\"1.10\"><resources><format id=\"f\" frameDuration=\"1/30s\"/></resources>"
                            "<project name=\"Other Cut\"><sequence format=\"f\" duration=\"10s\"/></project></fcpxml>";
    r.controls.openFile(other);
    EXPECT_TRUE(r.pageHears("e.n === 'timeline' && e.p.sequence && e.p.sequence.name === 'Other Cut'"));
    EXPECT_TRUE(r.page.runUntil([&] { return r.controls.error().empty(); }));
    GListModel* names = gtk_drop_down_get_model(GTK_DROP_DOWN(r.w.projects));
    ASSERT_EQ(g_list_model_get_n_items(names), 1u);
    EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(names), 0), "Other Cut");
    EXPECT_EQ(gtk_adjustment_get_upper(gtk_range_get_adjustment(GTK_RANGE(r.w.scrubber))), 300.0);
}
