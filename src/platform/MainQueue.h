#pragma once
// The main thread's queue: every bridge call, every event evaluation and every
// timer runs here. Work that arrives on other threads only hands jobs to it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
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

class MainQueue;

// Posting for threads that may outlive the queue (workers, network threads):
// once the queue is gone, a job posted through the link is dropped.
class QueueLink {
public:
    explicit QueueLink(MainQueue* queue) : queue_(queue) {}
    inline void post(Job job);
    void cut() {
        std::lock_guard lock(mutex_);
        queue_ = nullptr;
    }

private:
    std::mutex mutex_;
    MainQueue* queue_;
};

class MainQueue {
public:
    using TimerId = std::uint64_t;

    virtual ~MainQueue() { retire(); }

    // The link that outliving threads post through.
    std::shared_ptr<QueueLink> link() const { return link_; }

    // Runs `job` later on the main thread, after every job posted before it.
    // Safe from any thread; never runs the job inline.
    virtual void post(Job job) = 0;

    // Runs `job` on the main thread once `delay` has passed. Main thread only.
    virtual TimerId after(std::chrono::milliseconds delay, Job job) = 0;

    // Cancels a timer that has not fired; unknown or fired ids are ignored.
    virtual void cancel(TimerId id) = 0;

protected:
    // Cuts the link; a queue calls it first thing in its destructor.
    void retire() { link_->cut(); }

private:
    std::shared_ptr<QueueLink> link_ = std::make_shared<QueueLink>(this);
};

void QueueLink::post(Job job) {
    std::lock_guard lock(mutex_);
    if (queue_) queue_->post(std::move(job));
}

}  // namespace fw::platform
