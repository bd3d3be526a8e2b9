#pragma once
// A small lazy coroutine task. A call that waits `co_await`s; the awaiting
// coroutine resumes when the awaited one finishes (symmetric transfer), and an
// exception thrown inside is rethrown at the `co_await`.
//
// Waiting for time or for work on another thread goes through the main queue
// (`sleepFor`, `onWorker`), so every resumption happens on the main thread.
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "bridge/Workers.h"
#include "platform/MainQueue.h"

namespace fw {

template <class T = void>
class Task;

namespace detail {

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto c = h.promise().continuation;
            return c ? c : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

}  // namespace detail

// Owns the coroutine frame and makes a task awaitable; the value comes from
// the derived task's await_resume.
template <class Promise>
class TaskHandle {
public:
    TaskHandle(TaskHandle&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    TaskHandle& operator=(TaskHandle&& o) noexcept {
        if (this != &o) { reset(); h_ = std::exchange(o.h_, {}); }
        return *this;
    }
    ~TaskHandle() { reset(); }

    bool await_ready() const noexcept { return !h_ || h_.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        h_.promise().continuation = awaiting;
        return h_;
    }

protected:
    explicit TaskHandle(std::coroutine_handle<Promise> h) : h_(h) {}
    Promise& promise() {
        if (h_.promise().error) std::rethrow_exception(h_.promise().error);
        return h_.promise();
    }

private:
    void reset() { if (h_) h_.destroy(); h_ = {}; }
    std::coroutine_handle<Promise> h_;
};

template <class T>
struct TaskPromise : detail::PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object();
    template <class U>
    void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
};

template <>
struct TaskPromise<void> : detail::PromiseBase {
    Task<void> get_return_object();
    void return_void() noexcept {}
};

template <class T>
class [[nodiscard]] Task : public TaskHandle<TaskPromise<T>> {
public:
    using promise_type = TaskPromise<T>;
    T await_resume() {
        if constexpr (std::is_void_v<T>) this->promise();
        else return std::move(*this->promise().value);
    }

private:
    friend promise_type;
    explicit Task(std::coroutine_handle<promise_type> h) : TaskHandle<promise_type>(h) {}
};

template <class T>
Task<T> TaskPromise<T>::get_return_object() {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

// Starts `task` now and lets it run to its end on its own. The task must catch
// what it throws (an escaping exception terminates, by design: roots answer).
void detach(Task<void> task);

// Suspends the awaiting coroutine for `delay`; it resumes on the main queue.
struct SleepFor {
    platform::MainQueue& queue;
    std::chrono::milliseconds delay;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        queue.after(delay, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};
inline SleepFor sleepFor(platform::MainQueue& q, std::chrono::milliseconds d) { return {q, d}; }

// Runs `work` on the worker pool and resumes the awaiting coroutine with its
// result (or its exception) on the main queue. For work that blocks.
// Keep the awaiter in a named local when `work` owns anything
// (`auto w = onWorker(...); co_await w;`): GCC 12 may destroy a temporary
// of a co_await expression twice.
template <class F>
struct OnWorker {
    using R = std::invoke_result_t<F&>;
    platform::MainQueue& queue;
    F work;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
    std::exception_ptr error;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        workers::run([this, h, link = queue.link()] {
            try {
                if constexpr (std::is_void_v<R>) { work(); result = true; }
                else result.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
            // Dropped when the queue is gone: nothing is left to resume on.
            link->post([h] { h.resume(); });
        });
    }
    R await_resume() {
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<R>) return std::move(*result);
    }
};
template <class F>
OnWorker<std::decay_t<F>> onWorker(platform::MainQueue& q, F&& work) {
    return {q, std::forward<F>(work), {}, {}};
}

}  // namespace fw
