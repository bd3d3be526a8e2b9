// A playing host reports playhead changes continuously. This measures what
// 10,000 changes a second from the host's thread cost the main thread, over
// 5 s and until the main thread has run every job they queued, and how many
// "playhead" events reach the page (backlog_jobs: jobs still queued when the
// host stopped):
//   gated   - the observer lets one change through per coalesced event (as built)
//   per-job - every change becomes one main-queue job that then coalesces
#include <benchmark/benchmark.h>
#include <glib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bridge/Native.h"
#include "app/Wiring.h"
#include "app/NetworkModule.h"
#include "host/Observation.h"
#include "platform/linux/HeadlessWebView.h"
#include "platform/linux/LinuxPlatform.h"
#include "sim/SimHost.h"

namespace {

using fw::platform::MediaTime;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

fw::sim::HostModel longProject() {
    fw::sim::ProjectModel p;
    p.name = "Bench";
    p.start = MediaTime::make(3600, 1);
    p.duration = MediaTime::make(24 * 3600, 1);
    p.frameDuration = MediaTime::make(1, 25);
    return fw::sim::HostModel{{p}};
}

// Every change handed to the main queue on its own.
struct PerJobObserver : fw::platform::TimelineObserver {
    std::shared_ptr<fw::Native> native;
    void playheadTimeChanged() override { fw::host::timelineChanged(*native, fw::host::Change::Playhead); }
};

void PlayheadFlood(benchmark::State& state) {
    const bool gated = state.range(0) == 1;
    constexpr int kRate = 10000;
    constexpr int kSeconds = 5;
    for (auto _ : state) {
        GMainContext* ctx = g_main_context_new();
        {
            fw::platform::LinuxPlatform plat(fw::app::networkHttp, ctx);
            fw::sim::SimHost host(longProject(), {false, nullptr});
            plat.get().host = &host;
            std::size_t playheadEvents = 0;
            auto web = std::make_shared<fw::platform::HeadlessWebView>([&](std::string_view json) {
                if (json.find("\"n\":\"playhead\"") != std::string_view::npos) ++playheadEvents;
            });
            auto native = fw::app::makeBridge(web, plat.get());
            std::shared_ptr<PerJobObserver> perJob;
            if (gated) {
                fw::host::startTimeline(*native);
            } else {
                perJob = std::make_shared<PerJobObserver>();
                perJob->native = native;
                host.timeline()->addTimelineObserver(perJob);
            }
            while (g_main_context_iteration(ctx, FALSE)) {}

            std::atomic<bool> done{false};
            std::atomic<long> changes{0};
            const double cpu0 = threadCpuSeconds();
            const auto wall0 = std::chrono::steady_clock::now();
            std::thread hostThread([&] {
                for (long i = 0; i < long(kRate) * kSeconds; ++i) {
                    std::this_thread::sleep_until(wall0 + std::chrono::microseconds(i * 1000000 / kRate));
                    host.stepFrames(1);
                    changes.fetch_add(1, std::memory_order_relaxed);
                }
                done = true;
                g_main_context_wakeup(ctx);
            });
            while (!done) g_main_context_iteration(ctx, TRUE);
            hostThread.join();
            // The jobs still queued when the host stops are the changes' cost
            // too: the clocks run until the main thread has worked them off.
            const auto backlog = plat.queue().pending();
            while (plat.queue().pending()) g_main_context_iteration(ctx, FALSE);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
            const double cpu = threadCpuSeconds() - cpu0;
            if (perJob) host.timeline()->removeTimelineObserver(perJob);
            fw::host::stopTimeline(*native);
            while (plat.queue().pending()) g_main_context_iteration(ctx, FALSE);
            state.SetIterationTime(wall);
            state.counters["backlog_jobs"] = static_cast<double>(backlog);
            state.counters["main_cpu_pct"] = 100.0 * cpu / wall;
            state.counters["changes_per_s"] = static_cast<double>(changes.load()) / wall;
            state.counters["playhead_events_per_s"] = static_cast<double>(playheadEvents) / wall;
            perJob.reset();
            native.reset();
        }
        g_main_context_unref(ctx);
    }
}

}  // namespace

BENCHMARK(PlayheadFlood)->ArgName("gated")->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
