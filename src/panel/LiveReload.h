#pragma once
// Live reload for page writers: watches a web folder and its subfolders and
// calls `changed` once a burst of changes has settled (an editor's save is
// several events: a temporary file written, renamed over the old one).
#include <gio/gio.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fw::panel {

class LiveReload {
public:
    // At most this many folders are watched, none deeper than kMaxDepth below
    // the web folder; symbolic links are not followed.
    static constexpr std::size_t kMaxFolders = 1000;
    static constexpr int kMaxDepth = 32;
    // How long the folder must stay quiet before `changed` runs.
    static constexpr unsigned kSettleMs = 150;

    LiveReload(std::filesystem::path folder, std::function<void()> changed);
    ~LiveReload();
    LiveReload(const LiveReload&) = delete;
    LiveReload& operator=(const LiveReload&) = delete;

    std::size_t watchedFolders() const { return monitors_.size(); }

private:
    // Watches `from` and the folders below it, breadth first.
    void watchTree(const std::filesystem::path& from);
    void watchOne(const std::filesystem::path& dir);
    int depthOf(const std::filesystem::path& dir) const;
    void settleThenReload();
    static void onEvent(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self);

    std::filesystem::path root_;
    std::function<void()> changed_;
    std::vector<GFileMonitor*> monitors_;
    std::set<std::string> watched_;
    guint settle_ = 0;
    bool full_ = false;
};

}  // namespace fw::panel
