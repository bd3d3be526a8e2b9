// The network calls against real servers on the loopback address.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "bridge/Json.h"
#include "fakes/Cli.h"
#include "fakes/Fakes.h"
#include "fakes/HttpServer.h"

using fw::Json;
using fw::Outcome;

namespace {

namespace fs = std::filesystem;

constexpr const char* kRefused = "That address isn't allowed.";

// `text` as a query value.
std::string encoded(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
        else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// A bridge whose HTTP trusts the test server's certificate authority.
struct Net : ::testing::Test {
    fw::test::HttpServer server;
    fw::test::Harness h;

    Net() { h.useHttp(options()); }
    fw::platform::CurlHttp::Options options() {
        fw::platform::CurlHttp::Options o;
        o.testAuthorities = server.authority().string();
        return o;
    }

    Json value(const std::string& fn, Json args) {
        Outcome o = h.call(fn, std::move(args));
        EXPECT_TRUE(o.ok) << fn << ": " << o.error;
        return o.value;
    }
    std::string error(const std::string& fn, Json args) {
        Outcome o = h.call(fn, std::move(args));
        EXPECT_FALSE(o.ok) << fn << " answered " << o.value.dump();
        return o.error;
    }
    // What the echo route saw of a request.
    Json echoed(const Json& result) { return Json::parse(result["text"].get<std::string>()); }

    // Starts a call without waiting for it.
    std::shared_ptr<std::optional<Outcome>> start(const std::string& fn, Json args) {
        auto out = std::make_shared<std::optional<Outcome>>();
        h.native->receive({{"fn", fn}, {"args", std::move(args)}}, fw::Responder([out](Outcome o) { *out = o; }));
        return out;
    }
    // The events of one name, after the queue has run dry.
    std::vector<Json> events(const std::string& name) {
        h.runUntil([&] { return h.queue.pending() == 0; });
        std::vector<Json> out;
        for (auto& e : h.events())
            if (e["n"] == name) out.push_back(e["p"]);
        return out;
    }
    std::vector<std::string> lineTexts() {
        std::vector<std::string> out;
        for (auto& p : events("line")) out.push_back(p["text"]);
        return out;
    }
    Json script(Json pieces, int status = 200, bool cut = false) {
        return Json{{"status", status}, {"pieces", std::move(pieces)}, {"cut", cut}};
    }
    Json streamArgs(const Json& script, const std::string& id = "s") {
        return Json{{"id", id}, {"url", server.https("/script")}, {"body", script.dump()}};
    }
    std::vector<fs::path> filesIn(const fs::path& dir) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(dir, ec))
            if (e.is_regular_file()) out.push_back(e.path());
        return out;
    }
    fs::path product() { return h.home / "Movies" / "Framewick"; }
    fs::path makeFile(const std::string& name, std::uintmax_t size, const std::string& content = {}) {
        fs::path p = h.temp / name;
        std::ofstream(p, std::ios::binary) << content;
        if (size > content.size()) fs::resize_file(p, size);  // sparse
        return p;
    }
};

TEST_F(Net, RequestOverHttpsCarriesTheProductsUserAgent) {
    Json r = value("request", {{"url", server.https("/echo?q=1")}});
    EXPECT_EQ(r["status"], 200);
    EXPECT_FALSE(r.contains("error"));
    Json seen = echoed(r);
    EXPECT_EQ(seen["method"], "GET");
    EXPECT_EQ(seen["path"], "/echo?q=1");
    EXPECT_EQ(seen["headers"]["user-agent"], "FramewickFinalCut/1.2.3");
    EXPECT_FALSE(seen["headers"].contains("expect"));
}

TEST_F(Net, WithoutTheTestAuthorityTheCertificateIsRefusedInTheResult) {
    h.useHttp({});  // the system's store knows nothing of the test authority
    Json r = value("request", {{"url", server.https("/echo")}});
    EXPECT_EQ(r, (Json{{"status", 0},
                       {"text", ""},
                       {"error", "The certificate of \u201c127.0.0.1\u201d isn't trusted, so no secure connection "
                                 "was made."}}));
}

TEST_F(Net, EveryStatusIsAResultWithItsBody) {
    for (int code : {201, 404, 500}) {
        Json r = value("request", {{"url", server.https("/status/" + std::to_string(code) + "?body=oh%20no")}});
        EXPECT_EQ(r, (Json{{"status", code}, {"text", "oh no"}}));
    }
}

TEST_F(Net, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    // A, a lone FF, B, a cut three-byte character, then a valid é.
    Json r = value("request", {{"url", server.https("/bytes/41ff42e282c3a9")}});
    EXPECT_EQ(r["text"], "A\uFFFDB\uFFFD\u00e9");
}

