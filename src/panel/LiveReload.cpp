/*
 * Watches a folder tree and calls changed_ once a burst of changes has gone quiet. The constructor
 * sends the root through watchTree, which gives each folder it accepts a monitor through watchOne;
 * onEvent adds folders that appear later the same way and restarts the timer. Monitors and timer
 * carry a raw this pointer and are undone in the destructor. Events arrive through the GLib main
 * loop.
 */
#include "panel/LiveReload.h"

#include <cstdio>
#include <deque>
#include <system_error>

#include "bridge/Utf8.h"
#include "platform/Text.h"

namespace fw::panel {

namespace fs = std::filesystem;

LiveReload::LiveReload(fs::path folder, std::function<void()> changed)
    : root_(std::move(folder)), changed_(std::move(changed)) {
    watchTree(root_);
}

LiveReload::~LiveReload() {
    // A timer still waiting would call into the freed object.
    if (settle_) g_source_remove(settle_);
    for (GFileMonitor* m : monitors_) {
        g_signal_handlers_disconnect_by_data(m, this);
        g_file_monitor_cancel(m);
        g_object_unref(m);
    }
}

// With the root /p, /p itself gives 0 and /p/a/b gives 2. A path that leaves the root starts with
// ".." and gets a depth that watchTree refuses.
int LiveReload::depthOf(const fs::path& dir) const {
    int depth = 0;
    for (const auto& part : dir.lexically_relative(root_)) {
        if (part == "..") return kMaxDepth + 1;
        if (part != ".") ++depth;
    }
    return depth;
}

void LiveReload::watchTree(const fs::path& from) {
    // Breadth first with a queue: a tree as deep as it likes costs no stack.
    std::deque<fs::path> waiting{from};
    while (!waiting.empty()) {
        fs::path dir = std::move(waiting.front());
        waiting.pop_front();
        std::error_code ec;
        // symlink_status does not follow links, so a link back up the tree can't make the walk go
        // in circles. A plain file or a path that has vanished is dropped here too.
        if (!fs::is_directory(fs::symlink_status(dir, ec)) || depthOf(dir) > kMaxDepth) continue;
        watchOne(dir);
        if (full_) return;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind;
            if (it->is_directory(kind) && !it->is_symlink(kind)) waiting.push_back(it->path());
        }
    }
}

void LiveReload::watchOne(const fs::path& dir) {
    // A path seen before gets no second monitor, so walking part of the tree again is harmless.
    if (!watched_.insert(dir.string()).second) return;
    if (monitors_.size() >= kMaxFolders) {
        if (!full_)
            std::fprintf(stderr, "framewick: only the first %s folders of %s are watched for changes.\n",
                         withCommas(kMaxFolders).c_str(), curlyQuoted(repairUtf8(root_.string())).c_str());
        full_ = true;
        return;
    }
    GFile* file = g_file_new_for_path(dir.c_str());
    // With WATCH_MOVES, GIO reports moves as RENAMED, MOVED_IN and MOVED_OUT, the first two of
    // which onEvent looks for.
    GFileMonitor* m = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(file);
    // A folder that can't be monitored is passed over; the walk still goes on to its subfolders.
    if (!m) return;
    g_signal_connect(m, "changed", G_CALLBACK(onEvent), this);
    monitors_.push_back(m);
}

void LiveReload::onEvent(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self) {
    auto* watch = static_cast<LiveReload*>(self);
    switch (event) {
    // These events do not start the timer.
    case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:
    case G_FILE_MONITOR_EVENT_PRE_UNMOUNT:
    case G_FILE_MONITOR_EVENT_UNMOUNTED: return;
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
    case G_FILE_MONITOR_EVENT_RENAMED:
        // A new folder (made, moved in or renamed) is watched with what it holds.
        if (event == G_FILE_MONITOR_EVENT_RENAMED) file = other;
        // For a rename, other holds the new name. The path may be a plain file, which watchTree
        // ignores.
        if (char* path = file ? g_file_get_path(file) : nullptr) {
            watch->watchTree(path);
            g_free(path);
        }
        break;
    default: break;
    }
    watch->settleThenReload();
}

void LiveReload::settleThenReload() {
    // Each event starts the wait again: events at 0 and at half of kSettleMs lead to one call, at
    // one and a half times kSettleMs.
    if (settle_) g_source_remove(settle_);
    settle_ = g_timeout_add(kSettleMs, +[](gpointer self) -> gboolean {
        auto* watch = static_cast<LiveReload*>(self);
        // Cleared first because this source ends on return; a later g_source_remove must not be
        // given its old id.
        watch->settle_ = 0;
        watch->changed_();
        return G_SOURCE_REMOVE;
    }, this);
}

}  // namespace fw::panel
