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
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "bridge/Utf8.h"

namespace fw::net {

namespace {

constexpr std::size_t kReadBytes = 8192;
constexpr int kBacklog = 4;

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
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
    std::chrono::milliseconds receiveTimeout;

    ~State() { closeQuietly(wakeFd); }

    void serve(int conn) const;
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

// One connection: one read, one answer, closed.
void Callback::State::serve(int conn) const {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(receiveTimeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(receiveTimeout.count() % 1000 * 1000);
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    std::array<char, kReadBytes> buffer{};
    ssize_t got;
    do got = ::recv(conn, buffer.data(), buffer.size(), 0);
    while (got < 0 && errno == EINTR);
    std::string request = got > 0 ? repairUtf8(std::string_view(buffer.data(), static_cast<std::size_t>(got))) : "";

    HitAnswer answer;
    try {
        answer = onHit(requestTarget(request));
    } catch (...) {
        answer = {};  // a handler that cannot answer: nothing here
    }
    std::string bytes = answerBytes(answer);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // No SIGPIPE when the client has gone: the write just fails.
        ssize_t n = ::send(conn, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(conn);
}

void Callback::State::run() {
    for (;;) {
        int fd;
        {
            std::lock_guard lock(mutex);
            if (stopped) break;
            fd = listenFd;
            polling = true;
        }
        // Stopping closes listenFd under the mutex and makes wakeFd readable,
        // so a poll() that sees a closed (or reused) number returns at once.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        int conn = -1;
        bool pause = false;
        {
            std::lock_guard lock(mutex);
            polling = false;
            idle.notify_all();
            if (stopped) break;
            if (ready > 0 && (fds[0].revents & POLLIN)) {
                conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                // Out of descriptors or memory: the connection stays queued and
                // poll() would report it at once again; wait a little first.
                if (conn < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM))
                    pause = true;
            }
        }
        if (conn >= 0) serve(conn);
        if (pause) {
            pollfd wake{wakeFd, POLLIN, 0};
            ::poll(&wake, 1, 100);
        }
    }
}

Callback::Callback(std::shared_ptr<State> state, std::uint16_t port) : state_(std::move(state)), port_(port) {}

Callback::~Callback() { stop(); }

std::shared_ptr<Callback> Callback::create(std::uint16_t port, HitHandler onHit,
                                           std::chrono::milliseconds receiveTimeout) {
    // Close-on-exec, so that a browser or any other program we launch never
    // inherits the socket and keeps the port after we stop. Non-blocking, so
    // that a connection that goes away between readiness and accept() never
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
    state->receiveTimeout = std::max(receiveTimeout, std::chrono::milliseconds(1));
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
    // (it wakes at once), so that the port is free when this returns. A
    // connection being served is not waited for.
    s.idle.wait(lock, [&] { return !s.polling; });
}

}  // namespace fw::net
