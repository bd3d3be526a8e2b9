#pragma once
// The loopback sign-in listener: a minimal HTTP/1.1 server on 127.0.0.1 that
// reads once per connection, answers once and closes.
#include <chrono>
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

// A running listener. Readiness of its socket is watched by a thread of its
// own, which serves the waiting connections one at a time in arrival order.
// That thread never keeps the listener alive: dropping the last reference
// stops it.
class Callback {
public:
    // Listens on 127.0.0.1:`port` (0: any free port) with `onHit`, giving each
    // connection `receiveTimeout` to send its request. Null when the port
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
    // one still gets its answer). Unless a connection is being served, the port
    // is free again when this returns.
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

}  // namespace fw::net
