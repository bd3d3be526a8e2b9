#include "bridge/Task.h"

namespace fw {
namespace {

// An eager coroutine that owns itself: it frees its frame when it finishes.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

Detached runDetached(Task<void> task) { co_await task; }

}  // namespace

void detach(Task<void> task) { runDetached(std::move(task)); }

}  // namespace fw
