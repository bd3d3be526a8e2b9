#pragma once
// The loopback sign-in listener: a minimal HTTP/1.1 server on 127.0.0.1 that
// reads once per connection, answers once and closes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace fw::net {

// What the listener answers one request with: 200 gives "200 OK", any other
// status "404 Not Found".
struct HitAnswer {
    int status = 404;
    std::string html;
};

// Decides the answer for one request target. Runs on the listener's thread.
using HitHandler = std::function<HitAnswer(const std::string& target)>;

// The most bytes of a request the listener looks at: its one read.
inline constexpr std::size_t kRequestBytes = 8192;

// The most connections a listener keeps open at once. Past it, the one that
// has been open longest is finished at once to make room (see Listener.cpp).
inline constexpr std::size_t kMaxConnections = 64;

// A running listener. A thread of its own watches its socket and every open
// connection at once, and serves each connection as soon as its request has
// come (or its time is up), so that no connection waits for another. That
// thread never keeps the listener alive: dropping the last reference stops it.
class Callback {
public:
    // Listens on 127.0.0.1:`port` (0: any free port) with `onHit`, giving each
    // connection `receiveTimeout` from its arrival to send its request (and
    // as long again, once answered, to take the answer). Null when the port
    // cannot be taken.
    static std::shared_ptr<Callback> create(std::uint16_t port, HitHandler onHit,
                                            std::chrono::milliseconds receiveTimeout = std::chrono::seconds(5));
    ~Callback();
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;

    // The bound port.
    std::uint16_t port() const { return port_; }

    // Stops listening and closes the listening socket; safe to call more than
    // once and from any thread, also while a connection is being served (that
    // one still gets its answer, as do the ones whose answer is being written;
    // connections still waiting for their request are closed unanswered).
    // When no connection has come, the port is free again when this returns
    // (one that came leaves the port with the system a while longer).
    void stop();

private:
    struct State;
    Callback(std::shared_ptr<State> state, std::uint16_t port);
    std::shared_ptr<State> state_;
    std::uint16_t port_;
};

// The request target of the text a client sent: the second space-separated
// piece of the request line when the first is exactly "GET", else "/".
std::string requestTarget(std::string_view request);

// The bytes of the answer: status line, the fixed header block, then the body.
std::string answerBytes(const HitAnswer& answer);

// The bytes answering a connection whose one read gave `received` (nothing
// for no bytes, a closed connection or a time-out): the text with invalid
// UTF-8 repaired, its target, `onHit`'s answer to it (an empty 404 when it
// throws).
std::string answerTo(std::string_view received, const HitHandler& onHit);

}  // namespace fw::net
