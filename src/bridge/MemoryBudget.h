#pragma once
// A share of memory that jobs take before they start and give back when they
// end. A job reckons what it will need, then `co_await`s its share: it goes
// on at once when there is room, otherwise its coroutine waits (holding no
// thread) until the jobs before it have given back enough, in the order the
// jobs asked. A job needing more than the whole budget is refused at once.
#include <coroutine>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "platform/MainQueue.h"

namespace fw {

class MemoryBudget {
    struct Waiter;

public:
    explicit MemoryBudget(std::uint64_t total) : total_(total) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // A share taken; given back when the lease ends (also when the job fails
    // or throws, as the lease goes out of scope). Safe to end on any thread.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& o) noexcept : budget_(std::exchange(o.budget_, nullptr)), bytes_(o.bytes_) {}
        Lease& operator=(Lease&& o) noexcept {
            if (this != &o) {
                release();
                budget_ = std::exchange(o.budget_, nullptr);
                bytes_ = o.bytes_;
            }
            return *this;
        }
        ~Lease() { release(); }
        std::uint64_t bytes() const { return budget_ ? bytes_ : 0; }
        void release() {
            if (budget_) std::exchange(budget_, nullptr)->giveBack(bytes_);
        }

    private:
        friend class MemoryBudget;
        Lease(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // Awaits a share of `bytes`; the waiting coroutine resumes on `queue`.
    // Throws Fail(`tooLarge`) at the co_await when `bytes` is more than the
    // whole budget. Keep it in a named local, like onWorker's awaiter.
    class Taking {
    public:
        Taking(MemoryBudget& budget, platform::MainQueue& queue, std::uint64_t bytes, std::string tooLarge)
            : budget_(budget), queue_(queue), bytes_(bytes), tooLarge_(std::move(tooLarge)) {}
        Taking(const Taking&) = delete;
        Taking& operator=(const Taking&) = delete;
        ~Taking();
        bool await_ready();
        bool await_suspend(std::coroutine_handle<> h);
        Lease await_resume();

    private:
        MemoryBudget& budget_;
        platform::MainQueue& queue_;
        std::uint64_t bytes_;
        std::string tooLarge_;
        bool granted_ = false, refused_ = false;
        std::shared_ptr<Waiter> waiter_;
    };

    Taking take(platform::MainQueue& queue, std::uint64_t bytes, std::string tooLarge) {
        return Taking(*this, queue, bytes, std::move(tooLarge));
    }

    std::uint64_t total() const { return total_; }
    // What is taken now, and how many jobs wait.
    std::uint64_t taken() const;
    std::size_t waiting() const;

private:
    struct Waiter {
        std::uint64_t bytes = 0;
        std::coroutine_handle<> handle;
        std::shared_ptr<platform::QueueLink> link;
        bool granted = false, gone = false;
    };
    void giveBack(std::uint64_t bytes);
    // Grants the waiters at the front that fit now; called with the lock held,
    // returns the resumptions to post once it is released.
    std::list<std::shared_ptr<Waiter>> grantLocked();
    static void resume(std::list<std::shared_ptr<Waiter>> granted);

    const std::uint64_t total_;
    mutable std::mutex mutex_;
    std::uint64_t taken_ = 0;
    std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace fw
