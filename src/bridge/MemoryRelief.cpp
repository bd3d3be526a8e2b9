/*
 * Calls only update a count, a flag and a time under one mutex; the thread reads them there to
 * decide when to trim. Each callStarted needs its callEnded, or the count stays above zero and
 * trimming stops.
 */
#include "bridge/MemoryRelief.h"

#include <malloc.h>

namespace fw {

MemoryRelief::MemoryRelief(std::chrono::milliseconds pause) : pause_(pause), thread_([this] { run(); }) {}

MemoryRelief::~MemoryRelief() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the thread can't miss it between its check and its sleep.
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

MemoryRelief& MemoryRelief::process() {
    // Never destroyed: calls may still end while the process exits.
    static MemoryRelief* relief = new MemoryRelief();
    return *relief;
}

void MemoryRelief::callStarted() {
    std::lock_guard lock(mutex_);
    ++running_;
    worked_ = true;
}

void MemoryRelief::callEnded() {
    {
        std::lock_guard lock(mutex_);
        if (running_ > 0) --running_;
        lastEnd_ = std::chrono::steady_clock::now();
    }
    wake_.notify_one();
}

std::size_t MemoryRelief::trims() const {
    std::lock_guard lock(mutex_);
    return trims_;
}

void MemoryRelief::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || (worked_ && running_ == 0); });
        if (stopping_) return;
        // The pause must last: a call that starts or ends meanwhile starts it again.
        auto until = lastEnd_ + pause_;
        // With a 1500 ms pause, calls ending at 0 and 1000 ms put the trim at 2500 ms.
        if (std::chrono::steady_clock::now() < until) {
            wake_.wait_until(lock, until);
            continue;
        }
        // Cleared before unlocking: a call starting during the trim sets it again and earns
        // another.
        worked_ = false;
        lock.unlock();
        malloc_trim(0);
        lock.lock();
        ++trims_;
    }
}

}  // namespace fw
