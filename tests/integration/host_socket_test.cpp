// The panel's host socket: host lines from another process of the same user
// answered as `serve` answers them, over a real Unix socket.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/cli/HostSocket.h"
#include "bridge/Fail.h"
#include "bridge/JsonText.h"
#include "fakes/Fakes.h"
#include "fakes/HostRig.h"

using fw::Json;
using fw::test::Harness;
namespace fs = std::filesystem;

namespace {

// The test's side of one connection, read without blocking while the loop runs.
class Client {
public:
    // Connecting to a Unix stream socket needs only room in the listener's backlog, so it succeeds
    // before the loop has run. The outcome is kept for the test to check.
    Client(Harness& h, const fs::path& path) : h_(h), fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the last byte is never written, so the path stays
        // terminated even when it is cut to fit.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }
    // Sends all of `bytes`, letting the loop run while the socket is full.
    void send(const std::string& bytes) {
        std::size_t at = 0;
        ASSERT_TRUE(h_.runUntil([&] {
            // A partial write moves `at` on and the next round sends the rest; a full socket gives
            // -1 and leaves it alone. MSG_NOSIGNAL turns a write to a closed peer into an error
            // instead of a SIGPIPE that would end the test program.
            ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) at += static_cast<std::size_t>(n);
            return at == bytes.size();
        }, std::chrono::seconds(10)));
    }
    // The next reply line, parsed; null when the other side closed instead.
    Json reply() {
        std::string line;
        bool closed = false;
        bool got = h_.runUntil([&] {
            // The buffer is searched before the socket is read, because one recv can bring several
            // replies. The second would otherwise wait for bytes that never come. What follows the
            // line break stays for the next call.
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
            // Zero is the end of the stream, and it is seen only once no whole line is left in the
            // buffer. A negative result, such as nothing to read yet, lets the loop try again.
            closed = n == 0;
            return closed;
        }, std::chrono::seconds(10));
        EXPECT_TRUE(got) << "neither a reply nor the end";
        return got && !closed ? fw::parseJson(line) : Json();
    }

private:
    Harness& h_;
    int fd_;
    bool connected_ = false;
    std::string buffer_;
};

// Members are built in this order: `control` takes the address of `sim`, and `path` lies inside
// `temp`. A HostSocket declared after the rig is destroyed before it, while everything it refers
// to still exists.
struct Rig {
    Harness h;
    fw::sim::SimHost sim{fw::test::teaserModel(), {false, nullptr}};
    fw::sim::HostControl control{&sim, h.queue};
    fw::test::TempDir temp;
    fs::path path = temp / "host.sock";
    // GLib work that attaches to the thread's default context now lands in the harness's context,
    // not the global one. Push and pop must pair up on the same thread.
    Rig() { g_main_context_push_thread_default(h.context); }
    ~Rig() { g_main_context_pop_thread_default(h.context); }
};

}  // namespace

TEST(HostSocket, AnswersHostLinesAsServeDoes) {
    Rig r;
    {
        // The inner block ends the client first and then the socket, so the check after it sees
        // what the destructor left on disk.
        fw::app::HostSocket socket(r.path, r.control);
        struct stat st{};
        ASSERT_EQ(::stat(r.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "owner-only";

        Client c(r.h, r.path);
        ASSERT_TRUE(c.connected());
        // Two lines in one write, and a line cut across two writes.
        c.send("{\"id\":1,\"host\":\"pause\"}\n{\"id\":\"two\",\"host\":\"seek\",\"sec\":5}\n{\"id\":3,");
        // Replies come in the order of the lines, each with its id in the type it was sent: the
        // number 1, then the text "two". The unfinished third line gets no reply until its rest
        // arrives.
        Json paused = c.reply();
        EXPECT_EQ(paused["id"], 1);
        EXPECT_EQ(paused["value"]["playing"], false);
        Json sought = c.reply();
        EXPECT_EQ(sought["id"], "two");
        EXPECT_NEAR(sought["value"]["playhead"]["sec"].get<double>(), 5.0, 0.05);
        c.send("\"host\":\"nope\"}\n");
        EXPECT_TRUE(c.reply()["error"].is_string());

        // What isn't a host line gets a sentence, and the connection goes on.
        const std::string lines[] = {"{\"id\":4,\"fn\":\"app\"}\n", "not json\n",
                                     std::string(fw::app::HostSocket::kMaxLine + 10, 'x') + "\n"};
        const char* sentences[] = {"Only host lines are answered here; the page makes the calls.", "That line isn't JSON.",
                                   "That line is longer than the 1,048,576 bytes a line can hold."};
        // All three go over the same connection. Had the overlong line left a remainder to be
        // answered separately, that extra error would turn up below in place of the reply with id
        // 5.
        for (int i = 0; i < 3; ++i) {
            c.send(lines[i]);
            EXPECT_EQ(c.reply()["error"], sentences[i]) << i;
        }
        c.send("{\"id\":5,\"host\":\"state\"}\n");
        EXPECT_EQ(c.reply()["id"], 5);
    }
    EXPECT_FALSE(fs::exists(r.path)) << "the socket goes with the panel";
}

TEST(HostSocket, RefusesAPathThatExistsAndServesAFewPeersAtOnce) {
    Rig r;
    std::ofstream(r.path) << "someone's file\n";
    try {
        fw::app::HostSocket socket(r.path, r.control);
        ADD_FAILURE() << "made over an existing file";
    } catch (const fw::Fail& e) {
        EXPECT_EQ(std::string(e.what()), "\u201c" + r.path.string() + "\u201d already exists; give the host socket a new name.");
    }
    EXPECT_TRUE(fs::exists(r.path)) << "left as it was";
    // The same path is used again below, so the name has to be free first.
    fs::remove(r.path);

    fw::app::HostSocket socket(r.path, r.control);
    // Held by pointer because a Client closes its descriptor when destroyed; copies made as the
    // vector grows would close one still in use.
    std::vector<std::unique_ptr<Client>> peers;
    for (std::size_t i = 0; i < fw::app::HostSocket::kMaxConnections; ++i) {
        peers.push_back(std::make_unique<Client>(r.h, r.path));
        peers.back()->send("{\"id\":1,\"host\":\"state\"}\n");
        // Waiting for each reply proves that this peer is being served and not just queued in the
        // backlog, so the count below is settled.
        EXPECT_EQ(peers.back()->reply()["id"], 1) << i;
    }
    EXPECT_EQ(socket.connections(), fw::app::HostSocket::kMaxConnections);
    // One more is closed at once; when one leaves, another is served.
    Client extra(r.h, r.path);
    extra.send("{\"id\":1,\"host\":\"state\"}\n");
    // The refusal can't show in connect, which the backlog already satisfied. It shows as the end
    // of the stream, which reply() gives as null.
    EXPECT_TRUE(extra.reply().is_null());
    peers.pop_back();
    // Destroying the client only closes its end; the socket notices when the loop runs. Without
    // this wait the next client could still be turned away.
    ASSERT_TRUE(r.h.runUntil([&] { return socket.connections() < fw::app::HostSocket::kMaxConnections; }));
    Client next(r.h, r.path);
    next.send("{\"id\":7,\"host\":\"state\"}\n");
    EXPECT_EQ(next.reply()["id"], 7);
}
