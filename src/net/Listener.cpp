#include "net/Listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "bridge/Utf8.h"

namespace fw::net {

namespace {

using Clock = std::chrono::steady_clock;

// Connections the system may hold for us until they are accepted.
constexpr int kBacklog = static_cast<int>(kMaxConnections);
// How long accepting rests when the system is out of descriptors or memory:
// the connection stays queued and poll() would report it again at once.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// One accepted connection: until its deadline it waits for its one read; once
// answered, it has a new deadline to take the rest of the answer.
struct Connection {
    int fd = -1;  // -1 once closed
    Clock::time_point deadline;
    bool answered = false;
    std::string out;  // the answer's bytes, once answered
    std::size_t sent = 0;
};

// Errors of accept() that concern only the connection it took (now gone) or
// an interruption: the next connection may be accepted straight away.
bool acceptCanGoOn(int error) {
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPERM:  // refused by a firewall rule
    case EPROTO:
    case ENOPROTOOPT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}

}  // namespace

// What the listener's thread shares with the listener. The thread holds it,
// never the listener itself.
struct Callback::State {
    std::mutex mutex;
    std::condition_variable idle;
    int listenFd = -1;  // -1 once closed
    int wakeFd = -1;    // readable once stopped
    bool stopped = false;
    bool polling = false;  // the thread is (about to be) inside poll() on listenFd
    HitHandler onHit;
    std::chrono::milliseconds timeout;

    // The thread's own: the open connections, longest open first, and when
    // accepting may start again after running out of descriptors.
    std::vector<Connection> open;
    Clock::time_point acceptRestsUntil;

    ~State() {
        closeQuietly(wakeFd);
        for (auto& c : open) closeQuietly(c.fd);
    }

    bool isStopped() {
        std::lock_guard lock(mutex);
        return stopped;
    }

