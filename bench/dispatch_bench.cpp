// In-process dispatch: messages per second through the real message entry
// (parse the body, post the task, run the call, answer, write the reply as
// JSON), side by side with nlohmann/json's own parse + serialize of the same
// message and reply: what a bridge that only parsed and wrote JSON with the
// usual library would pay before doing any work.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "bridge/JsonText.h"
#include "app/Wiring.h"
#include "bridge/Native.h"
#include "platform/linux/GlibMainQueue.h"
#include "platform/linux/HeadlessWebView.h"
#include "platform/linux/LinuxServices.h"

namespace {

struct Bridge {
    std::filesystem::path root;
    GMainContext* ctx = g_main_context_new();
    fw::platform::GlibMainQueue queue{ctx};
    fw::platform::SystemClock clock;
    std::optional<fw::platform::LinuxFiles> files;
    fw::platform::LinuxBundle bundle;
    fw::platform::LinuxDefaults defaults;
    fw::platform::LinuxWorkspace workspace;
    fw::platform::Platform platform;
    std::shared_ptr<fw::platform::HeadlessWebView> web = std::make_shared<fw::platform::HeadlessWebView>();
    std::shared_ptr<fw::Native> native;

    Bridge() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "framewick-bench-XXXXXX").string();
        root = mkdtemp(tmpl.data());
        files.emplace(root / "home", root / "data");
        platform = {&queue, &clock, &*files, &bundle, &defaults, &workspace};
        native = fw::app::makeBridge(web, platform);
    }
    ~Bridge() {
        native.reset();
        while (queue.pending()) g_main_context_iteration(ctx, FALSE);
        g_main_context_unref(ctx);
        std::filesystem::remove_all(root);
    }

    // One message, text in, reply text out.
    std::string roundTrip(const std::string& message) {
        std::optional<fw::Outcome> out;
        native->receive(fw::parseJson(message), fw::Responder([&](fw::Outcome o) { out = std::move(o); }));
        while (!out) g_main_context_iteration(ctx, FALSE);
        fw::Json reply = out->ok ? fw::Json{{"value", std::move(out->value)}} : fw::Json{{"error", out->error}};
        return fw::writeJson(reply);
    }
};

Bridge& bridge() {
    static Bridge b;
    return b;
}

const std::string& megabyte() {
    static const std::string text = [] {
        std::string s;
        while (s.size() < (1 << 20)) s += "Framewick keeps the page's notes: caf\u00e9, \u201cquotes\u201d, \\ and \"\n";
        s.resize(1 << 20);
        return s;
    }();
    return text;
}

std::string saveMessage() { return fw::Json{{"fn", "saveText"}, {"args", {{"name", "bench.txt"}, {"text", megabyte()}}}}.dump(); }
const std::string kApp = R"({"fn":"app"})";
const std::string kLoad = R"({"fn":"loadText","args":{"name":"bench.txt"}})";

void run(benchmark::State& state, const std::string& message) {
    auto& b = bridge();
    for (auto _ : state) benchmark::DoNotOptimize(b.roundTrip(message));
    state.SetItemsProcessed(state.iterations());
}

// The reference: parse the message and serialize the reply the call gives.
void reference(benchmark::State& state, const std::string& message, const fw::Json& reply) {
    for (auto _ : state) {
        auto body = fw::Json::parse(message);
        benchmark::DoNotOptimize(body);
        benchmark::DoNotOptimize(fw::Json{{"value", reply}}.dump());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Bridge_app(benchmark::State& s) { run(s, kApp); }
void BM_JsonOnly_app(benchmark::State& s) {
    auto reply = fw::Json::parse(bridge().roundTrip(kApp))["value"];
    reference(s, kApp, reply);
}
void BM_Bridge_saveText_1MB(benchmark::State& s) { run(s, saveMessage()); }
void BM_JsonOnly_saveText_1MB(benchmark::State& s) { reference(s, saveMessage(), true); }
void BM_Bridge_loadText_1MB(benchmark::State& s) {
    bridge().roundTrip(saveMessage());
    run(s, kLoad);
}
void BM_JsonOnly_loadText_1MB(benchmark::State& s) { reference(s, kLoad, megabyte()); }

}  // namespace

BENCHMARK(BM_Bridge_app);
BENCHMARK(BM_JsonOnly_app);
BENCHMARK(BM_Bridge_saveText_1MB);
BENCHMARK(BM_JsonOnly_saveText_1MB);
BENCHMARK(BM_Bridge_loadText_1MB);
BENCHMARK(BM_JsonOnly_loadText_1MB);
BENCHMARK_MAIN();
