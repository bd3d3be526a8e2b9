#pragma once
// The answer to one message: a value or one sentence, given exactly once.
#include <functional>
#include <string>

#include "bridge/Json.h"
#include "bridge/Utf8.h"

namespace fw {

struct Outcome {
    bool ok = false;
    Json value;         // when ok
    std::string error;  // when not ok
    static Outcome success(Json v) { return {true, std::move(v), {}}; }
    // A sentence may quote a file name that is not UTF-8: it reaches the page
    // repaired, like any other text.
    static Outcome failure(std::string words) {
        if (!isUtf8(words)) words = repairUtf8(words);
        return {false, nullptr, std::move(words)};
    }
};

// Answers once. A Responder dropped before answering still answers, with a
// sentence saying the call stopped, so the page's promise always settles.
class Responder {
public:
    using Fn = std::function<void(Outcome)>;
    Responder() = default;
    explicit Responder(Fn fn) : fn_(std::move(fn)) {}
    Responder(Responder&& o) noexcept : fn_(std::exchange(o.fn_, nullptr)) {}
    Responder& operator=(Responder&&) = delete;
    Responder(const Responder&) = delete;
    ~Responder() {
        if (fn_) answer(Outcome::failure("The call stopped before it finished."));
    }
    void answer(Outcome o) {
        if (auto fn = std::exchange(fn_, nullptr)) fn(std::move(o));
    }
    bool answered() const { return !fn_; }

private:
    Fn fn_;
};

}  // namespace fw
