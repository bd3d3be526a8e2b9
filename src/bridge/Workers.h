#pragma once
// The process's one pool of worker threads for blocking work (reading and
// hashing files, decoding media). Sized to the machine; jobs beyond the
// number of threads wait in arrival order, so a thousand jobs in flight never
// start a thousand threads.
#include <cstddef>
#include <memory>

#include "platform/MainQueue.h"

namespace fw::workers {

// Runs `job` on a worker thread. Safe from any thread. A job must not wait
// for another job of the pool.
void run(platform::Job job);

// The number of threads the pool runs (fixed for the process).
std::size_t count();

// Work handed to the pool ahead of need, so that it runs beside what its
// owner does meanwhile when a worker is free. `finish()` returns once it has
// run: a worker that has started it is waited for, and work no worker has
// started yet runs on the calling thread instead. So a pool job may use it
// (only started work is ever waited for) and a busy pool only takes the
// overlap away. What `work` throws comes out of `finish()`. Left unfinished
// (its owner unwinding), it waits for a worker already running it and
// otherwise never runs.
class Ahead {
public:
    explicit Ahead(platform::Job work);
    ~Ahead();
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;
    void finish();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace fw::workers