TEST_F(Net, AddressPolicy) {
    std::string loopbackHttp = server.http("/echo");
    std::string localhost = "http://localhost:" + loopbackHttp.substr(loopbackHttp.rfind(':') + 1);
    struct Case {
        std::string url;
        bool allowed;
    };
    const Case cases[] = {
        {loopbackHttp, true},
        {server.https("/echo"), true},        // https to a numeric loopback address
        {localhost, false},                   // plain http only to 127.0.0.1 itself
        {"http://127.0.0.2:1/echo", false},   // nor to other loopback addresses
        {"http://example.com/", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"//127.0.0.1/x", false},  // no scheme
        {"127.0.0.1/echo", false},
        {"", false},
        {"https://", false},
        {"not a link", false},
    };
    for (const auto& c : cases) {
        Json r = value("request", {{"url", c.url}});
        if (c.allowed) EXPECT_EQ(r["status"], 200) << c.url << r.dump();
        else EXPECT_EQ(r, (Json{{"status", 0}, {"text", ""}, {"error", kRefused}})) << c.url;
        Json s = value("stream", {{"url", c.url}});
        if (!c.allowed) {
            EXPECT_EQ(s, (Json{{"status", 0}, {"text", ""}, {"error", kRefused}})) << c.url;
        }
    }
    // download takes https only, and sends nothing for anything else.
    std::string before = value("request", {{"url", server.http("/count")}})["text"];
    EXPECT_EQ(error("download", {{"url", server.http("/dl/a.mp4")}}), "Give a public https link.");
    EXPECT_EQ(error("download", {{"url", "ftp://127.0.0.1/a.mp4"}}), "Give a public https link.");
    EXPECT_EQ(value("request", {{"url", server.http("/count")}})["text"], before);
}

TEST_F(Net, TheRequestIsBuiltFromTheArguments) {
    Json r = value("request", {{"url", server.https("/echo")},
                               {"headers", {{"X-Text", "a"}, {"X-Number", 5}, {"X-Null", nullptr}, {"X-Empty", ""}}},
                               {"body", {{"not", "text"}}}});
    Json seen = echoed(r);
    EXPECT_EQ(seen["method"], "GET");
    EXPECT_EQ(seen["headers"]["x-text"], "a");
    EXPECT_EQ(seen["headers"]["x-empty"], "");
    EXPECT_FALSE(seen["headers"].contains("x-number"));
    EXPECT_FALSE(seen["headers"].contains("x-null"));
    EXPECT_EQ(seen["length"], 0);

    // Text bodies go as UTF-8; the method is used as given.
    seen = echoed(value("request", {{"url", server.https("/echo")}, {"method", "PATCH"}, {"body", "\u00e9t\u00e9"}}));
    EXPECT_EQ(seen["method"], "PATCH");
    EXPECT_EQ(seen["body"], "\u00e9t\u00e9");
    EXPECT_EQ(seen["length"], 5);

    // A page's User-Agent replaces the product's, whatever its case; fields
    // that cannot be sent are left out instead of splitting the request.
    seen = echoed(value("request", {{"url", server.https("/echo")},
                                    {"headers", {{"user-AGENT", "Page/1"}, {"X-Split", "a\r\nX-Evil: 1"}}}}));
    EXPECT_EQ(seen["headers"]["user-agent"], "Page/1");
    EXPECT_EQ(std::count(seen["fields"].begin(), seen["fields"].end(), "user-agent"), 1);
    EXPECT_FALSE(seen["headers"].contains("x-evil"));
    EXPECT_FALSE(seen["headers"].contains("x-split"));

    // A method that would split the request line fails as a result.
    Json bad = value("request", {{"url", server.https("/echo")}, {"method", "GET /x HTTP/1.1\r\nX: y"}});
    EXPECT_EQ(bad["status"], 0);
    EXPECT_TRUE(bad.contains("error"));
}

TEST_F(Net, DefaultMethodsPerCall) {
    auto png = makeFile("a.png", 0, "png");
    EXPECT_EQ(echoed(value("request", {{"url", server.https("/echo")}}))["method"], "GET");
    value("stream", {{"url", server.https("/echo")}});
    EXPECT_EQ(Json::parse(lineTexts().at(0))["method"], "POST");
    EXPECT_EQ(echoed(value("upload", {{"url", server.https("/echo")}, {"path", png.string()}}))["method"], "PUT");
    value("stream", {{"url", server.https("/echo")}, {"method", "GET"}});
    EXPECT_EQ(Json::parse(lineTexts().at(1))["method"], "GET");
}

