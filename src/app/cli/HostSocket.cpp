/*
 * Accepts peers on a Unix socket, cuts what they send into lines and passes host commands to the
 * one HostControl they share. The work runs in GLib callbacks: a peer has at most one read and one
 * write under way, and each completion starts the next. The list of peers holds the only lasting
 * reference to a Peer, so removing it there cancels its operations and closes its connection. A
 * callback that arrives afterwards gets the cancelled error and must return before it touches the
 * Peer.
 */
#include "app/cli/HostSocket.h"

#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <system_error>

#include "app/cli/ServeLines.h"
#include "bridge/Fail.h"
#include "bridge/Utf8.h"
#include "platform/Text.h"

namespace fw::app {

namespace fs = std::filesystem;

// One connected peer: what it sent, cut into lines, and the reply lines
// waiting to be written, in order.
struct HostSocket::Peer {
    HostSocket* owner = nullptr;
    GSocketConnection* connection = nullptr;
    GCancellable* cancel = g_cancellable_new();
    // The buffer of the pending read, 65,536 bytes. It is a member because GLib fills it after
    // readNext has returned, and one buffer is enough because the next read starts only after feed
    // has used the last.
    std::string chunk = std::string(std::size_t{1} << 16, '\0');
    std::unique_ptr<LineSplitter> lines;
    std::deque<std::string> out;
    bool writing = false;
    bool ended = false;  // the peer closed its side, or reading failed

    // Cancelling comes first: the pending callbacks hold a bare pointer to this Peer, and the
    // cancelled error is how they learn not to use it.
    ~Peer() {
        g_cancellable_cancel(cancel);
        g_object_unref(cancel);
        if (connection) {
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
            g_object_unref(connection);
        }
    }

    void send(std::string line) {
        out.push_back(std::move(line) + "\n");
        writeNext();
    }

    void writeNext() {
        // A stream takes one write at a time, so a line queued during a write waits for `wrote` to
        // call this again.
        if (writing || out.empty()) return;
        writing = true;
        GOutputStream* stream = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        // GLib reads the bytes in place, so the front line must stay in the queue until `wrote`
        // removes it. Adding lines at the back of a deque doesn't move the ones already there.
        g_output_stream_write_all_async(stream, out.front().data(), out.front().size(), G_PRIORITY_DEFAULT, cancel,
                                        wrote, this);
    }

    static void wrote(GObject* stream, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        gboolean ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, &error);
        bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        if (cancelled) return;  // the peer is gone
        auto* p = static_cast<Peer*>(self);
        p->writing = false;
        p->out.pop_front();
        // drop destroys the Peer, so nothing may use `p` after it.
        if (!ok) return p->owner->drop(p);
        p->writeNext();
        if (p->ended && p->out.empty()) p->owner->drop(p);
    }

    void readNext() {
        GInputStream* stream = g_io_stream_get_input_stream(G_IO_STREAM(connection));
        g_input_stream_read_async(stream, chunk.data(), chunk.size(), G_PRIORITY_DEFAULT, cancel, read, this);
    }

    static void read(GObject* stream, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
        bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        if (cancelled) return;
        auto* p = static_cast<Peer*>(self);
        // Zero is the end of the stream and a negative count a failure. finish can still hand over
        // a last line and so queue a reply. In that case `ended` leaves the drop to `wrote`, once
        // the queue is empty.
        if (n <= 0) {
            p->lines->finish();
            p->ended = true;
            if (p->out.empty() && !p->writing) p->owner->drop(p);
            return;
        }
        p->lines->feed(std::string_view(p->chunk.data(), static_cast<std::size_t>(n)));
        p->readNext();
    }
};

HostSocket::HostSocket(fs::path path, sim::HostControl& control) : path_(std::move(path)), control_(control) {
    const std::string shown = curlyQuoted(repairUtf8(path_.string()));
    std::error_code ec;
    // symlink_status looks at the link itself, so even a link that leads nowhere counts as a name
    // in use.
    if (fs::symlink_status(path_, ec).type() != fs::file_type::not_found)
        throw Fail(shown + " already exists; give the host socket a new name.");
    GSocketAddress* address = g_unix_socket_address_new(path_.c_str());
    service_ = g_socket_service_new();
    GError* error = nullptr;
    gboolean bound = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                                   G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
    g_object_unref(address);
    if (!bound) {
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        g_object_unref(service_);
        service_ = nullptr;
        throw Fail("The host socket " + shown + " couldn't be made: " + why + ".");
    }
    // Owner-only; a peer that connected before this is still checked below.
    ::chmod(path_.c_str(), S_IRUSR | S_IWUSR);
    g_signal_connect(service_, "incoming", G_CALLBACK(incoming), this);
    g_socket_service_start(service_);
}

HostSocket::~HostSocket() {
    if (service_) {
        // Disconnected first, so that no new connection can reach this object while it is being
        // taken down.
        g_signal_handlers_disconnect_by_data(service_, this);
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        g_object_unref(service_);
    }
    peers_.clear();
    std::error_code ec;
    // Runs only for a socket this object made: when the constructor throws, the destructor isn't
    // run, and a file that was already there stays.
    fs::remove(path_, ec);
}

gboolean HostSocket::incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
    auto* s = static_cast<HostSocket*>(self);
    GSocket* socket = g_socket_connection_get_socket(connection);
    GCredentials* peer = g_socket_get_credentials(socket, nullptr);
    // A peer whose credentials can't be read counts as another user.
    bool sameUser = peer && g_credentials_get_unix_user(peer, nullptr) == ::getuid();
    if (peer) g_object_unref(peer);
    // Another user's process, or more peers than are served: closed at once.
    if (!sameUser || s->peers_.size() >= kMaxConnections) {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
    }
    auto p = std::make_shared<Peer>();
    p->owner = s;
    // The signal lends the connection only for the length of this call, so the Peer takes its own
    // reference and gives it back in its destructor.
    p->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
    // The Peer owns the splitter and the splitter owns the callback. A shared pointer in the
    // callback would close that circle and the Peer would never be freed.
    std::weak_ptr<Peer> weak = p;
    p->lines = std::make_unique<LineSplitter>(
        [s, weak](std::optional<std::string> line) {
            auto peer = weak.lock();
            if (!peer) return;
            ServeRequest request = line ? readServeLine(*line) : overlongLine(kMaxLine);
            switch (request.kind) {
            case ServeRequest::Kind::blank: return;
            case ServeRequest::Kind::reply:
                peer->send(replyLine(Outcome::failure(std::move(request.error)), request.id));
                return;
            case ServeRequest::Kind::call:
                peer->send(replyLine(Outcome::failure("Only host lines are answered here; the page makes the calls."),
                                     request.id));
                return;
            case ServeRequest::Kind::host:
                // The answer may come after the peer has left. The weak pointer is then empty and
                // the reply is dropped.
                s->control_.perform(std::move(request.command), std::move(request.body),
                                    Responder([weak, id = std::move(request.id)](Outcome o) {
                                        if (auto peer = weak.lock()) peer->send(replyLine(o, id));
                                    }));
                return;
            }
        },
        kMaxLine);
    // Listed before reading starts: without this entry the Peer would be destroyed when the
    // function returns.
    s->peers_.push_back(p);
    p->readNext();
    return TRUE;
}

void HostSocket::drop(Peer* peer) {
    peers_.remove_if([peer](const auto& p) { return p.get() == peer; });
}

}  // namespace fw::app
