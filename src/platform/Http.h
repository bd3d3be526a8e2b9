#pragma once
// HTTP transfers for the page's network calls. Two sessions share the
// process's cookies: one for short exchanges, one for long transfers with a
// limit on the whole transfer. Transfers run off the main thread; everything
// they report arrives on the main thread through the main queue.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::platform {

class Http {
public:
    enum class Session {
        session,      // idle time-out 60 s, no limit on the whole transfer
        longSession,  // idle time-out 900 s, the whole transfer at most 10,800 s
    };

    // Where the body of the answer goes.
    enum class Into {
        memory,  // collected whole into Result::body, at most kMaxBodyInMemory
                 // bytes as decoded: a longer body ends the transfer with an error
        pieces,  // handed to Handlers::piece as it arrives
        file,    // the body of a 200 answer into a file without a name in
                 // Request::folder (Result::file); an answer with any other
                 // status ends at its head, without a file
    };

    // A downloaded body: a complete file in the request's folder that has no
    // name yet, so a transfer cut short, failed or killed leaves nothing
    // behind. Dropped without a name, it is gone.
    class File {
    public:
        virtual ~File() = default;
        // Gives it the name `to` in that folder, never replacing what is
        // there. Throws SystemError ("Couldn't save “name” in “folder”:
        // reason.") when it can't; the file then stays without a name. May
        // block: callers on the main thread hand it to a worker.
        virtual void name(const std::filesystem::path& to) = 0;
    };

    struct Request {
        Session session = Session::session;
        std::string url;  // absolute, already checked by the caller's policy
        std::string method = "GET";  // any token; anything else fails the transfer
        // Header fields in order; a field replaces an earlier one of the same
        // name (names compared without regard to case). Fields that cannot be
        // sent (a name that is not a token, a value holding CR, LF or NUL) are
        // left out, and so are Content-Length and Transfer-Encoding: framing
        // the message is the client's business.
        std::vector<std::pair<std::string, std::string>> headers;
        // The session's User-Agent; a "User-Agent" field in `headers` replaces it.
        std::string userAgent;
        // The body: these bytes, or the first `bodyFileSize` bytes of the
        // regular file `bodyFile`, read from disk as they are sent.
        std::optional<std::string> body;
        std::optional<std::filesystem::path> bodyFile;
        std::uint64_t bodyFileSize = 0;
        // No data for this long, either way, ends the transfer ("The request
        // timed out."); empty: the session's. However slowly data comes, it
        // keeps the transfer going (a body the caller is slow to take is not
        // counted as waiting).
        std::optional<std::chrono::seconds> idle;
        // Redirects (301, 302, 303, 307, 308 with a Location) are followed, at
        // most 16 in a row, to the links this accepts as the answer writes
        // them; it runs on the transfer's thread. Any other link ends the
        // transfer with an error. Without it, a redirect is the answer.
        // Following, the method turns into GET as browsers do (303; 301 and
        // 302 after POST), and the request's header fields go only to the
        // scheme, host and port of `url`: elsewhere they are left out, all but
        // the Content-Type of a body that is sent again.
        std::function<bool(std::string_view)> follows;
        Into into = Into::memory;
        // Into::file: the folder the file is made in, where it will be named
        // (empty: the system's temporary folder).
        std::filesystem::path folder;
    };

    // The status line and headers of the final answer (after redirects).
    struct Head {
        int status = 0;
        std::string contentType;  // the Content-Type field as sent, "" when none
        std::optional<std::uint64_t> length;  // Content-Length, when given
    };

    // Bytes of the body moved so far: received (downloads) or sent (uploads).
    struct Progress {
        std::uint64_t done = 0;
        std::optional<std::uint64_t> total;
    };

    struct Result {
        int status = 0;  // 0 when no HTTP answer arrived
        std::string contentType;
        std::string body;             // Into::memory
        std::unique_ptr<File> file;   // Into::file, 200 answers: the caller names or drops it
        std::optional<std::string> error;  // the transfer failed: the system's sentence
        Progress moved;  // the request body's bytes sent (file bodies), else the answer's received
    };

    // What a transfer reports, each on the main thread, never inline from `start`.
    struct Handlers {
        // Once, when the head of the final answer is known, before any piece
        // and before `done`; not called when no answer arrived.
        std::function<void(const Head&)> head;
        // Into::pieces: the body in order. Returning false ends the transfer
        // at once; `done` then reports the answer without an error.
        std::function<bool(std::string_view)> piece;
        // At most ten times a second while the body moves (not at the end;
        // Result::moved has the last count).
        std::function<void(const Progress&)> progress;
        // Exactly once, last.
        std::function<void(Result)> done;
    };

    virtual ~Http() = default;
    // Starts one transfer; several may run at once.
    virtual void start(Request request, Handlers handlers) = 0;
};

// The most a body collected in memory may hold, after decoding.
inline constexpr std::uint64_t kMaxBodyInMemory = 64u << 20;

// How often a transfer reports its progress at most.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

}  // namespace fw::platform