TEST_F(Net, StreamEmitsEachLineAndThenAnswers) {
    Json r = value("stream", streamArgs(script({{{"text", "a\n\nb\n"}}, {{"text", "last without break"}}}), "s1"));
    EXPECT_EQ(r, (Json{{"status", 200}, {"text", ""}}));
    auto lines = events("line");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (Json{{"id", "s1"}, {"text", "a"}}));
    EXPECT_EQ(lines[1], (Json{{"id", "s1"}, {"text", "b"}}));
    EXPECT_EQ(lines[2], (Json{{"id", "s1"}, {"text", "last without break"}}));

    // Without an id the events carry the empty one.
    Json args = streamArgs(script({{{"text", "x\n"}}}));
    args.erase("id");
    value("stream", args);
    EXPECT_EQ(events("line").back(), (Json{{"id", ""}, {"text", "x"}}));
}

TEST_F(Net, AllLineBreaksAlsoWhenCutBetweenPieces) {
    // Every break, each cut after each of its bytes; a line of bad UTF-8 is repaired.
    const std::vector<std::string> breaks = {"0a", "0d", "0d0a", "c285", "e280a8", "e280a9"};
    for (const auto& br : breaks) {
        for (std::size_t cut = 0; cut <= br.size(); cut += 2) {
            Json pieces = {{{"hex", "6f6e65" + br.substr(0, cut)}},  // "one"
                           {{"sleep", 0.02}},
                           {{"hex", br.substr(cut) + "ff74776f" + br}},  // FF "two"
                           {{"hex", "7468726565"}}};                     // "three"
            std::size_t before = events("line").size();
            value("stream", streamArgs(script(pieces)));
            auto all = lineTexts();
            std::vector<std::string> got(all.begin() + static_cast<long>(before), all.end());
            EXPECT_EQ(got, (std::vector<std::string>{"one", "\uFFFDtwo", "three"})) << br << " cut at " << cut;
        }
    }
}

TEST_F(Net, ALineReachesThePageBeforeTheNextIsWritten) {
    // The server holds each next line until the test has seen the one before.
    auto result = start("stream", streamArgs(script({{{"text", "one\r"}},
                                                     {{"wait", "g1"}},
                                                     {{"text", "\ntwo\n"}},
                                                     {{"wait", "g2"}},
                                                     {{"text", "three\n"}}})));
    ASSERT_TRUE(h.runUntil([&] { return lineTexts().size() == 1; }));
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"one"}));
    value("request", {{"url", server.http("/open/g1")}});
    ASSERT_TRUE(h.runUntil([&] { return lineTexts().size() == 2; }));
    value("request", {{"url", server.http("/open/g2")}});
    ASSERT_TRUE(h.runUntil([&] { return result->has_value(); }));
    // The CR that ended "one" and the LF that came later are one break.
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ((**result).value, (Json{{"status", 200}, {"text", ""}}));
}

namespace {

// The transfers of another HTTP service, counting the bytes of the body its
// pieces hand to the main thread as they are taken there.
struct TakenBytes : fw::platform::Http {
    fw::platform::Http& inner;
    // Shared with the transfers' handlers, which may outlive this service.
    std::shared_ptr<std::size_t> taken = std::make_shared<std::size_t>(0);
    explicit TakenBytes(fw::platform::Http& http) : inner(http) {}
    void start(Request request, Handlers handlers) override {
        if (handlers.piece)
            handlers.piece = [taken = taken, piece = std::move(handlers.piece)](std::string_view bytes) {
                *taken += bytes.size();
                return piece(bytes);
            };
        inner.start(std::move(request), std::move(handlers));
    }
};

}  // namespace

TEST_F(Net, AStreamWaitsForABusyPageAndLosesNothing) {
    // 24 lines of 1 MiB while the main thread does not run: the transfer
    // pauses once 8 MiB wait for the page, and goes on when they are taken.
    constexpr std::size_t kMiB = 1 << 20;
    constexpr int kLines = 24;
    TakenBytes counting(*h.http);
    h.platform.http = &counting;
    Json pieces = Json::array();
    for (int i = 0; i < kLines; ++i)
        pieces.push_back({{"repeat", std::string(1, static_cast<char>('a' + i))}, {"times", kMiB}}),
            pieces.push_back({{"text", "\n"}});
    auto result = start("stream", streamArgs(script(pieces)));
    ASSERT_TRUE(h.runUntil([&] { return *counting.taken > 0; })) << "the body is on its way";
    const std::size_t before = *counting.taken;
    // A page busy for a second, time enough for the whole body to arrive;
    // what the transfer handed over meanwhile is queued ahead of this job.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto waited = std::make_shared<std::optional<std::size_t>>();
    h.queue.post([waited, taken = counting.taken, before] { *waited = *taken - before; });
    ASSERT_TRUE(h.runUntil([&] { return waited->has_value(); }));
    EXPECT_LE(**waited, 8 * kMiB + kMiB) << "at most 8 MiB and the piece that went over wait for the page";

    ASSERT_TRUE(h.runUntil([&] { return result->has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ((**result).value, (Json{{"status", 200}, {"text", ""}}));
    EXPECT_EQ(*counting.taken, kLines * (kMiB + 1));
    auto lines = lineTexts();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)], std::string(kMiB, static_cast<char>('a' + i)));
    h.platform.http = h.http.get();
}

