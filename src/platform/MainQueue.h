#pragma once
// The main thread's queue: every bridge call, every event evaluation and every
// timer runs here. Work that arrives on other threads only hands jobs to it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace fw::platform {

// A move-only callable with no arguments (jobs may own move-only state).
class Job {
public:
    Job() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Job>>>
    Job(F&& f) : p_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
    Job(Job&&) noexcept = default;
    Job& operator=(Job&&) noexcept = default;
    explicit operator bool() const { return p_ != nullptr; }
    void operator()() { p_->call(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call() = 0;
    };
    template <class F>
    struct Impl final : Base {
        F f;
        explicit Impl(F&& x) : f(std::move(x)) {}
        explicit Impl(const F& x) : f(x) {}
        void call() override { f(); }
    };
    std::unique_ptr<Base> p_;
};

class MainQueue {
public:
    using TimerId = std::uint64_t;

    virtual ~MainQueue() = default;

    // Runs `job` later on the main thread, after every job posted before it.
    // Safe from any thread; never runs the job inline.
    virtual void post(Job job) = 0;

    // Runs `job` on the main thread once `delay` has passed. Main thread only.
    virtual TimerId after(std::chrono::milliseconds delay, Job job) = 0;

    // Cancels a timer that has not fired; unknown or fired ids are ignored.
    virtual void cancel(TimerId id) = 0;
};

}  // namespace fw::platform
