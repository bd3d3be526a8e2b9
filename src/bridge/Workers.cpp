#include "bridge/Workers.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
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

struct Ahead::State {
    enum class Stage { queued, running, over };
    std::mutex mutex;
    std::condition_variable over;
    Stage stage = Stage::queued;
    platform::Job work;
    std::exception_ptr error;
};

Ahead::Ahead(platform::Job work) : state_(std::make_shared<State>()) {
    state_->work = std::move(work);
    run([s = state_] {
        {
            std::lock_guard lock(s->mutex);
            if (s->stage != State::Stage::queued) return;  // its owner took it
            s->stage = State::Stage::running;
        }
        try {
            s->work();
        } catch (...) {
            s->error = std::current_exception();
        }
        s->work = {};
        {
            std::lock_guard lock(s->mutex);
            s->stage = State::Stage::over;
        }
        s->over.notify_all();
    });
}

void Ahead::finish() {
    auto s = std::move(state_);
    if (!s) return;
    std::unique_lock lock(s->mutex);
    if (s->stage == State::Stage::queued) {
        s->stage = State::Stage::over;
        lock.unlock();
        auto work = std::move(s->work);
        work();
        return;
    }
    s->over.wait(lock, [&] { return s->stage == State::Stage::over; });
    if (s->error) std::rethrow_exception(s->error);
}

Ahead::~Ahead() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (state_->stage == State::Stage::queued) {
        state_->stage = State::Stage::over;
        // What the work holds goes with the pool's copy of the state; its
        // references into the owner are never followed again.
        return;
    }
    state_->over.wait(lock, [&] { return state_->stage == State::Stage::over; });
}

}  // namespace fw::workers