TEST_F(Net, AStreamCutMidwayKeepsItsLinesAndFails) {
    Json r = value("stream", streamArgs(script({{{"text", "a\nb\npartial"}}}, 200, /*cut=*/true)));
    EXPECT_EQ(r, (Json{{"status", 0}, {"text", ""}, {"error", "The network connection was lost."}}));
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Net, AServerThatNeverAnswersTimesOut) {
    auto o = options();
    o.testIdle = std::chrono::seconds(1);
    h.useHttp(o);
    Json timedOut = {{"status", 0}, {"text", ""}, {"error", "The request timed out."}};
    for (const char* fn : {"request", "stream"}) {
        auto result = start(fn, {{"url", server.https("/hang")}});
        ASSERT_TRUE(h.runUntil([&] { return result->has_value(); }, std::chrono::seconds(20))) << fn;
        EXPECT_EQ((**result).value, timedOut) << fn;
    }
}

TEST_F(Net, OtherStatusesCollectLinesUpTo4001Characters) {
    // 201 is not 200: no events, the lines joined without separators.
    Json r = value("stream", streamArgs(script({{{"text", "a\nb\r\nc"}}}, 201)));
    EXPECT_EQ(r, (Json{{"status", 201}, {"text", "abc"}}));
    // One line of 10,000 characters stays whole.
    r = value("stream", streamArgs(script({{{"repeat", "x"}, {"times", 10000}}, {{"text", "\n"}}}, 500)));
    EXPECT_EQ(r["text"].get<std::string>(), std::string(10000, 'x'));
    // 100 lines of 100 characters: the 41st line crosses the mark.
    std::string body;
    for (int i = 0; i < 100; ++i) body += std::string(99, static_cast<char>('A' + i % 26)) + std::to_string(i % 10) + "\n";
    r = value("stream", streamArgs(script({{{"text", body}}}, 500)));
    std::string expected;
    for (int i = 0; i < 41; ++i) expected += body.substr(static_cast<std::size_t>(i) * 101, 100);
    EXPECT_EQ(r["status"], 500);
    EXPECT_EQ(r["text"], expected);
    // Characters as a person counts them: "e" and a combining accent are one.
    std::string accented;
    for (int i = 0; i < 4000; ++i) accented += "e\u0301";
    r = value("stream", streamArgs(script({{{"text", accented + "\n\u0301\nz\n"}}}, 500)));
    EXPECT_EQ(r["text"], accented + "\u0301z") << "4000 characters, still one, then over";
    EXPECT_TRUE(lineTexts().empty());
}

TEST_F(Net, CookiesAreKeptAcrossBothSessions) {
    value("request", {{"url", server.https("/cookie/set?v=42")}});
    value("stream", {{"url", server.https("/cookie/get")}, {"method", "GET"}});
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"c=42"}));
}

TEST_F(Net, RedirectsAreFollowedButNotToPlainHttp) {
    Json r = value("request", {{"url", server.https("/redirect?to=" + server.https("/status/203"))}});
    EXPECT_EQ(r["status"], 203);
    r = value("request", {{"url", server.https("/redirect?to=" + server.http("/status/203"))}});
    EXPECT_EQ(r, (Json{{"status", 0},
                       {"text", ""},
                       {"error", "That link redirected to an address that isn't allowed."}}));
}

TEST_F(Net, UploadSendsTheFileWithItsMediaType) {
    auto wav = makeFile("Take.WAV", 0, "RIFF....WAVE");
    Json r = value("upload", {{"path", wav.string()},
                              {"url", server.https("/echo")},
                              {"headers", {{"content-TYPE", "text/plain"}, {"X-Keep", "k"}}},
                              {"body", "ignored"}});
    EXPECT_EQ(r["status"], 200);
    EXPECT_EQ(r["type"], "audio/wav");
    Json seen = echoed(r);
    EXPECT_EQ(seen["headers"]["content-type"], "audio/wav");
    EXPECT_EQ(std::count(seen["fields"].begin(), seen["fields"].end(), "content-type"), 1);
    EXPECT_EQ(seen["headers"]["x-keep"], "k");
    EXPECT_EQ(seen["body"], "RIFF....WAVE");
    EXPECT_EQ(seen["headers"]["content-length"], "12");

    auto m4a = makeFile("voice.m4a", 0, "m4a");
    EXPECT_EQ(echoed(value("upload", {{"path", m4a.string()}, {"url", server.https("/echo")}}))["headers"]["content-type"],
              "audio/mp4");

    // Every status is a result.
    r = value("upload", {{"path", m4a.string()}, {"url", server.https("/status/500?body=full")}});
    EXPECT_EQ(r, (Json{{"status", 500}, {"text", "full"}, {"type", "audio/mp4"}}));
}

