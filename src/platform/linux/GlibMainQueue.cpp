/*
 * Runs jobs and timers from a GLib main loop. Posted jobs queue under a mutex; while some wait,
 * the source reports itself ready, and its dispatch takes the whole queue and runs it in order
 * with the mutex free. Timers bypass that queue and attach to the context as sources of their own.
 */
#include "platform/linux/GlibMainQueue.h"

#include <cstdio>
#include <exception>

namespace fw::platform {

struct GlibMainQueue::JobSource {
    // GLib allocates this block and hands it back as a GSource pointer, so this member must stay
    // first for the casts to hold.
    GSource base;
    GlibMainQueue* owner;
};

namespace {

GSourceFuncs jobSourceFuncs = {};

// An exception must not unwind through GLib's C frames, nor may one failing job stop the rest of
// its batch.
void runGuarded(Job& job) {
    try {
        job();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "framewick: a main-queue job failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "framewick: a main-queue job failed\n");
    }
}

}  // namespace

GlibMainQueue::GlibMainQueue(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref_thread_default()),
      mainThread_(std::this_thread::get_id()) {
    // A timeout of -1 sets no limit on the poll, so an idle queue causes no wake-ups.
    jobSourceFuncs.prepare = [](GSource* s, gint* timeout) -> gboolean {
        *timeout = -1;
        return reinterpret_cast<JobSource*>(s)->owner->hasJobs();
    };
    jobSourceFuncs.check = [](GSource* s) -> gboolean { return reinterpret_cast<JobSource*>(s)->owner->hasJobs(); };
    jobSourceFuncs.dispatch = &GlibMainQueue::dispatch;
    source_ = g_source_new(&jobSourceFuncs, sizeof(JobSource));
    reinterpret_cast<JobSource*>(source_)->owner = this;
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_name(source_, "framewick main queue");
    g_source_attach(source_, context_);
}

GlibMainQueue::~GlibMainQueue() {
    retire();
    g_source_destroy(source_);
    g_source_unref(source_);
    g_main_context_unref(context_);
}

void GlibMainQueue::post(Job job) {
    bool wasEmpty;
    {
        std::lock_guard lock(mutex_);
        wasEmpty = jobs_.empty();
        jobs_.push_back(std::move(job));
    }
    // The main thread is not asleep in poll() while it posts: the source's
    // prepare step sees the job on the next iteration. Another thread wakes it.
    if (wasEmpty && std::this_thread::get_id() != mainThread_) g_main_context_wakeup(context_);
}

bool GlibMainQueue::hasJobs() {
    std::lock_guard lock(mutex_);
    return !jobs_.empty();
}

std::size_t GlibMainQueue::pending() {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

gboolean GlibMainQueue::dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<JobSource*>(source)->owner->runPosted();
    return G_SOURCE_CONTINUE;
}

void GlibMainQueue::runPosted() {
    std::deque<Job> batch;
    {
        std::lock_guard lock(mutex_);
        // Emptying the queue by a swap lets a job call post without deadlocking on the mutex.
        batch.swap(jobs_);
    }
    // Jobs posted while this batch runs wait for the next iteration, so other
    // sources (drawing, input, timers) get their turn.
    for (auto& job : batch) runGuarded(job);
}

MainQueue::TimerId GlibMainQueue::after(std::chrono::milliseconds delay, Job job) {
    // A negative delay counts as zero: -5 ms is due at once.
    auto ms = delay.count() < 0 ? 0 : static_cast<guint>(delay.count());
    GSource* s = g_timeout_source_new(ms);
    g_source_set_callback(
        s,
        [](gpointer data) -> gboolean {
            runGuarded(*static_cast<Job*>(data));
            return G_SOURCE_REMOVE;
        },
        new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
    TimerId id = g_source_attach(s, context_);
    // The context holds its own reference since the attach, so the timer outlives this one.
    g_source_unref(s);
    return id;
}

void GlibMainQueue::cancel(TimerId id) {
    if (id == 0) return;
    // A timer that has fired and been removed isn't found, so cancelling it late does nothing.
    if (GSource* s = g_main_context_find_source_by_id(context_, static_cast<guint>(id))) g_source_destroy(s);
}

}  // namespace fw::platform
