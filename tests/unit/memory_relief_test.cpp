#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bridge/MemoryRelief.h"

using namespace std::chrono_literals;

namespace {

// Waits until `relief` has trimmed `n` times; false when it hasn't within 10 s.
bool trimmed(const fw::MemoryRelief& relief, std::size_t n) {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(1ms))
        if (relief.trims() >= n) return true;
    return false;
}

}  // namespace

// Memory goes back once per pause after calls, and only once the last call
// running has ended.
TEST(MemoryRelief, GivesMemoryBackOncePerPauseAfterCalls) {
    fw::MemoryRelief relief(20ms);
    relief.callStarted();
    relief.callStarted();
    relief.callEnded();
    // One call still runs: its end, not the first one's, starts the pause.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(relief.trims(), 0u) << "not while a call runs";
    relief.callEnded();
    ASSERT_TRUE(trimmed(relief, 1));
    EXPECT_EQ(relief.trims(), 1u);

    relief.callStarted();
    relief.callEnded();
    ASSERT_TRUE(trimmed(relief, 2)) << "each pause after calls";
}