TEST_F(Net, UploadSizeLimitIsExact) {
    auto atLimit = makeFile("limit.mp4", 99'614'720);
    Json r = value("upload", {{"path", atLimit.string()}, {"url", server.http("/echo")}});
    EXPECT_EQ(echoed(r)["length"], 99'614'720);
    auto over = makeFile("over.mp4", 99'614'721);
    EXPECT_EQ(error("upload", {{"path", over.string()}, {"url", server.http("/echo")}}),
              "That file is over 95 MB. Trim it or export a shorter part first.");
}

TEST_F(Net, UploadChecksInOrder) {
    const std::string kind =
        "Use a PNG, JPEG or WebP picture, an MP4 or MOV clip, or an MP3, WAV or M4A sound (export other kinds to "
        "one of these first).";
    auto gif = makeFile("a.gif", 0, "gif");
    auto over = makeFile("big.png", 99'614'721);
    auto ok = makeFile("ok.png", 0, "png");
    std::string missing = (h.temp / "missing.png").string();
    fs::create_directories(h.temp / "folder.mov");
    std::string fifo = (h.temp / "pipe.mp3").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bad = "http://localhost/";
    struct Case {
        std::string path, url, error;
    };
    const Case cases[] = {
        {gif.string(), bad, kind},
        {(h.temp / "noextension").string(), bad, kind},
        {"", bad, kind},
        {missing, bad, "There's no file at " + missing + "."},
        {over.string(), bad, "That file is over 95 MB. Trim it or export a shorter part first."},
        {ok.string(), bad, kRefused},
        {ok.string(), "", kRefused},
        {(h.temp / "folder.mov").string(), bad, "The item at " + (h.temp / "folder.mov").string() + " isn't a file."},
        // A FIFO is refused at once, not opened and waited on.
        {fifo, server.https("/echo"), "The item at " + fifo + " isn't a file."},
    };
    for (const auto& c : cases) EXPECT_EQ(error("upload", {{"path", c.path}, {"url", c.url}}), c.error) << c.path;
}

TEST_F(Net, DownloadSavesInTheProductFolder) {
    Json r = value("download", {{"url", server.https("/dl/clip.MP4?sig=1")}, {"name", "Take 1"}, {"folder", "Stock"}});
    std::string path = r["path"];
    EXPECT_TRUE(std::regex_match(path, std::regex(std::regex_replace(
                                           (product() / "Stock").string(), std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                           R"(\$&)") + R"(/Take 1-\d{13}\.mp4)")))
        << path;
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "media");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0644) & ~fw::test::umaskNow());
    EXPECT_EQ(filesIn(product()), std::vector<fs::path>{path}) << "nothing but the download";
}

TEST_F(Net, DownloadExtensions) {
    struct Case {
        std::string path, extension;
    };
    const Case cases[] = {
        {"/dl/noext?type=image/webp", "webp"},
        {"/dl/noext?type=Image/WEBP;%20charset=binary", "webp"},
        {"/dl/noext?type=application/x-thing", "bin"},
        {"/dl/noext", "bin"},
        {"/dl/still.jpegxl?type=image/png", "jpegx"},
        {"/dl/a.b.Mov", "mov"},
        {"/dl/trailingdot.?type=audio/x-wav", "wav"},
        {"/dl/.hidden?type=audio/mpeg", "mp3"},
        {"/dl/evil.m%2F4?type=video/mp4", "mp4"},  // a slash is no extension
        {"/dl/enc.%4D%50%33", "mp3"},
    };
    for (const auto& c : cases) {
        Json r = value("download", {{"url", server.https(c.path)}, {"name", c.path}});
        EXPECT_EQ(fs::path(r["path"].get<std::string>()).extension(), "." + c.extension) << c.path;
        EXPECT_EQ(fs::path(r["path"].get<std::string>()).parent_path(), product()) << c.path;
    }
}

TEST_F(Net, ADownloadAnsweredWithAnotherStatusLeavesNothing) {
    EXPECT_EQ(error("download", {{"url", server.https("/dl/a.mp4?status=404")}}), "That link answered 404.");
    EXPECT_EQ(error("download", {{"url", server.https("/dl/a.mp4?status=204&body=")}}), "That link answered 204.");
    EXPECT_TRUE(filesIn(product()).empty());
}

