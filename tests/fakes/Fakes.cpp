/*
 * Gives tests temporary folders, a queue and clock moved by hand, and a bridge whose GLib loop
 * turns only while a test drives it. ManualQueue holds posted jobs under a lock and timers sorted
 * by due time, and advance steps the clock from one due timer to the next, draining posted jobs in
 * between. Harness hands a message to the bridge, then iterates its private context until the
 * reply arrives or the time-out passes. Its destructor has to release the bridge and drain the
 * queue before it gives up that context.
 */
#include "fakes/Fakes.h"
#include "app/Wiring.h"

#include <fstream>
#include <stdexcept>

namespace fw::test {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
    auto tmpl = (parent / "framewick-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and path_ can be taken
    // from it only afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failures there instead of throwing from a destructor.
    std::filesystem::remove_all(path_, ec);
}

void putFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void ManualQueue::post(platform::Job job) {
    std::lock_guard lock(jobsLock_);
    jobs_.push_back(std::move(job));
}

platform::MainQueue::TimerId ManualQueue::after(std::chrono::milliseconds delay, platform::Job job) {
    TimerId id = next_++;
    // A multimap keeps equal keys in insertion order, so timers due at the same moment run in the
    // order they were set.
    timers_.emplace(now_ + delay, std::make_pair(id, std::move(job)));
    return id;
}

void ManualQueue::cancel(TimerId id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.first == id) {
            timers_.erase(it);
            return;
        }
}

double ManualQueue::unixSeconds() const {
    // now_ starts at one hour, so the first reading is 1,700,003,600.
    return 1.7e9 + std::chrono::duration<double>(now_.time_since_epoch()).count();
}

void ManualQueue::runPending() {
    for (;;) {
        std::vector<platform::Job> batch;
        {
            std::lock_guard lock(jobsLock_);
            // The batch leaves under the lock but runs without it, so a job can post again without
            // deadlock; what it posts runs in the next round.
            batch = std::move(jobs_);
            jobs_.clear();
        }
        if (batch.empty()) return;
        for (auto& j : batch) j();
    }
}

void ManualQueue::advance(std::chrono::milliseconds d) {
    auto end = now_ + d;
    runPending();
    // The earliest timer is looked up afresh each round. With advance(500ms), a 200 ms timer that
    // sets itself again runs at 200 and 400, and the clock ends at 500.
    while (!timers_.empty() && timers_.begin()->first <= end) {
        auto it = timers_.begin();
        now_ = it->first;
        auto job = std::move(it->second.second);
        // Erased before the job runs, since the job may itself add or cancel timers.
        timers_.erase(it);
        job();
        runPending();
    }
    now_ = end;
}

TestServices::TestServices() : home(temp / "home"), data(temp / "data"), files(home, data) {
    std::filesystem::create_directories(home);
}

platform::Platform TestServices::platformWith(platform::MainQueue& queue, platform::Clock& clock,
                                              platform::HostRuntime* host) {
    platform::Platform p;
    p.queue = &queue;
    p.clock = &clock;
    p.files = &files;
    p.bundle = &bundle;
    p.defaults = &defaults;
    p.workspace = &workspace;
    p.crypto = &crypto;
    p.fonts = &fonts;
    p.host = host;
    return p;
}

Harness::Harness()
    : context(g_main_context_new()),
      queue(context),
      http(std::make_unique<platform::CurlHttp>(queue, platform::CurlHttp::Options{})),
      platform(platformWith(queue, clock)) {
    platform.http = http.get();
    web = std::make_shared<platform::HeadlessWebView>(nullptr, /*record=*/true);
    native = app::makeBridge(web, platform);
}

void Harness::useHttp(platform::CurlHttp::Options options) {
    http = std::make_unique<platform::CurlHttp>(queue, std::move(options));
    platform.http = http.get();
}

Harness::~Harness() {
    native.reset();
    // Let queued jobs that hold the bridge run before the queue goes.
    while (queue.pending()) g_main_context_iteration(context, FALSE);
    g_main_context_unref(context);
}

bool Harness::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        // The iteration doesn't block, so the time-out is still checked when no source is ready.
        if (!g_main_context_iteration(context, FALSE)) g_usleep(200);
    }
    return true;
}

bool Harness::runQueued() {
    // Shared: after a time-out the job may still run once the test is gone.
    auto ran = std::make_shared<bool>(false);
    queue.post([ran] { *ran = true; });
    return runUntil([&] { return *ran; });
}

Outcome Harness::message(Json body) {
    std::optional<Outcome> out;
    native->receive(std::move(body), Responder([&](Outcome o) { out = std::move(o); }));
    if (!runUntil([&] { return out.has_value(); })) throw std::runtime_error("no reply");
    return *out;
}

Outcome Harness::call(const std::string& fn, Json args) { return message({{"fn", fn}, {"args", std::move(args)}}); }

std::vector<Json> Harness::events() const {
    std::vector<Json> out;
    for (const auto& e : web->events()) out.push_back(Json::parse(e));
    return out;
}

}  // namespace fw::test
