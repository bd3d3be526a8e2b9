// The message entry through the real dispatcher: arbitrary message bodies,
// and each of the calls by name with arbitrary arguments, over real files in
// a throwaway home. The network fails at once and the desktop is recorded,
// not reached. Every message gets exactly one answer, a value or a sentence
// that is UTF-8 and isn't the sentence for an error nobody wrote a sentence
// for, and the answer writes as JSON.
//
// The first byte picks the form: even, the rest is a whole body; odd, the
// second byte picks a call and the rest is its arguments.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "app/Wiring.h"
#include "bridge/JsonText.h"
#include "bridge/Native.h"
#include "bridge/Utf8.h"
#include "fakes/Fakes.h"

namespace {

// Every transfer fails on the next turn of the loop, as with no network.
struct NoNetwork : fw::platform::Http {
    fw::platform::MainQueue& queue;
    explicit NoNetwork(fw::platform::MainQueue& q) : queue(q) {}
    void start(Request, Handlers handlers) override {
        queue.post([done = std::move(handlers.done)] {
            Result r;
            r.error = "The network is off.";
            done(std::move(r));
        });
    }
};

struct Bridge {
    fw::test::TestServices services;
    GMainContext* context = g_main_context_new();
    fw::platform::GlibMainQueue queue{context};
    fw::platform::SystemClock clock;
    NoNetwork http{queue};
    fw::platform::Platform platform = services.platformWith(queue, clock);
    std::shared_ptr<fw::platform::HeadlessWebView> web =
        std::make_shared<fw::platform::HeadlessWebView>(nullptr, /*record=*/false);
    std::shared_ptr<fw::Native> native;
    Bridge() {
        platform.http = &http;
        native = fw::app::makeBridge(web, platform);
    }

    fw::Outcome answer(fw::Json body) {
        std::optional<fw::Outcome> out;
        int answers = 0;
        native->receive(std::move(body), fw::Responder([&](fw::Outcome o) {
            ++answers;
            out = std::move(o);
        }));
        // Requests handed to the desktop are answered as refused.
        while (!out) {
            if (!g_main_context_iteration(context, FALSE)) {
                for (auto& r : services.workspace.requests)
                    if (r.done) std::exchange(r.done, nullptr)(std::string("Refused."));
                g_usleep(100);
            }
        }
        while (g_main_context_iteration(context, FALSE)) {}
        if (answers != 1) std::abort();
        return *out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Bridge* bridge = new Bridge;
    if (size < 2) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    fw::Json body;
    try {
        if (data[0] % 2 == 0) {
            text = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
            body = fw::parseJson(text);
        } else {
            auto calls = fw::app::callTable();
            body = {{"fn", std::string(calls[data[1] % calls.size()].name)}, {"args", fw::parseJson(text)}};
        }
    } catch (const fw::JsonError&) {
        return 0;  // the entries answer such text themselves
    }
    fw::Outcome o = bridge->answer(std::move(body));
    if (o.ok) {
        (void)fw::writeJson(o.value, fw::BadUtf8::Replace);
    } else if (o.error.empty() || !fw::isUtf8(o.error) || o.error == fw::kInternalSentence) {
        std::abort();
    }
    return 0;
}