TEST_F(Net, ADownloadNeverReplacesAFile) {
    // A clock that stands still gives both downloads the same name.
    struct Still : fw::platform::Clock {
        TimePoint now() const override { return {}; }
        double unixSeconds() const override { return 1'700'000'000.0; }
    } still;
    h.platform.clock = &still;
    Json first = value("download", {{"url", server.https("/dl/a.mp4?body=first")}, {"name", "Take"}});
    EXPECT_EQ(fs::path(first["path"].get<std::string>()).filename(), "Take-1700000000000.mp4");
    std::string e = error("download", {{"url", server.https("/dl/a.mp4?body=second")}, {"name", "Take"}});
    EXPECT_EQ(e, "Couldn't save \u201cTake-1700000000000.mp4\u201d in \u201c" + product().string() +
                     "\u201d: File exists.");
    std::ifstream in(first["path"].get<std::string>());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first");
    EXPECT_EQ(filesIn(product()).size(), 1u) << "the second download is gone";
}

TEST_F(Net, ProgressEventsOnlyWhenAsked) {
    value("download", {{"url", server.https("/blob/300000?pieces=5&pause=0.05")}});
    EXPECT_TRUE(events("progress").empty());
    // A body that arrives over about a quarter of a second.
    value("download", {{"url", server.https("/blob/300000?pieces=5&pause=0.05")}, {"progress", "d1"}});
    auto got = events("progress");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), (Json{{"id", "d1"}, {"done", 300'000}, {"total", 300'000}}));
    for (auto& p : got) EXPECT_EQ(p["id"], "d1");

    auto file = makeFile("up.mp4", 5'000'000);
    value("upload", {{"path", file.string()}, {"url", server.https("/echo")}, {"progress", 7}});
    got = events("progress");
    EXPECT_EQ(got.back(), (Json{{"id", "7"}, {"done", 5'000'000}, {"total", 5'000'000}}));
    value("upload", {{"path", file.string()}, {"url", server.https("/echo")}});
    EXPECT_EQ(events("progress").size(), got.size());
}

// ---- hostile servers ----

TEST_F(Net, AnswersPastTheMemoryBoundAreRefusedInTheResult) {
    const std::string tooLarge = "The server's answer is over 64 MB, more than can be read at once.";
    constexpr std::uint64_t kBound = 64u << 20;
    struct Case {
        std::string path;
        std::uint64_t size;  // of the text; 0 with the sentence
    };
    const Case cases[] = {
        {"/blob/" + std::to_string(kBound), kBound},   // exactly the bound
        {"/blob/" + std::to_string(kBound + 1), 0},    // one byte more
        {"/bomb/" + std::to_string(1u << 20), 1u << 20},
        {"/bomb/" + std::to_string(kBound + 1), 0},      // 65 KB that inflate past it
        {"/bomb/" + std::to_string(256u << 20), 0},      // 256 KB that inflate to 256 MiB
    };
    for (const auto& c : cases) {
        Json r = value("request", {{"url", server.https(c.path)}});
        if (c.size) {
            EXPECT_EQ(r["status"], 200) << c.path;
            EXPECT_EQ(r["text"].get<std::string>().size(), c.size) << c.path;
        } else {
            EXPECT_EQ(r, (Json{{"status", 0}, {"text", ""}, {"error", tooLarge}})) << c.path;
        }
    }
    // The answer to an upload is held the same way.
    auto file = makeFile("a.png", 0, "png");
    EXPECT_EQ(error("upload", {{"path", file.string()}, {"url", server.https("/bomb/" + std::to_string(kBound + 1))}}),
              tooLarge);
}

TEST_F(Net, ALineThatNeverEndsReachesThePageInPieces) {
    // One megabyte at most: 2.5 MB of two-byte letters after one byte, so
    // that the bound falls inside a letter, then a last short line.
    std::string longLine = "a";
    for (int i = 0; i < 1'310'720; ++i) longLine += "\u00e9";
    Json r = value("stream", streamArgs(script(
                                 {{{"text", "a"}}, {{"repeat", "\u00e9"}, {"times", 1'310'720}}, {{"text", "\nend"}}})));
    EXPECT_EQ(r, (Json{{"status", 200}, {"text", ""}}));
    auto lines = lineTexts();
    ASSERT_EQ(lines.size(), 4u);
    std::string joined;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 1u << 20);
        EXPECT_EQ(lines[i].find("\uFFFD"), std::string::npos) << "cut inside a letter";
        joined += lines[i];
    }
    EXPECT_EQ(joined, longLine);
    EXPECT_EQ(lines.back(), "end");
}

TEST_F(Net, PlainHttpOnlyToTheAddressWrittenAs127001) {
    std::string port = server.http("/").substr(std::string("http://127.0.0.1:").size());
    port = port.substr(0, port.find('/'));
    for (std::string host : {"127.1", "2130706433", "0x7f000001", "0177.0.0.1", "%31%32%37.0.0.1", "127.0.0.1.",
                             "[::ffff:127.0.0.1]", "localhost"}) {
        std::string url = "http://" + host + ":" + port + "/echo";
        EXPECT_EQ(value("request", {{"url", url}}), (Json{{"status", 0}, {"text", ""}, {"error", kRefused}})) << url;
    }
}

