// The decoding memory budget: jobs that wait for room without a thread, in
// the order they asked, refused when larger than the whole, and room that
// comes back however a job ends.
#include <gtest/gtest.h>

#include <coroutine>
#include <stdexcept>
#include <string>
#include <utility>

#include "bridge/Fail.h"
#include "bridge/MemoryBudget.h"
#include "bridge/Task.h"
#include "fakes/Fakes.h"

namespace {

// Holds a job in the middle of its work until the test lets it go on.
struct Pause {
    std::coroutine_handle<> waiting;
    // Never ready, so a job that awaits this suspends each time, even if the test is about to let
    // it go on.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept { waiting = h; }
    void await_resume() const noexcept {}
    // The handle is cleared before the job resumes, so it can't be used twice. Call this only
    // while the job is suspended here: resuming an empty handle is undefined.
    void end() { std::exchange(waiting, {}).resume(); }
};

// The coroutine holds this by reference and writes to it until it ends, so a test must keep it
// alive and finish the job before leaving its scope.
struct Job {
    std::string state = "asked";
    std::string error;
    Pause pause;
    bool fails = false;
};

// Stands in for a decoding job and records how far it got. The lease is local to the try block, so
// its room goes back when that block is left, normally or by an exception, and in the latter case
// before a handler sets the state.
fw::Task<void> decode(fw::MemoryBudget& budget, fw::platform::MainQueue& queue, std::uint64_t bytes, Job& job) {
    try {
        auto room = budget.take(queue, bytes, "That would take too much memory.");
        fw::MemoryBudget::Lease lease = co_await room;
        job.state = "running";
        co_await job.pause;
        // Read only after the pause, so a test has to set it before it calls end().
        if (job.fails) throw std::runtime_error("the decoder failed");
        job.state = "done";
    } catch (const fw::Fail& f) {
        job.state = "refused";
        job.error = f.words;
    } catch (const std::exception&) {
        job.state = "failed";
    }
}

struct Budget : ::testing::Test {
    fw::test::ManualQueue queue;
    fw::MemoryBudget budget{100};
    // The job runs on the spot up to its first suspension: with room free it is "running" when
    // this returns, with no turn of the queue.
    void start(std::uint64_t bytes, Job& job) { fw::detach(decode(budget, queue, bytes, job)); }
};

}  // namespace

TEST_F(Budget, AJobWaitsUntilAnotherGivesItsRoomBack) {
    Job first, second;
    start(60, first);
    EXPECT_EQ(first.state, "running");
    start(50, second);
    queue.runPending();
    EXPECT_EQ(second.state, "asked") << "60 + 50 is more than 100";
    EXPECT_EQ(budget.waiting(), 1u);

    // Runs the rest of the first job inside this call, lease release included, so the checks below
    // need no queue for it.
    first.pause.end();
    EXPECT_EQ(first.state, "done");
    EXPECT_EQ(second.state, "asked") << "a waiting job resumes on its queue, not inside the job that gave back";
    queue.runPending();
    EXPECT_EQ(second.state, "running");
    EXPECT_EQ(budget.taken(), 50u);
    second.pause.end();
    EXPECT_EQ(budget.taken(), 0u);
}

TEST_F(Budget, AJobLargerThanTheWholeIsRefusedAtOnce) {
    Job running, huge, whole;
    start(60, running);
    start(101, huge);
    EXPECT_EQ(huge.state, "refused") << "refused without waiting for the running job";
    EXPECT_EQ(huge.error, "That would take too much memory.");
    EXPECT_EQ(budget.waiting(), 0u);
    EXPECT_EQ(budget.taken(), 60u);
    start(100, whole);
    EXPECT_EQ(whole.state, "asked") << "all of it is not more than all of it";
    // Gives back the 60, so nothing is taken and a job of exactly 100 fits.
    running.pause.end();
    queue.runPending();
    EXPECT_EQ(whole.state, "running");
    whole.pause.end();
}

TEST_F(Budget, RoomComesBackWhenAJobFails) {
    Job failing, next;
    start(100, failing);
    start(100, next);
    failing.fails = true;
    failing.pause.end();
    EXPECT_EQ(failing.state, "failed");
    queue.runPending();
    EXPECT_EQ(next.state, "running");
    // These 100 are the next job's own; had the failed job kept its room, the next one could not
    // have started.
    EXPECT_EQ(budget.taken(), 100u);
    next.pause.end();
    EXPECT_EQ(budget.taken(), 0u);
}

TEST_F(Budget, JobsGetRoomInTheOrderTheyAsked) {
    Job first, large, small;
    start(70, first);
    start(60, large);
    start(10, small);
    queue.runPending();
    // 70 + 10 would fit in 100, so only the order of asking holds the small job back.
    EXPECT_EQ(small.state, "asked") << "a small job does not pass a larger one that asked before it";
    EXPECT_EQ(budget.waiting(), 2u);
    first.pause.end();
    // One run of the queue admits both, since 60 + 10 fits once the first 70 are back.
    queue.runPending();
    EXPECT_EQ(large.state, "running");
    EXPECT_EQ(small.state, "running");
    EXPECT_EQ(budget.taken(), 70u);
    large.pause.end();
    small.pause.end();
    EXPECT_EQ(budget.taken(), 0u);
}
