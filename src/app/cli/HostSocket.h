#pragma once
// The simulated Final Cut driven from outside the running panel: a Unix
// socket that answers `serve`'s host lines ({"id":…,"host":COMMAND,…}), one
// reply line each, so that a page writer's end-to-end tests (WebDriver, a
// shell script) can play, pause and seek while the panel runs.
//
// Only processes of the same user are answered (the peer's credentials are
// checked and the socket is made owner-only); a line is at most kMaxLine
// bytes and at most kMaxConnections peers are served at once.
#include <gio/gio.h>

#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>

#include "sim/HostControl.h"

namespace fw::app {

class HostSocket {
public:
    static constexpr std::size_t kMaxConnections = 8;
    static constexpr std::size_t kMaxLine = std::size_t{1} << 20;

    // Listens at `path`, which must not exist yet. Throws Fail with one
    // sentence when the socket can't be made there. Main thread; `control`
    // outlives the socket.
    HostSocket(std::filesystem::path path, sim::HostControl& control);
    // Stops listening, ends every connection and removes the socket.
    ~HostSocket();
    HostSocket(const HostSocket&) = delete;
    HostSocket& operator=(const HostSocket&) = delete;

    std::size_t connections() const { return peers_.size(); }

    struct Peer;

private:
    static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);
    void drop(Peer* peer);

    std::filesystem::path path_;
    sim::HostControl& control_;
    GSocketService* service_ = nullptr;
    std::list<std::shared_ptr<Peer>> peers_;
};

}  // namespace fw::app