TEST_F(Net, RedirectsKeepToTheRulesOfTheFirstLink) {
    const std::string refused = "That link redirected to an address that isn't allowed.";
    std::string port = server.http("/").substr(std::string("http://127.0.0.1:").size());
    port = port.substr(0, port.find('/'));
    const std::string otherHttps = "https://localhost:" + server.https("/").substr(std::string("https://127.0.0.1:").size());
    struct Case {
        std::string from;  // the page's link, which redirects
        std::string to;    // where it redirects
        bool followed;
        bool headersGo;  // the page's own header fields reach the target
    };
    const Case cases[] = {
        {server.http("/redirect"), "/echo", true, true},
        {server.http("/redirect"), server.http("/echo"), true, true},
        {server.http("/redirect"), "http://localhost:" + port + "/echo", false, false},
        {server.http("/redirect"), "http://127.1:" + port + "/echo", false, false},
        {server.http("/redirect"), "//2130706433:" + port + "/echo", false, false},
        {server.http("/redirect"), "http://169.254.169.254/latest/meta-data/", false, false},
        {server.http("/redirect"), "http://example.com/", false, false},
        {server.http("/redirect"), "file:///etc/passwd", false, false},
        {server.https("/redirect"), server.https("/echo"), true, true},
        {server.https("/redirect"), otherHttps + "echo", true, false},  // another host: fields stay behind
        {server.https("/redirect"), server.http("/echo"), false, false},  // never from https to http
    };
    for (const auto& c : cases) {
        std::string link = c.from + "?to=" + encoded(c.to);
        Json r = value("request", {{"url", link}, {"headers", {{"X-Api-Key", "secret"}, {"User-Agent", "Page/1"}}}});
        if (!c.followed) {
            EXPECT_EQ(r, (Json{{"status", 0}, {"text", ""}, {"error", refused}})) << c.to;
            continue;
        }
        ASSERT_EQ(r["status"], 200) << c.to << r.dump();
        Json seen = echoed(r);
        EXPECT_EQ(seen["headers"].contains("x-api-key"), c.headersGo) << c.to;
        EXPECT_EQ(seen["headers"]["user-agent"], c.headersGo ? "Page/1" : "FramewickFinalCut/1.2.3") << c.to;
    }
    // The same for the long transfers: download keeps to https, and a
    // stream's lines come from where it was allowed to go.
    EXPECT_EQ(error("download", {{"url", server.https("/redirect?to=" + encoded(server.http("/dl/a.mp4")))}}),
              refused);
    EXPECT_TRUE(filesIn(product()).empty());
    EXPECT_EQ(value("stream", {{"url", server.http("/redirect?to=" + encoded("http://localhost:" + port + "/echo"))}}),
              (Json{{"status", 0}, {"text", ""}, {"error", refused}}));
    // A redirect to a redirect is followed; round and round is a sentence.
    EXPECT_EQ(value("request", {{"url", server.https("/redirect?to=/redirect%3Fto%3D/status/200")}})["status"], 200);
    EXPECT_EQ(value("request", {{"url", server.https("/loop")}})["error"],
              "That link redirected too many times.");
}

