#pragma once
// Gives the memory that calls freed back to the system once the calls have
// paused for a moment. The C library keeps freed memory for later: its heaps
// only shrink from the top, and after freeing one large block it serves
// blocks of that size from the heap instead of fresh mappings. A session that
// once moved a few large texts would otherwise keep that memory for as long
// as it runs. A thread of its own waits for the pause and trims, so neither
// the main loop nor a worker ever waits for it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace fw {

class MemoryRelief {
public:
    explicit MemoryRelief(std::chrono::milliseconds pause = std::chrono::milliseconds(1500));
    ~MemoryRelief();
    MemoryRelief(const MemoryRelief&) = delete;
    MemoryRelief& operator=(const MemoryRelief&) = delete;

    // The process's one: every bridge's calls count.
    static MemoryRelief& process();

    // Any thread.
    void callStarted();
    void callEnded();
    // How many times memory was given back.
    std::size_t trims() const;

private:
    void run();
    const std::chrono::milliseconds pause_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t running_ = 0;
    bool worked_ = false;  // calls ran since the last trim
    bool stopping_ = false;
    std::chrono::steady_clock::time_point lastEnd_;
    std::size_t trims_ = 0;
    std::thread thread_;
};

}  // namespace fw
