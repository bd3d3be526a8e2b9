#pragma once
// The process's one pool of worker threads for blocking work (reading and
// hashing files, decoding media). Sized to the machine; jobs beyond the
// number of threads wait in arrival order, so a thousand jobs in flight never
// start a thousand threads.
#include <cstddef>

#include "platform/MainQueue.h"

namespace fw::workers {

// Runs `job` on a worker thread. Safe from any thread. A job must not wait
// for another job of the pool.
void run(platform::Job job);

// The number of threads the pool runs (fixed for the process).
std::size_t count();

}  // namespace fw::workers