TEST_F(Net, RedirectsChangeTheMethodAsBrowsersDo) {
    struct Case {
        int code;
        std::string method, sent;
        bool bodyGoes;
    };
    const Case cases[] = {
        {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
        {303, "PUT", "GET", false},  {307, "POST", "POST", true},  {308, "PUT", "PUT", true},
        {302, "PUT", "PUT", true},   {303, "HEAD", "HEAD", false},
    };
    for (const auto& c : cases) {
        std::string link = server.https("/redirect?code=" + std::to_string(c.code) + "&to=/echo");
        Json r = value("request", {{"url", link}, {"method", c.method}, {"body", "payload"}});
        if (c.method == "HEAD") {
            EXPECT_EQ(r["status"], 200);
            continue;
        }
        Json seen = echoed(r);
        EXPECT_EQ(seen["method"], c.sent) << c.code << " " << c.method;
        EXPECT_EQ(seen["body"], c.bodyGoes ? "payload" : "") << c.code << " " << c.method;
    }
}

TEST_F(Net, AnUploadAnsweredBeforeItsBodyWasReadEndsAtOnce) {
    // The server answers with a redirect before it has read the body, then
    // closes without saying so. Depending on which the system delivers
    // first, the answer or the closed connection, the redirect is followed
    // (the body sent again, whole) or the connection is lost; either way at
    // once, never after waiting out the idle time.
    auto file = makeFile("clip.mp4", 3'000'000);
    for (int code : {303, 307, 308}) {
        auto result = start("upload", {{"path", file.string()},
                                       {"url", server.https("/early?code=" + std::to_string(code) + "&to=/echo")}});
        ASSERT_TRUE(h.runUntil([&] { return result->has_value(); }, std::chrono::seconds(20))) << code;
        const Outcome& o = **result;
        if (!o.ok) {
            EXPECT_EQ(o.error, "The network connection was lost.") << code;
            continue;
        }
        Json seen = echoed(o.value);
        EXPECT_EQ(seen["method"], code == 303 ? "GET" : "PUT") << code;
        EXPECT_EQ(seen["length"], code == 303 ? 0 : 3'000'000) << code;
    }
    // Answered once the body is in, the redirect is always followed.
    for (int code : {307, 308}) {
        Json seen = echoed(value("upload", {{"path", file.string()},
                                            {"url", server.https("/redirect?code=" + std::to_string(code) + "&to=/echo")}}));
        EXPECT_EQ(seen["method"], "PUT");
        EXPECT_EQ(seen["length"], 3'000'000);
        EXPECT_EQ(seen["headers"]["content-type"], "video/mp4");
    }
}

TEST_F(Net, IdleMeansNoDataNotSlowData) {
    auto o = options();
    o.testIdle = std::chrono::milliseconds(1500);
    h.useHttp(o);
    // A byte every 1.1 s is less than a byte a second, yet never 1.5 s of silence.
    Json r = value("request", {{"url", server.https("/trickle?n=3&every=1.1")}});
    EXPECT_EQ(r, (Json{{"status", 200}, {"text", "xxx"}}));
    r = value("stream", {{"url", server.https("/trickle?n=3&every=1.1")}, {"method", "GET"}});
    EXPECT_EQ(r, (Json{{"status", 200}, {"text", ""}}));
    EXPECT_EQ(lineTexts(), std::vector<std::string>{"xxx"});
    // 2.5 s of silence is too long.
    r = value("request", {{"url", server.https("/trickle?n=2&every=2.5")}});
    EXPECT_EQ(r, (Json{{"status", 0}, {"text", ""}, {"error", "The request timed out."}}));
}

TEST_F(Net, AnswersThatAreNotHttpSayWhatHappened) {
    const std::string notHttp = "The server's answer isn't HTTP.";
    // Text where the status line should be (HTTP/0.9), and bytes that are nothing.
    // "hello", bytes, "HTTP/1.1 abc" and a status line without its head's end.
    for (std::string hex : {"68656c6c6f0d0a0d0a", "00ff00ff", "485454502f312e31206162630d0a0d0a"}) {
        std::string link = server.http("/raw?hex=" + hex);
        Json r = value("request", {{"url", link}});
        EXPECT_EQ(r["status"], 0) << hex;
        EXPECT_NE(r["error"].get<std::string>().find("answer"), std::string::npos) << hex << r.dump();
        EXPECT_EQ(r["error"].get<std::string>().find("redirect"), std::string::npos) << hex;
    }
    EXPECT_EQ(value("request", {{"url", server.http("/raw?hex=68656c6c6f0d0a0d0a")}})["error"], notHttp);
    EXPECT_EQ(value("stream", {{"url", server.http("/raw?hex=68656c6c6f0d0a0d0a")}})["error"], notHttp);
    auto file = makeFile("a.png", 0, "png");
    EXPECT_EQ(error("upload", {{"path", file.string()}, {"url", server.http("/raw?hex=68656c6c6f0d0a0d0a")}}), notHttp);
    // Header fields past libcurl's bound end the transfer with a sentence.
    Json r = value("request", {{"url", server.https("/headers?n=400&size=1000")}});
    EXPECT_EQ(r["status"], 0);
    EXPECT_FALSE(r["error"].get<std::string>().empty());
}

TEST_F(Net, SentencesForWhatThePageGave) {
    // A NUL in the folder: the whole sentence, and no folder made.
    std::string e = error("download", {{"url", server.https("/dl/a.mp4")}, {"folder", std::string("St\0ck", 5)}});
    EXPECT_EQ(e, "Couldn't create the folder \u201c" + (product() / "St\u2400ck").string() +
                     "\u201d: a folder's name can't hold a NUL character.");
    EXPECT_FALSE(fs::exists(product() / "St"));
    // An international host name is looked up in its ASCII form and shown as written.
    std::string port = server.https("/").substr(std::string("https://127.0.0.1:").size());
    Json r = value("request", {{"url", "https://b\u00fccher.localhost:" + port}});
    EXPECT_EQ(r["error"], "The certificate of \u201cb\u00fccher.localhost\u201d isn't trusted, so no secure connection was made.");
}

}  // namespace
