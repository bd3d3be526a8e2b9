#include "net/HttpCalls.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "bridge/Args.h"
#include "bridge/Percent.h"
#include "bridge/Fail.h"
#include "bridge/Graphemes.h"
#include "bridge/Native.h"
#include "bridge/Utf8.h"
#include "files/Folders.h"
#include "files/PagePath.h"
#include "net/Address.h"
#include "net/Lines.h"
#include "net/Transfer.h"
#include "platform/Text.h"
#include "platform/Url.h"

namespace fw::net {
namespace {

using platform::Http;

constexpr std::chrono::seconds kStreamIdle{900};
constexpr std::chrono::seconds kUploadIdle{600};
constexpr const char* kWrongKind =
    "Use a PNG, JPEG or WebP picture, an MP4 or MOV clip, or an MP3, WAV or M4A sound (export other kinds to one of "
    "these first).";
constexpr const char* kTooLarge = "That file is over 95 MB. Trim it or export a shorter part first.";

Json failure(std::string error) { return Json{{"status", 0}, {"text", ""}, {"error", std::move(error)}}; }

// The extension after the last dot of a file name, when it has one (a name
// that only starts with a dot has none).
std::string_view extensionOf(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// The saved file's extension: the link's (its first five characters, lower
// case), else the one for the answer's media type, else "bin".
std::string savedExtension(const platform::Url& url, std::string_view contentType) {
    std::string_view path = url.path;
    std::string name = repairUtf8(percentDecoded(path.substr(path.rfind('/') + 1)));
    std::string_view ext = extensionOf(name);
    // An extension that would leave the folder or hide in a control
    // character is no extension.
    bool usable = !ext.empty() && std::none_of(ext.begin(), ext.end(), [](char c) {
        return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (usable) return lowerCase(ext.substr(0, graphemePrefix(ext, 5)));
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    if (auto known = extFor(lowerCase(type))) return std::string(*known);
    return "bin";
}

// A download or an upload on the long session, reporting its progress when
// the call asks; a failed transfer throws its sentence.
Task<Http::Result> moveFile(Native& n, const Json& args, Http::Request rq, std::string what) {
    ProgressReport progress(n, args, what);
    Http::Handlers handlers;
    handlers.progress = progress.handler();
    auto x = exchange(n, std::move(rq), Http::Session::longSession, std::move(handlers));
    Http::Result r = co_await x;
    progress.end(r.moved);
    if (r.error) throw platform::SystemError(*r.error);
    co_return r;
}

}  // namespace

Task<Json> request(Native& n, const Json& args) {
    Http::Request rq;
    try {
        rq = urlRequest(args, "GET");
    } catch (const Fail& f) {
        co_return failure(f.words);
    }
    auto x = exchange(n, std::move(rq), Http::Session::session);
    Http::Result r = co_await x;
    if (r.error) co_return failure(*r.error);
    // Built member by member: a braced list would copy the text.
    Json out = Json::object();
    out["status"] = r.status;
    out["text"] = repairUtf8(std::move(r.body));
    co_return out;
}

Task<Json> stream(Native& n, const Json& args) {
    std::string id = str(args, "id");
    Http::Request rq;
    try {
        rq = urlRequest(args, "POST");
    } catch (const Fail& f) {
        co_return failure(f.words);
    }
    rq.idle = kStreamIdle;
    rq.into = Http::Into::pieces;

    int status = 0;
    LineSplitter lines;
    // A 200 answer goes line by line to the page; any other is collected.
    std::string collected;
    GrowingCount chars;
    bool full = false;
    auto take = [&](std::string_view bytes) {
        if (full) return;
        std::string text = repairUtf8(bytes);
        if (status == 200) {
            n.emit("line", Json{{"id", id}, {"text", std::move(text)}});
        } else {
            collected += text;
            full = chars.count(collected) >= kCollectChars;
        }
    };
    Http::Handlers handlers;
    handlers.head = [&](const Http::Head& head) { status = head.status; };
    handlers.piece = [&](std::string_view bytes) {
        lines.feed(bytes, take);
        return !full;  // the rest of a collected body is left unread
    };
    auto x = exchange(n, std::move(rq), Http::Session::longSession, std::move(handlers));
    Http::Result r = co_await x;
    if (r.error) co_return failure(*r.error);
    lines.finish(take);
    co_return Json{{"status", r.status}, {"text", r.status == 200 ? std::string() : std::move(collected)}};
}

Task<Json> download(Native& n, const Json& args) {
    auto url = httpsUrl(str(args, "url"));
    if (!url) throw Fail("Give a public https link.");
    const Json* folder = arg(args, "folder");
    std::string sub = folder && folder->is_string() ? folder->get<std::string>() : std::string();
    platform::Files& fs = *n.platform().files;
    // The body is written straight into its folder, without a name until it
    // is complete; making the folder may wait on the disk.
    auto making = onWorker(n.queue(), [&fs, sub] { return files::movies(fs, sub); });
    Http::Request rq;
    rq.url = url->text;
    rq.into = Http::Into::file;
    rq.follows = httpsLink;
    std::filesystem::path where = co_await making;
    rq.folder = where;
    auto transfer = moveFile(n, args, std::move(rq), "Downloading");
    Http::Result r = co_await transfer;
    // Any other answer has left no file behind.
    if (r.status != 200) throw Fail("That link answered " + std::to_string(r.status) + ".");

    std::string name = files::safe(str(args, "name")) + "-" + files::stamp(*n.platform().clock) + "." +
                       savedExtension(*url, r.contentType);
    auto naming = onWorker(n.queue(), [file = std::move(r.file), to = where / name]() mutable {
        // Dropped here, off the main thread, when it can't be named.
        auto kept = std::move(file);
        if (!kept) throw platform::SystemError("The download couldn't be saved.");
        kept->name(to);
        return to;
    });
    std::filesystem::path saved = co_await naming;
    co_return Json{{"path", saved.string()}};
}

Task<Json> upload(Native& n, const Json& args) {
    std::string path = str(args, "path");
    std::string_view base = std::string_view(path).substr(path.rfind('/') + 1);
    auto type = typeFor(lowerCase(extensionOf(base)));
    if (!type) throw Fail(kWrongKind);
    const std::string noFile = "There's no file at " + shortened(path) + ".";
    auto location = files::pageLocation(path);
    if (!location) throw Fail(noFile);
    struct Found {
        bool exists = false, regular = false;
        std::uint64_t size = 0;
    };
    // Looking at a file may wait on a slow disk.
    auto looking = onWorker(n.queue(), [location = *location] {
        Found f;
        std::error_code ec;
        auto st = std::filesystem::status(location, ec);
        f.exists = !ec && std::filesystem::exists(st);
        f.regular = f.exists && std::filesystem::is_regular_file(st);
        if (f.regular) {
            auto size = std::filesystem::file_size(location, ec);
            if (ec) f.exists = f.regular = false;
            else f.size = size;
        }
        return f;
    });
    Found found = co_await looking;
    if (!found.exists) throw Fail(noFile);
    // A folder, a FIFO or a device: nothing to send, and nothing to wait for.
    if (!found.regular) throw Fail("The item at " + path + " isn't a file.");
    if (found.size > kUploadLimit) throw Fail(kTooLarge);

    Http::Request rq = urlRequest(args, "PUT");
    std::erase_if(rq.headers, [](const auto& h) { return equalsIgnoringAsciiCase(h.first, "Content-Type"); });
    rq.headers.emplace_back("Content-Type", std::string(*type));
    rq.body.reset();
    rq.bodyFile = *location;
    rq.bodyFileSize = found.size;
    rq.idle = kUploadIdle;
    auto transfer = moveFile(n, args, std::move(rq), "Uploading");
    Http::Result r = co_await transfer;
    Json out = Json::object();
    out["status"] = r.status;
    out["text"] = repairUtf8(std::move(r.body));
    out["type"] = std::string(*type);
    co_return out;
}

}  // namespace fw::net
