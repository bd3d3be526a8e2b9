#pragma once
// The main queue on a GLib main context: one source holds the FIFO of posted
// jobs (other threads wake the context; the main thread needs no wake-up),
// timers are timeout sources whose destroy notify frees the job. The thread
// that creates the queue is the main thread.
#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

#include "platform/MainQueue.h"

namespace fw::platform {

class GlibMainQueue final : public MainQueue {
public:
    // Runs on `context` (the thread-default one when null).
    explicit GlibMainQueue(GMainContext* context = nullptr);
    ~GlibMainQueue() override;

    void post(Job job) override;
    TimerId after(std::chrono::milliseconds delay, Job job) override;
    void cancel(TimerId id) override;

    GMainContext* context() const { return context_; }
    // Jobs posted and not run yet.
    std::size_t pending();

private:
    struct JobSource;
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
    void runPosted();
    bool hasJobs();

    GMainContext* context_;
    std::thread::id mainThread_;
    GSource* source_;
    std::mutex mutex_;
    std::deque<Job> jobs_;
};

}  // namespace fw::platform