    std::vector<int> acceptWaiting(int fd);
    void admit(int fd);
    void makeRoom();
    void receive(Connection& c, bool timeUp);
    void answer(Connection& c, std::string_view received);
    static void send(Connection& c);
    static void close(Connection& c);
    void run();
};

std::string requestTarget(std::string_view request) {
    std::string_view line = request.substr(0, request.find("\r\n"));
    std::vector<std::string_view> pieces;
    while (!line.empty() && pieces.size() < 2) {
        std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        std::size_t end = line.find(' ');
        pieces.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    if (pieces.size() >= 2 && pieces[0] == "GET") return std::string(pieces[1]);
    return "/";
}

std::string answerBytes(const HitAnswer& answer) {
    std::string out = "HTTP/1.1 ";
    out += answer.status == 200 ? "200 OK" : "404 Not Found";
    out += "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer"
           "\r\nContent-Length: ";
    out += std::to_string(answer.html.size());
    out += "\r\nConnection: close\r\n\r\n";
    out += answer.html;
    return out;
}

std::string answerTo(std::string_view received, const HitHandler& onHit) {
    HitAnswer answer;
    try {
        answer = onHit(requestTarget(repairUtf8(received)));
    } catch (...) {
        answer = {};  // a handler that cannot answer: nothing here
    }
    return answerBytes(answer);
}

void Callback::State::close(Connection& c) {
    closeQuietly(c.fd);
    c.fd = -1;
}

// Writes what the client takes now of the rest of the answer; closes the
// connection once all is written, or when a write writes nothing or fails.
void Callback::State::send(Connection& c) {
    while (c.sent < c.out.size()) {
        // No SIGPIPE when the client has gone: the write just fails.
        ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // the rest when the client reads
        if (n <= 0) break;
        c.sent += static_cast<std::size_t>(n);
    }
    close(c);
}

void Callback::State::answer(Connection& c, std::string_view received) {
    // Once stopped, no more requests are taken: the handler may already be
    // gone with whoever stopped the listener.
    if (isStopped()) {
        close(c);
        return;
    }
    c.out = answerTo(received, onHit);
    c.answered = true;
    c.deadline = Clock::now() + timeout;
    send(c);
}

// The connection's one read, when it has come: the bytes, or nothing when the
// client closed or failed. With `timeUp`, no bytes yet counts as the read too.
void Callback::State::receive(Connection& c, bool timeUp) {
    std::array<char, kRequestBytes> buffer{};
    ssize_t got;
    do got = ::recv(c.fd, buffer.data(), buffer.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !timeUp) return;
    answer(c, got > 0 ? std::string_view(buffer.data(), static_cast<std::size_t>(got)) : std::string_view());
}

// At most kMaxConnections are open. To make room for a newcomer, the
// connection open longest is finished now, as if its time were up: answered
// from what it has sent (nothing: as silent), given what of the answer its
// socket takes at once, and closed. Refusing newcomers instead would let a
// local process that holds the maximum of silent connections lock the browser
// out; this way a flood only pushes out its own oldest connections, while the
// browser's callback, which sends its request as it connects, is answered as
// soon as it is accepted (or as soon as its request comes, ahead of any
// newcomer), long before as many newer connections could push it out.
void Callback::State::makeRoom() {
    Connection& oldest = open.front();
    if (!oldest.answered) receive(oldest, /*timeUp=*/true);
    close(oldest);
    open.erase(open.begin());
}

void Callback::State::admit(int fd) {
    if (open.size() >= kMaxConnections) makeRoom();
    Connection& c = open.emplace_back();
    c.fd = fd;
    c.deadline = Clock::now() + timeout;
    // The request is often there already.
    receive(c, /*timeUp=*/false);
    if (c.fd < 0) open.pop_back();
}

// The connections waiting on the listening socket, at most a round's worth.
// Runs with the mutex held, so that stop() cannot close `fd` meanwhile.
std::vector<int> Callback::State::acceptWaiting(int fd) {
    std::vector<int> accepted;
    for (std::size_t tries = 0; accepted.size() < kMaxConnections && tries < 2 * kMaxConnections; ++tries) {
        int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (conn >= 0) {
            accepted.push_back(conn);
            continue;
        }
        if (acceptCanGoOn(errno)) continue;
        // Out of descriptors or memory (or anything unforeseen): the
        // connection stays queued, and accepting rests a while instead of
        // spinning, while the open connections are still served.
        if (errno != EAGAIN && errno != EWOULDBLOCK) acceptRestsUntil = Clock::now() + kAcceptRest;
        break;
    }
    return accepted;
}

void Callback::State::run() {
    std::vector<pollfd> fds;
    for (;;) {
        int fd = -1;
        {
            std::lock_guard lock(mutex);
            if (!stopped) {
                fd = listenFd;
                polling = true;
            }
        }
        if (fd < 0) {
            // Stopped: the answers being written are finished; connections
            // still waiting for their request are not answered.
            for (auto& c : open)
                if (!c.answered) close(c);
            std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
            if (open.empty()) return;
        }

        auto now = Clock::now();
        auto until = Clock::time_point::max();
        fds.clear();
        if (fd >= 0) {
            // Stopping closes listenFd under the mutex and makes wakeFd
            // readable, so a poll() that sees a closed (or reused) number
            // returns at once.
            bool resting = now < acceptRestsUntil;
            fds.push_back({wakeFd, POLLIN, 0});
            fds.push_back({fd, static_cast<short>(resting ? 0 : POLLIN), 0});
            if (resting) until = acceptRestsUntil;
        }
        const std::size_t first = fds.size();
        for (const auto& c : open) {
            fds.push_back({c.fd, static_cast<short>(c.answered ? POLLOUT : POLLIN), 0});
            until = std::min(until, c.deadline);
        }
        int wait = -1;
        if (until != Clock::time_point::max()) {
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            wait = static_cast<int>(std::clamp<decltype(ms)>(ms, 0, std::numeric_limits<int>::max()));
        }
        int ready = ::poll(fds.data(), fds.size(), wait);

        std::vector<int> accepted;
        if (fd >= 0) {
            std::lock_guard lock(mutex);
            polling = false;
            idle.notify_all();
            if (!stopped && ready > 0 && (fds[1].revents & POLLIN)) accepted = acceptWaiting(fd);
        }

        // The open connections first, so that one whose request has come is
        // answered before a newcomer could push it out.
        now = Clock::now();
        for (std::size_t i = 0; i < open.size(); ++i) {
            Connection& c = open[i];
            if (ready > 0 && fds[first + i].revents != 0) {
                if (c.answered) send(c);
                else receive(c, /*timeUp=*/false);
            }
            if (c.fd >= 0 && now >= c.deadline) {
                if (c.answered) close(c);  // the client did not take its answer in time
                else receive(c, /*timeUp=*/true);
            }
        }
        std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
        for (int conn : accepted) admit(conn);
    }
}

Callback::Callback(std::shared_ptr<State> state, std::uint16_t port) : state_(std::move(state)), port_(port) {}

Callback::~Callback() { stop(); }

std::shared_ptr<Callback> Callback::create(std::uint16_t port, HitHandler onHit,
                                           std::chrono::milliseconds receiveTimeout) {
    // Close-on-exec, so that a browser or any other program we launch never
    // inherits the socket and keeps the port after we stop. Non-blocking, as
    // is every connection, so that nothing a client does or fails to do ever
    // holds the thread. No socket option is set: in particular no address
    // reuse, so a port in use by anyone stays theirs.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kBacklog) != 0) {
        ::close(fd);
        return nullptr;
    }
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return nullptr;
    }
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(fd);
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->listenFd = fd;
    state->wakeFd = wake;
    state->onHit = std::move(onHit);
    state->timeout = std::max(receiveTimeout, std::chrono::milliseconds(1));
    std::shared_ptr<Callback> listener(new Callback(state, ntohs(addr.sin_port)));
    try {
        std::thread([state] { state->run(); }).detach();
    } catch (const std::system_error&) {
        return nullptr;  // the listener's destructor closes the socket
    }
    return listener;
}

void Callback::stop() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.stopped) return;
    s.stopped = true;
    // Refuse new connections at once, even before the last reference to the
    // socket is gone.
    ::shutdown(s.listenFd, SHUT_RDWR);
    ::close(s.listenFd);
    s.listenFd = -1;
    std::uint64_t one = 1;
    while (::write(s.wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // A poll() in progress holds the socket until it returns: wait for that
    // (it wakes at once), so that the port is free when this returns. The
    // open connections are not waited for: the thread closes or finishes them.
    s.idle.wait(lock, [&] { return !s.polling; });
}

}  // namespace fw::net
