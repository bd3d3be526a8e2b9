#include "bridge/Workers.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace fw::workers {
namespace {

class Pool {
public:
    explicit Pool(std::size_t n) : size_(n) {
        for (std::size_t i = 0; i < n; ++i) std::thread([this] { loop(); }).detach();
    }

    void run(platform::Job job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

    std::size_t size() const { return size_; }

private:
    void loop() {
        for (;;) {
            platform::Job job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::size_t size_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<platform::Job> jobs_;
};

Pool& pool() {
    // Blocking work is mostly waiting for the disk: a few threads more than
    // cores keep both busy. The pool lives until the process ends; its
    // threads are never joined, so a long job never holds up the exit.
    static Pool* p = new Pool(std::clamp<std::size_t>(std::thread::hardware_concurrency() + 2, 4, 16));
    return *p;
}

}  // namespace

void run(platform::Job job) { pool().run(std::move(job)); }

std::size_t count() { return pool().size(); }

}  // namespace fw::workers
