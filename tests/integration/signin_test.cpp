// The loopback sign-in listener on real sockets, spoken to by the curl tool
// and by raw clients, and the `listen`, `unlisten` and `open` calls.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bridge/Json.h"
#include "fakes/Fakes.h"
#include "net/Listener.h"
#include "net/SignIn.h"

using fw::Json;
using fw::net::Callback;
using fw::net::HitAnswer;
using fw::net::kMaxConnections;
using fw::test::Harness;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

const std::string kBusy = "Final Cut couldn't open a local sign-in address (ports 47841-47850 are busy).";

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A socket bound to 127.0.0.1:`port` (0: any), listening when asked.
int boundSocket(std::uint16_t port, bool listening) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = loopback(port);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && listen(fd, 1) != 0)) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A loopback port that is free now: bound by the system's choice and let go
// again with no connection ever made, so nothing lingers on it.
std::uint16_t freePort() {
    int fd = boundSocket(0, false);
    EXPECT_GE(fd, 0);
    auto port = portOf(fd);
    close(fd);
    return port;
}

// Holds a loopback port for as long as it lives.
struct TakenPort {
    int fd = boundSocket(0, true);
    std::uint16_t port = portOf(fd);
    ~TakenPort() { close(fd); }
};

// A raw client of the listener; with `receiveBuffer`, one that can hold only
// that much of an answer it does not read.
struct Client {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Client() = default;  // connected later
    explicit Client(std::uint16_t port, int receiveBuffer = 0) {
        if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        connectTo(port);
    }
    void connectTo(std::uint16_t port) {
        auto a = loopback(port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ADD_FAILURE() << "connect to " << port << ": " << strerror(errno);
            drop();
            return;
        }
        timeval tv{10, 0};  // a hung listener fails the test instead of hanging it
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() { drop(); }
    void send(std::string_view bytes) const { ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    // Everything until the listener closes.
    std::string answer() const {
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
    bool hasData(std::chrono::milliseconds within = 0ms) const {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(within.count())) == 1;
    }
    // Goes away at once, with a reset rather than an orderly close.
    void reset() {
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        drop();
    }
    void drop() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

std::string roundTrip(std::uint16_t port, std::string_view request) {
    Client c(port);
    c.send(request);
    return c.answer();
}

std::string get(std::uint16_t port, const std::string& target) {
    return roundTrip(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n");
}

bool refused(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = loopback(port);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int err = errno;
    close(fd);
    return rc != 0 && err == ECONNREFUSED;
}

// What the curl tool prints for a GET with -i: the answer's bytes as received.
std::string curl(const std::string& url) {
    const char* argv[] = {"curl", "-q", "-sS", "-i", "--noproxy", "*", "--max-time", "10", url.c_str(), nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                      &status, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
    }
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << err;
    std::string text = out;
    g_free(out);
    g_free(err);
    return text;
}

std::string headerBlock(const char* status, std::size_t length) {
    return std::string("HTTP/1.1 ") + status +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer"
           "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

const std::string kNotFound = headerBlock("404 Not Found", 0);

std::string body(const std::string& answer) {
    auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

// A listener that records the targets it was asked about.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> targets;
    fw::net::HitHandler handler(HitAnswer answer = {200, "<p>hi</p>"}) {
        return [this, answer](const std::string& target) {
            std::lock_guard lock(mutex);
            targets.push_back(target);
            return answer;
        };
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return targets;
    }
    // Answers each target with itself, and "/big" with bigBody().
    fw::net::HitHandler echo();
};

// More than the sockets between a client that does not read and the listener
// can hold.
const std::string& bigBody() {
    static const std::string big(8 << 20, 'x');
    return big;
}

fw::net::HitHandler Recorder::echo() {
    return [this](const std::string& target) {
        std::lock_guard lock(mutex);
        targets.push_back(target);
        return HitAnswer{200, target == "/big" ? bigBody() : target};
    };
}

// Runs the bridge's loop until what was posted so far has run.
void settle(Harness& h) {
    while (g_main_context_iteration(h.context, FALSE)) {
    }
}

std::vector<Json> signins(Harness& h) {
    std::vector<Json> out;
    for (const auto& e : h.events())
        if (e["n"] == "signin") out.push_back(e["p"]);
    return out;
}

int listenOn(Harness& h, Json args) {
    auto o = h.call("listen", std::move(args));
    EXPECT_TRUE(o.ok) << o.error;
    return o.ok ? o.value["port"].get<int>() : -1;
}

}  // namespace

// ---- The listener on its own ----

TEST(Listener, RequestTargets) {
    struct Case { std::string request, target; };
    const Case cases[] = {
        {"GET /callback?code=1 HTTP/1.1\r\nHost: x\r\n\r\n", "/callback?code=1"},
        {"GET   /a   HTTP/1.1\r\n", "/a"},             // empty pieces are dropped
        {"GET /a", "/a"},                                // no line end: the whole text
        {"GET /a\nHost: x\r\n", "/a\nHost:"},            // only CR LF ends the line
        {"GET\t/a HTTP/1.1\r\n", "/"},                   // split at spaces only
        {"POST /callback HTTP/1.1\r\n", "/"},
        {"get /callback HTTP/1.1\r\n", "/"},
        {"GET\r\n/callback", "/"},
        {"GET", "/"},
        {"", "/"},
        {"\r\nGET /a HTTP/1.1\r\n", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(fw::net::requestTarget(c.request), c.target) << testing::PrintToString(c.request);
}

TEST(Listener, AnswersWithTheFixedHeaderBlockAndCloses) {
    Recorder rec;
    auto l = Callback::create(0, rec.handler({200, "<p>h\xC3\xA9</p>"}));
    ASSERT_TRUE(l);
    EXPECT_EQ(get(l->port(), "/x?y=1"), headerBlock("200 OK", 10) + "<p>h\xC3\xA9</p>");
    // Any status but 200 is a 404.
    auto other = Callback::create(0, rec.handler({302, "moved"}));
    EXPECT_EQ(get(other->port(), "/"), headerBlock("404 Not Found", 5) + "moved");
    EXPECT_EQ(rec.seen(), (std::vector<std::string>{"/x?y=1", "/"}));
}

TEST(Listener, ReadsOnceAndRepairsTheText) {
    Recorder rec;
    auto l = Callback::create(0, rec.handler());
    ASSERT_TRUE(l);
    // Only the first 8,192 bytes are looked at: a longer request line is cut there.
    std::string longTarget = "/" + std::string(9000, 'a');
    get(l->port(), longTarget);
    // Bytes that are not UTF-8 reach the handler as U+FFFD.
    get(l->port(), "/caf\xFF\xC3");
    auto seen = rec.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], longTarget.substr(0, 8192 - 4));
    EXPECT_EQ(seen[1], "/caf\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Listener, SilentAndPartialClients) {
    Recorder rec;
    auto l = Callback::create(0, rec.handler(), 200ms);
    ASSERT_TRUE(l);
    {
        // Nothing sent within the receive time-out: served as "/".
        Client silent(l->port());
        EXPECT_EQ(silent.answer(), headerBlock("200 OK", 9) + "<p>hi</p>");
    }
    {
        // Served from what the one read got; what comes later is not read.
        Client partial(l->port());
        partial.send("GET /callba");
        std::string first = partial.answer();
        EXPECT_EQ(rec.seen().back(), "/callba");
        EXPECT_FALSE(first.empty());
    }
    EXPECT_EQ(rec.seen().front(), "/");
}

TEST(Listener, ClientsThatLeaveEarlyDoNotStopIt) {
    std::atomic<int> hits{0};
    auto l = Callback::create(0, [&](const std::string&) {
        ++hits;
        std::this_thread::sleep_for(50ms);  // the client is gone before the answer
        return HitAnswer{200, std::string(200000, 'x')};
    }, 200ms);
    ASSERT_TRUE(l);
    for (int i = 0; i < 3; ++i) {
        Client c(l->port());
        c.send("GET / HTTP/1.1\r\n\r\n");
        c.reset();  // writing to it now fails; no SIGPIPE may end the process
    }
    {
        Client c(l->port());
        c.drop();  // connects and closes without a word
    }
    std::string answer = get(l->port(), "/");
    EXPECT_EQ(answer, headerBlock("200 OK", 200000) + std::string(200000, 'x'));
    EXPECT_GE(hits.load(), 2);
}

// Misbehaving clients, already connected when the browser's callback comes,
// hold up nothing: the callback is answered while they are still open and
// unanswered, and each of them still gets exactly one answer of its own.
TEST(Listener, NoConnectionHoldsUpAnother) {
    enum class Kind { silent, slow, notReading, flood };
    struct Case {
        const char* what;
        Kind kind;
        std::size_t count;
    };
    const Case cases[] = {
        {"silent clients", Kind::silent, 20},
        {"clients that start their request late and send it a byte at a time", Kind::slow, 3},
        {"clients that never read their answer", Kind::notReading, 3},
        {"more silent clients than may be open at once", Kind::flood, kMaxConnections + 36},
    };
    const std::string callback = "/callback?code=1&state=S";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder rec;
        // Far longer than the test takes: whatever is answered here is
        // answered on its own merit, not at its time-out.
        auto l = Callback::create(0, rec.echo(), 60s);
        ASSERT_TRUE(l);
        std::vector<std::unique_ptr<Client>> others;
        for (std::size_t i = 0; i < c.count; ++i) {
            others.push_back(std::make_unique<Client>(l->port(), c.kind == Kind::notReading ? 4096 : 0));
            if (c.kind == Kind::notReading) others.back()->send("GET /big HTTP/1.1\r\n\r\n");
        }
        Client browser(l->port());
        browser.send("GET " + callback + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(browser.answer(), headerBlock("200 OK", callback.size()) + callback);

        // Past the maximum, the oldest were answered as silent to make room.
        const std::size_t madeRoom = c.kind == Kind::flood ? c.count + 1 - kMaxConnections : 0;
        for (std::size_t i = 0; i < c.count; ++i) {
            SCOPED_TRACE(i);
            Client& o = *others[i];
            if (c.kind == Kind::notReading) {
                // The rest of its answer was kept for it.
                std::string a = o.answer();
                EXPECT_TRUE(a == headerBlock("200 OK", bigBody().size()) + bigBody()) << a.size() << " bytes";
                continue;
            }
            if (i < madeRoom) {
                EXPECT_EQ(o.answer(), headerBlock("200 OK", 1) + "/");
                continue;
            }
            EXPECT_FALSE(o.hasData()) << "answered before its request came";
            std::string late = "/late" + std::to_string(i);
            std::string request = "GET " + late + " HTTP/1.1\r\n\r\n";
            if (c.kind == Kind::slow) {
                // Its one read takes what has come: a start of the request.
                for (std::size_t at = 0; at < request.size() && !o.hasData(20ms); ++at)
                    ::send(o.fd, request.data() + at, 1, MSG_NOSIGNAL);
                std::string a = o.answer();
                std::string b = body(a);
                EXPECT_TRUE(!b.empty() && late.starts_with(b)) << a;
                EXPECT_EQ(a, headerBlock("200 OK", b.size()) + b);
            } else {
                o.send(request);
                EXPECT_EQ(o.answer(), headerBlock("200 OK", late.size()) + late);
            }
        }
        EXPECT_EQ(rec.seen().size(), c.count + 1) << "one request taken from every connection";
    }
}

TEST(Listener, LetsGoOfAClientThatDoesNotTakeItsAnswerInTime) {
    Recorder rec;
    auto l = Callback::create(0, rec.echo(), 100ms);
    ASSERT_TRUE(l);
    Client slow(l->port(), 4096);
    slow.send("GET /big HTTP/1.1\r\n\r\n");
    // Reads a little at a time: the whole answer would take seconds.
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = recv(slow.fd, buf, sizeof buf, 0)) > 0;) {
        got.append(buf, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(1ms);
    }
    const std::string whole = headerBlock("200 OK", bigBody().size()) + bigBody();
    EXPECT_LT(got.size(), whole.size());
    EXPECT_TRUE(whole.starts_with(got));
    // And it is served on as before.
    EXPECT_EQ(get(l->port(), "/next"), headerBlock("200 OK", 5) + "/next");
}

TEST(Listener, KeepsServingWhileOutOfDescriptors) {
    Recorder rec;
    auto l = Callback::create(0, rec.echo(), 60s);
    ASSERT_TRUE(l);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<Client>());
    {
        // One more descriptor for the whole process: the listener can accept
        // one connection; the others wait in the system's queue meanwhile.
        struct Limit {
            rlimit old{};
            Limit() { getrlimit(RLIMIT_NOFILE, &old); }
            ~Limit() { setrlimit(RLIMIT_NOFILE, &old); }
        } limit;
        int lowest = dup(0);
        ASSERT_GE(lowest, 0);
        close(lowest);
        rlimit tight = limit.old;
        tight.rlim_cur = static_cast<rlim_t>(lowest) + 1;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        for (auto& c : clients) c->connectTo(l->port());
        // Each answer frees the descriptor for the next connection.
        for (std::size_t i = 0; i < clients.size(); ++i) {
            std::string target = "/" + std::to_string(i);
            clients[i]->send("GET " + target + " HTTP/1.1\r\n\r\n");
            EXPECT_EQ(clients[i]->answer(), headerBlock("200 OK", target.size()) + target);
        }
    }
    EXPECT_EQ(rec.seen(), (std::vector<std::string>{"/0", "/1", "/2", "/3"}));
}

TEST(Listener, StoppingFreesThePort) {
    Recorder rec;
    auto l = Callback::create(0, rec.handler());
    ASSERT_TRUE(l);
    auto port = l->port();
    EXPECT_FALSE(Callback::create(port, rec.handler())) << "no second listener on a taken port";
    l->stop();
    l->stop();  // again: nothing more happens
    EXPECT_TRUE(refused(port));
    auto again = Callback::create(port, rec.handler());
    ASSERT_TRUE(again) << "the port is free when stop() returns";
    // Dropping the last reference stops too.
    again.reset();
    EXPECT_TRUE(refused(port));
}

TEST(Listener, StopsWhileAConnectionIsServed) {
    std::atomic<bool> inside{false};
    auto l = Callback::create(0, [&](const std::string&) {
        inside = true;
        std::this_thread::sleep_for(200ms);
        return HitAnswer{200, "late"};
    });
    ASSERT_TRUE(l);
    auto port = l->port();
    Client c(port);
    c.send("GET / HTTP/1.1\r\n\r\n");
    while (!inside) std::this_thread::sleep_for(1ms);
    l.reset();  // from this thread, while the listener's thread is in the handler
    EXPECT_TRUE(refused(port));
    EXPECT_EQ(c.answer(), headerBlock("200 OK", 4) + "late") << "the connection being served is finished";
}

TEST(Listener, StoppingClosesWaitingConnectionsAndFinishesAnswers) {
    Recorder rec;
    auto l = Callback::create(0, rec.echo(), 60s);
    ASSERT_TRUE(l);
    auto port = l->port();
    Client waiting(port);
    Client reader(port, 4096);
    reader.send("GET /big HTTP/1.1\r\n\r\n");
    // Its request taken, so the connection before it was accepted too.
    while (rec.seen().empty()) std::this_thread::sleep_for(1ms);
    l->stop();
    EXPECT_TRUE(refused(port));
    EXPECT_EQ(waiting.answer(), "") << "no request is taken once stopped";
    std::string a = reader.answer();
    EXPECT_TRUE(a == headerBlock("200 OK", bigBody().size()) + bigBody()) << a.size() << " bytes";
    EXPECT_EQ(rec.seen(), (std::vector<std::string>{"/big"}));
}

// ---- The sign-in page and the calls ----

TEST(SignIn, SignedInCallbackOnTheWire) {
    Harness h;
    auto port = freePort();
    EXPECT_EQ(h.call("listen", {{"state", "S"}, {"ports", {port}}}).value, (Json{{"port", port}}));
    const std::string page =
        "<!doctype html><meta charset=utf-8><title>Framewick</title><body style='background:#0a0b0d;color:#f4efe4;"
        "font:16px system-ui;display:grid;place-items:center;height:100vh;margin:0'><div style='text-align:center'>"
        "<b>Signed in</b><p style='color:#9e9d95'>You can go back to Final Cut Pro.</p></div>";
    EXPECT_EQ(get(port, "/callback?code=abc&state=S"), headerBlock("200 OK", page.size()) + page);
    ASSERT_TRUE(h.runUntil([&] { return signins(h).size() == 1; }));
    EXPECT_EQ(signins(h)[0], (Json{{"code", "abc"}, {"state", "S"}}));

    // A real HTTP client gets the same bytes.
    EXPECT_EQ(curl("http://127.0.0.1:" + std::to_string(port) + "/callback?code=abc&state=S"),
              headerBlock("200 OK", page.size()) + page);
    ASSERT_TRUE(h.runUntil([&] { return signins(h).size() == 2; }));
    EXPECT_EQ(h.call("unlisten").value, true);
}

TEST(SignIn, OutcomesAndParameters) {
    struct Case {
        std::string state;  // listened for; "\x01" for no state at all
        std::string target;
        bool signedIn;
        Json params;
    };
    const Case cases[] = {
        {"S", "/callback?code=abc&state=X", false, {{"code", "abc"}, {"state", "X"}}},
        {"S", "/callback?code=&state=S", false, {{"code", ""}, {"state", "S"}}},
        {"S", "/callback?state=S", false, {{"state", "S"}}},
        {"S", "/callback", false, Json::object()},
        {"\x01", "/callback?code=c&state=", true, {{"code", "c"}, {"state", ""}}},
        {"\x01", "/callback?code=c&state", true, {{"code", "c"}, {"state", ""}}},
        {"\x01", "/callback?code=c", false, {{"code", "c"}}},
        {"S", "/callback?state=S&code=1&state=T", true, {{"code", "1"}, {"state", "S"}}},
        {"S", "/callback?state=T&code=1&state=S", false, {{"code", "1"}, {"state", "T"}}},
        {"S", "/callback?code=a%2Bb+c&state=S&flag&&=v", true,
         {{"code", "a+b+c"}, {"state", "S"}, {"flag", ""}, {"", "v"}}},
        {"%26", "/callback?code=1&state=%2526", true, {{"code", "1"}, {"state", "%26"}}},  // decoded once
        {"&", "/callback?code=1&state=%26", true, {{"code", "1"}, {"state", "&"}}},
        {"S 1", "/callback?code=%zz&st%61te=S%201", true, {{"code", "%zz"}, {"state", "S 1"}}},
        {"S", "/callback?code=%FF&state=S", true, {{"code", "\xEF\xBF\xBD"}, {"state", "S"}}},
        {"S", "/%63allback?code=1&state=S", true, {{"code", "1"}, {"state", "S"}}},
        {"S", "/callback?code=1&state=S#frag", true, {{"code", "1"}, {"state", "S"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Harness h;
        auto port = freePort();
        Json args{{"ports", {port}}};
        if (c.state != "\x01") args["state"] = c.state;
        ASSERT_EQ(listenOn(h, args), port);
        std::string b = body(get(port, c.target));
        EXPECT_NE(b.find(c.signedIn ? "<b>Signed in</b><p style='color:#9e9d95'>You can go back to Final Cut Pro.</p>"
                                    : "<b>Not signed in</b><p style='color:#9e9d95'>Go back to Final Cut Pro and try again.</p>"),
                  std::string::npos)
            << b;
        ASSERT_TRUE(h.runUntil([&] { return signins(h).size() == 1; }));
        EXPECT_EQ(signins(h)[0], c.params);
    }
}

TEST(SignIn, OtherAddressesAreNotFoundAndSendNothing) {
    Harness h;
    auto port = freePort();
    ASSERT_EQ(listenOn(h, {{"state", "S"}, {"ports", {port}}}), port);
    for (std::string target : {"/favicon.ico", "/", "/callback/", "/callbackx?code=1&state=S", "/x/../callback?code=1",
                               "/callback%00?code=1", "//evil/callback?code=1", "*"}) {
        EXPECT_EQ(get(port, target), kNotFound) << target;
    }
    EXPECT_EQ(roundTrip(port, "POST /callback?code=1&state=S HTTP/1.1\r\n\r\n"), kNotFound);
    settle(h);
    EXPECT_TRUE(signins(h).empty());
}

TEST(SignIn, BackNameIsShownAsTextAndCountedInBytes) {
    // A port that served a connection lingers a while after it (no address
    // reuse), so each listen here takes a fresh one.
    Harness h;
    auto port = freePort();
    ASSERT_EQ(listenOn(h, {{"ports", {port}}, {"back", "<b>A&B's \"cut\"</b>"}}), port);
    std::string answer = get(port, "/callback?code=1&state=");
    EXPECT_NE(answer.find("You can go back to &lt;b&gt;A&amp;B&#39;s &quot;cut&quot;&lt;/b&gt;.</p>"), std::string::npos)
        << answer;

    // Non-ASCII letters: the length counts bytes, not characters.
    port = freePort();
    ASSERT_EQ(listenOn(h, {{"ports", {port}}, {"back", "Fin\xC3\xA1l C\xC3\xBCt \xE2\x9C\x82"}}), port);
    answer = get(port, "/callback?code=1&state=");
    std::string b = body(answer);
    EXPECT_NE(b.find("You can go back to Fin\xC3\xA1l C\xC3\xBCt \xE2\x9C\x82."), std::string::npos);
    EXPECT_EQ(answer.substr(0, answer.size() - b.size()), headerBlock("200 OK", b.size()));

    // Empty or missing: Final Cut Pro.
    port = freePort();
    ASSERT_EQ(listenOn(h, {{"ports", {port}}, {"back", ""}}), port);
    EXPECT_NE(get(port, "/callback?code=1").find("Go back to Final Cut Pro and try again."), std::string::npos);
}

TEST(SignIn, SilentBrowserGetsNotFound) {
    // The calls give a connection 5 s; the same handler here with less.
    Harness h;
    auto l = Callback::create(0, fw::net::signInHandler("S", "Final Cut Pro", h.native), 100ms);
    ASSERT_TRUE(l);
    Client silent(l->port());
    EXPECT_EQ(silent.answer(), kNotFound);
    settle(h);
    EXPECT_TRUE(signins(h).empty());
}

TEST(SignIn, PageStillShownWhenTheBridgeIsGone) {
    auto handler = fw::net::signInHandler("S", "Final Cut Pro", std::weak_ptr<fw::Native>());
    HitAnswer a = handler("/callback?code=1&state=S");
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.html.find("<b>Signed in</b>"), std::string::npos);
}

TEST(SignIn, ListenReplacesAndFallsBack) {
    Harness h;
    auto p1 = freePort(), p2 = freePort();
    ASSERT_EQ(listenOn(h, {{"state", "A"}, {"ports", {p1}}}), p1);
    // A second listen replaces the first.
    ASSERT_EQ(listenOn(h, {{"state", "B"}, {"ports", {p2}}}), p2);
    EXPECT_TRUE(refused(p1));
    EXPECT_NE(get(p2, "/callback?code=1&state=B").find("<b>Signed in</b>"), std::string::npos);
    {
        // The first port taken by someone else: the second is used.
        TakenPort taken;
        auto p3 = freePort();
        EXPECT_EQ(listenOn(h, {{"ports", {taken.port, p3}}}), p3);
        EXPECT_TRUE(refused(p2));
        // A long list costs one attempt per distinct port.
        auto p4 = freePort();
        Json many = Json::array();
        for (int i = 0; i < 100000; ++i) many.push_back(taken.port);
        many.push_back(p4);
        EXPECT_EQ(listenOn(h, {{"ports", many}}), p4);
        // Every port taken.
        auto o = h.call("listen", {{"ports", {taken.port}}});
        EXPECT_EQ(o.error, kBusy);
        EXPECT_TRUE(refused(p4)) << "the previous listener is stopped all the same";
    }
}

TEST(SignIn, ListenWithoutUsablePortsFails) {
    Harness h;
    auto port = freePort();
    for (Json args : {Json::object(), Json{{"ports", Json::array()}}, Json{{"ports", "47841"}},
                      Json{{"ports", {{"port", port}}}}, Json{{"ports", {"47841", true, nullptr, Json::array()}}}}) {
        ASSERT_EQ(listenOn(h, {{"ports", {port}}}), port);
        auto o = h.call("listen", args);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, kBusy) << args.dump();
        EXPECT_TRUE(refused(port)) << args.dump();
    }
}

TEST(SignIn, PortNumbersWrapAtSixteenBits) {
    struct Case { Json value; std::optional<std::uint16_t> port; };
    const Case cases[] = {
        {47841, 47841},
        {65536 + 47841, 47841},
        {-1, 65535},
        {std::numeric_limits<std::int64_t>::min(), 0},
        {std::numeric_limits<std::uint64_t>::max(), 65535},
        {47841.9, 47841},           // the fraction is dropped
        {-0.5, 0},
        {-1.5, 65535},
        {4503599627370496.0 + 7, 7},  // 2^52 + 7
        {1e300, std::nullopt},      // any port, but no undefined behaviour: checked below
        {std::nan(""), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {"80", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = fw::net::portFrom(c.value);
        if (c.value.is_number_float() && c.value.get<double>() == 1e300) {
            EXPECT_TRUE(p.has_value());
            continue;
        }
        EXPECT_EQ(p, c.port) << c.value.dump();
    }
    // Through the call: a port given as 65,536 more is the same port.
    Harness h;
    auto port = freePort();
    EXPECT_EQ(listenOn(h, {{"ports", Json::array({"x", port + 65536})}}), port);
    // Port 0 (65,536 here) leaves the choice to the system, and the answer
    // names the port actually taken.
    int any = listenOn(h, {{"ports", {65536}}});
    EXPECT_GT(any, 0);
    EXPECT_FALSE(refused(static_cast<std::uint16_t>(any)));
}

TEST(SignIn, UnlistenFreesThePort) {
    Harness h;
    EXPECT_EQ(h.call("unlisten").value, true) << "nothing to stop";
    auto port = freePort();
    ASSERT_EQ(listenOn(h, {{"ports", {port}}}), port);
    EXPECT_EQ(h.call("unlisten").value, true);
    EXPECT_TRUE(refused(port));
    EXPECT_EQ(listenOn(h, {{"ports", {port}}}), port) << "a new listen can take it again";
    EXPECT_EQ(h.call("unlisten", {{"anything", 1}}).value, true);
    EXPECT_EQ(h.call("unlisten").value, true);
}

TEST(SignIn, ListenerStopsWithTheBridge) {
    Harness h;
    auto port = freePort();
    ASSERT_EQ(listenOn(h, {{"ports", {port}}}), port);
    h.native.reset();
    EXPECT_TRUE(refused(port));
}

TEST(SignIn, OpenHandsHttpsLinksToTheBrowser) {
    Harness h;
    for (const std::string& url : std::vector<std::string>{"http://127.0.0.1:47841/callback", "", "https://", "https:example.com", "HTTPS://example.com",
                            "ftp://example.com", "javascript:alert(1)", "file:///etc/passwd", "example.com",
                            " https://example.com", "https://exa mple.com", "https://a.com/\0x"s}) {
        auto o = h.call("open", {{"url", url}});
        EXPECT_EQ(o.error, "That link isn't allowed.") << testing::PrintToString(url);
    }
    EXPECT_EQ(h.call("open").error, "That link isn't allowed.");
    EXPECT_EQ(h.call("open", {{"url", 5}}).error, "That link isn't allowed.");
    EXPECT_TRUE(h.workspace.opened.empty());

    const std::string link = "https://sign-in.example/authorize?code_challenge=x&state=S&redirect_uri=http%3A%2F%2F127.0.0.1";
    EXPECT_EQ(h.call("open", {{"url", link}}).value, true);
    h.workspace.accepts = false;
    EXPECT_EQ(h.call("open", {{"url", "https://127.0.0.1:8443/"}}).value, false) << "the desktop refused it";
    EXPECT_EQ(h.workspace.opened, (std::vector<std::string>{link, "https://127.0.0.1:8443/"}));
}
