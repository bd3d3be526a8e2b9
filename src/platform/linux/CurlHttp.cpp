#include "platform/linux/CurlHttp.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/SystemError.h"
#include "platform/Text.h"
#include "platform/linux/NewFile.h"
#include "platform/Url.h"

namespace fw::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::seconds kSessionIdle{60};
constexpr std::chrono::seconds kLongSessionIdle{900};
constexpr std::chrono::seconds kLongSessionWhole{10'800};
constexpr long kMaxRedirects = 16;
// Pieces waiting for the main thread: above the high mark the transfer
// pauses until the main thread is down to the low mark, so a page that is
// slower than the network never makes the program hold the whole body.
constexpr std::size_t kHighMark = 8u << 20;
constexpr std::size_t kLowMark = 1u << 20;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}


// The sentence a person reads for a failed transfer.
std::string sentenceFor(CURLcode code, const std::string& host) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return "The request timed out.";
    case CURLE_COULDNT_RESOLVE_HOST: return "No server called " + curlyQuoted(host) + " could be found.";
    case CURLE_COULDNT_RESOLVE_PROXY: return "The proxy server couldn't be found.";
    case CURLE_COULDNT_CONNECT: return "Couldn't connect to the server.";
    case CURLE_PEER_FAILED_VERIFICATION:
        return "The certificate of " + curlyQuoted(host) + " isn't trusted, so no secure connection was made.";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE: return "A secure connection to the server couldn't be made.";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return "The network connection was lost.";
    case CURLE_TOO_MANY_REDIRECTS: return "That link redirected too many times.";
    // Links are checked before they are used, redirects before they are
    // followed: this is an answer that is not HTTP at all (HTTP/0.9).
    case CURLE_UNSUPPORTED_PROTOCOL: return "The server's answer isn't HTTP.";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING: return "The server's answer couldn't be read.";
    case CURLE_OUT_OF_MEMORY: return "There isn't enough memory for the transfer.";
    default: return std::string("The transfer failed: ") + curl_easy_strerror(code) + ".";
    }
}

constexpr const char* kRedirectRefused = "That link redirected to an address that isn't allowed.";
const std::string kTooLargeForMemory = "The server's answer is over " + std::to_string(kMaxBodyInMemory >> 20) +
                                       " MB, more than can be read at once.";

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a link leads: its scheme, host and port.
std::string originOf(const Url& url) { return url.scheme + "://" + url.host + ":" + std::to_string(url.port); }

// The sentence for a download that couldn't be written into `folder`.
std::string savingFailed(const std::filesystem::path& folder, int error) {
    return "Couldn't save the download in " + curlyQuoted(folder.string()) + ": " + g_strerror(error) + ".";
}

// A downloaded body waiting for its name.
class DownloadedFile final : public Http::File {
public:
    explicit DownloadedFile(NewFile file) : file_(std::move(file)) {}
    void name(const std::filesystem::path& to) override {
        if (!file_.name(to, NewFile::Naming::neverReplacing))
            throw SystemError(couldntSave(to, errno, /*withFolder=*/true));
    }

private:
    NewFile file_;
};

// A body collected in memory, in pieces of memory of their own (mapped, so
// that each is given back to the system the moment it is let go). Joining
// them copies one piece at a time into a text whose pages are touched only
// as they are written, each piece released once copied: the body is never
// held twice, and growing never copies what came before.
class Collected {
public:
    Collected() = default;
    Collected(const Collected&) = delete;
    Collected& operator=(const Collected&) = delete;
    ~Collected() { clear(); }

    std::size_t size() const { return size_; }
    // False when no memory could be had.
    bool append(const char* data, std::size_t n) {
        while (n > 0) {
            if (pieces_.empty() || used_ == kPiece) {
                void* p = ::mmap(nullptr, kPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (p == MAP_FAILED) return false;
                pieces_.push_back(static_cast<char*>(p));
                used_ = 0;
            }
            std::size_t k = std::min(n, kPiece - used_);
            std::memcpy(pieces_.back() + used_, data, k);
            used_ += k;
            size_ += k;
            data += k;
            n -= k;
        }
        return true;
    }
    std::string take() {
        std::string out;
        out.reserve(size_);
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            out.append(pieces_[i], i + 1 == pieces_.size() ? used_ : kPiece);
            ::munmap(pieces_[i], kPiece);
            pieces_[i] = nullptr;
        }
        pieces_.clear();
        size_ = used_ = 0;
        return out;
    }
    void clear() {
        for (char* p : pieces_)
            if (p) ::munmap(p, kPiece);
        pieces_.clear();
        size_ = used_ = 0;
    }

private:
    static constexpr std::size_t kPiece = 4u << 20;
    std::vector<char*> pieces_;
    std::size_t used_ = 0;  // of the last piece
    std::size_t size_ = 0;
};

// RFC 9110 token characters: what a method or a header name may hold.
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
        if (!ok || c == 0) return false;
    }
    return true;
}

}  // namespace

CurlHttp::Options CurlHttp::Options::fromEnvironment() {
    Options o;
    if (const char* ca = std::getenv("FRAMEWICK_TEST_CA"); ca && *ca) o.testAuthorities = ca;
    if (const char* idle = std::getenv("FRAMEWICK_TEST_IDLE_SECONDS"); idle && *idle) {
        char* end = nullptr;
        long s = std::strtol(idle, &end, 10);
        if (end && *end == '\0' && s > 0 && s < 86'400) o.testIdle = std::chrono::seconds(s);
    }
    return o;
}

// The state both threads share for one transfer that hands pieces to the
// main thread: how many bytes wait there, and whether the transfer paused.
struct Flow {
    std::mutex mutex;
    std::size_t waiting = 0;  // taken from the network, not yet by the caller
    std::string unsent;       // of those, the bytes no job carries yet
    bool queued = false;      // a job on the main queue will take `unsent`
    bool paused = false;
    bool stopped = false;  // main thread only: the handler asked to stop
};

struct CurlHttp::Engine : std::enable_shared_from_this<CurlHttp::Engine> {
    struct Transfer {
        Engine* owner = nullptr;
        std::uint64_t id = 0;
        CURL* easy = nullptr;
        curl_slist* fields = nullptr;
        Request request;
        std::string url;     // this hop's link
        std::string host;    // its host, as shown in sentences
        std::string origin;  // the scheme, host and port of the caller's link
        std::string method;  // this hop's method
        bool withBody = true;     // this hop sends the request's body
        bool samePlace = true;    // this hop goes where the caller's link does
        int redirects = 0;
        std::optional<std::string> redirectTo;  // this answer's Location, to follow
        std::chrono::milliseconds idle{0};
        SteadyClock::time_point lastActivity{};
        curl_off_t lastDown = 0, lastUp = 0;
        bool timedOut = false;
        std::shared_ptr<Handlers> handlers;
        std::shared_ptr<Flow> flow;
        char errors[CURL_ERROR_SIZE] = {};
        bool headSent = false;
        Head head;
        bool stopping = false;            // ended on purpose, not a failure
        std::optional<std::string> failure;  // a failure of our own side (disk)
        Collected body;                   // Into::memory
        std::optional<NewFile> out;       // Into::file
        std::filesystem::path folder;     // where `out` is made
        int in = -1;                      // the request body's file
        std::uint64_t sent = 0;
        std::uint64_t received = 0;
        SteadyClock::time_point lastProgress{};
        std::uint64_t lastDone = ~std::uint64_t{0};

        // The transfer is paused until the caller has taken what it holds.
        bool waitingForCaller() const {
            if (!flow) return false;
            std::lock_guard lock(flow->mutex);
            return flow->paused;
        }

        ~Transfer() {
            if (fields) curl_slist_free_all(fields);
            if (easy) curl_easy_cleanup(easy);
            if (in >= 0) ::close(in);
        }
    };

    struct Command {
        enum class Kind { start, resume, stop } kind;
        std::uint64_t id = 0;
        std::unique_ptr<Transfer> transfer;
    };

    MainQueue& queue;
    Options options;
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::vector<Command> commands;
    bool quit = false;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::unique_ptr<Transfer>> running;  // network thread only
    std::uint64_t movedBytes = 0;  // network thread only: body bytes received and sent
    // Network thread only: transfers whose pieces of this round still wait
    // to be handed over (see `handOver`).
    std::vector<Transfer*> toHandOver;

    Engine(MainQueue& q, Options o) : queue(q), options(std::move(o)) {}

    ~Engine() {
        stop();
        if (multi) curl_multi_cleanup(multi);
        if (share) curl_share_cleanup(share);
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            quit = true;
        }
        if (thread.joinable()) {
            curl_multi_wakeup(multi);
            thread.join();
        }
    }

    void send(Command c) {
        {
            std::lock_guard lock(mutex);
            if (quit) return;
            commands.push_back(std::move(c));
        }
        curl_multi_wakeup(multi);
    }

    void begin(Request request, Handlers handlers) {
        if (!thread.joinable()) {
            initCurlOnce();
            multi = curl_multi_init();
            share = curl_share_init();
            // Cookies are kept for the process, shared by both sessions; so
            // are looked-up names and TLS sessions.
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            thread = std::thread([self = this] { self->run(); });
        }
        auto t = std::make_unique<Transfer>();
        t->owner = this;
        t->id = nextId++;
        t->request = std::move(request);
        t->handlers = std::make_shared<Handlers>(std::move(handlers));
        if (t->request.into == Into::pieces) t->flow = std::make_shared<Flow>();
        send({Command::Kind::start, t->id, std::move(t)});
    }

    // ---- the network thread ----

    void run() {
        // A peer that closes while we write must not end the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        for (;;) {
            std::vector<Command> batch;
            {
                std::lock_guard lock(mutex);
                if (quit) break;
                batch.swap(commands);
            }
            for (auto& c : batch) {
                switch (c.kind) {
                case Command::Kind::start: add(std::move(c.transfer)); break;
                case Command::Kind::resume:
                    if (auto it = running.find(c.id); it != running.end()) {
                        // Waiting for the caller was not the server's silence.
                        it->second->lastActivity = SteadyClock::now();
                        curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
                    }
                    break;
                case Command::Kind::stop:
                    if (auto it = running.find(c.id); it != running.end()) {
                        it->second->stopping = true;
                        finish(it->first, CURLE_OK);
                    }
                    break;
                }
            }
            int active = 0;
            std::uint64_t before = movedBytes;
            curl_multi_perform(multi, &active);
            handOver();
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
                if (m->msg != CURLMSG_DONE) continue;
                std::uint64_t* id = nullptr;
                curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &id);
                if (id) finish(*id, m->data.result);
            }
            // A round that moved data goes on at once: TLS may hold decrypted
            // data that no socket reports ready, and waiting for the socket
            // would stall the transfer for the whole wait. Otherwise the idle
            // time-outs are looked at each time round: at least once a second
            // (more often under the tests' short time-outs).
            int wait = movedBytes != before ? 0 : options.testIdle ? 50 : 1000;
            curl_multi_poll(multi, nullptr, 0, wait, nullptr);
        }
        // Ending: drop what still runs, unreported.
        toHandOver.clear();
        for (auto& [id, t] : running) curl_multi_remove_handle(multi, t->easy);
        running.clear();
    }

    void fail(std::unique_ptr<Transfer> t, std::string sentence) {
        Result r;
        r.error = std::move(sentence);
        postDone(*t, std::move(r));
    }

    void add(std::unique_ptr<Transfer> t) {
        Request& rq = t->request;
        auto url = curlParseUrl(rq.url);
        if (!url) return fail(std::move(t), "That address isn't allowed.");
        t->url = url->text;
        t->host = url->shownHost;
        t->origin = originOf(*url);
        t->method = rq.method;
        if (!isToken(rq.method)) return fail(std::move(t), "That request's method isn't a valid HTTP method.");
        if (rq.bodyFile) {
            t->in = ::open(rq.bodyFile->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            struct stat st {};
            if (t->in < 0 || ::fstat(t->in, &st) != 0 || !S_ISREG(st.st_mode)) {
                int e = errno;
                std::string name = curlyQuoted(rq.bodyFile->filename().string());
                return fail(std::move(t), t->in >= 0 && e == 0 ? "The item " + name + " isn't a file."
                                                               : "The file " + name + " couldn't be read: " +
                                                                     g_strerror(e) + ".");
            }
        }
        if (rq.into == Into::file) {
            // Made where it will be named, without a name until then.
            t->folder = rq.folder.empty() ? std::filesystem::path(g_get_tmp_dir()) : rq.folder;
            t->out.emplace(t->folder, 0644);
            if (!t->out->made()) return fail(std::move(t), savingFailed(t->folder, errno));
        }

        CURL* e = t->easy = curl_easy_init();
        if (!e) return fail(std::move(t), sentenceFor(CURLE_OUT_OF_MEMORY, t->host));
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t->id);
        curl_easy_setopt(e, CURLOPT_SHARE, share);
        curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errors);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed here, one by one, each checked before it is
        // asked for (see `follow`), never by libcurl on its own.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        if (!options.testAuthorities.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.testAuthorities.c_str());
        if (!rq.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, rq.userAgent.c_str());

        // Time-outs: "idle" is no data for that long, watched in onProgress
        // (a byte now and then keeps a transfer going); connecting may take
        // as long.
        t->idle = rq.idle ? *rq.idle : rq.session == Session::longSession ? kLongSessionIdle : kSessionIdle;
        if (options.testIdle) t->idle = *options.testIdle;
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t->idle.count()));
        if (rq.session == Session::longSession)
            curl_easy_setopt(e, CURLOPT_TIMEOUT, static_cast<long>(kLongSessionWhole.count()));

        if (rq.bodyFile) {
            curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(rq.bodyFileSize));
            curl_easy_setopt(e, CURLOPT_READFUNCTION, &Engine::onRead);
            curl_easy_setopt(e, CURLOPT_READDATA, t.get());
            curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Engine::onSeek);
            curl_easy_setopt(e, CURLOPT_SEEKDATA, t.get());
            curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
        }
        if (rq.into != Into::file) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L << 10);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::onWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Engine::onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
        t->lastProgress = SteadyClock::now();
        launch(std::move(t));
    }

    // Sets what differs from one hop of a transfer to the next (the link,
    // the method, the body and the header fields) and starts the hop.
    void launch(std::unique_ptr<Transfer> t) {
        const Request& rq = t->request;
        CURL* e = t->easy;
        curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
        // Back to a plain GET first: nothing of an earlier hop's method stays.
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
        const std::string& m = t->method;
        if (m == "HEAD") {
            // No body either way: the answer to HEAD has none to wait for.
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (rq.bodyFile && t->withBody) {
            curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
            if (m != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
        } else if ((rq.body && t->withBody) || m == "POST") {
            const std::string empty;
            const std::string& body = rq.body && t->withBody ? *rq.body : empty;
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
            if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
        } else if (m != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
        }

        // Header fields: a later one replaces an earlier one of the same name;
        // fields that cannot be sent are left out, and so are the ones that
        // frame the message, which is the client's business. Away from the
        // caller's link, only the type of a body sent again goes along.
        bool sendingBody = t->withBody && (rq.body || rq.bodyFile);
        std::vector<std::pair<std::string, std::string>> fields;
        for (const auto& header : rq.headers) {
            const std::string& name = header.first;
            const std::string& value = header.second;
            if (!isToken(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) continue;
            if (equalsIgnoringAsciiCase(name, "Content-Length") || equalsIgnoringAsciiCase(name, "Transfer-Encoding"))
                continue;
            if (!t->samePlace && !(sendingBody && equalsIgnoringAsciiCase(name, "Content-Type"))) continue;
            auto same =
                std::find_if(fields.begin(), fields.end(), [&](auto& f) { return equalsIgnoringAsciiCase(f.first, name); });
            if (same != fields.end()) same->second = value;
            else fields.emplace_back(name, value);
        }
        if (t->fields) curl_slist_free_all(t->fields);
        t->fields = nullptr;
        for (auto& [name, value] : fields) {
            // "Name;" sends a field with an empty value ("Name:" would remove it).
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            t->fields = curl_slist_append(t->fields, line.c_str());
        }
        // No "Expect: 100-continue" pause before a body.
        if (std::none_of(fields.begin(), fields.end(), [](auto& f) { return equalsIgnoringAsciiCase(f.first, "Expect"); }))
            t->fields = curl_slist_append(t->fields, "Expect:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->fields);

        t->lastActivity = SteadyClock::now();
        t->lastDown = t->lastUp = 0;
        if (curl_multi_add_handle(multi, e) != CURLM_OK) return fail(std::move(t), sentenceFor(CURLE_FAILED_INIT, ""));
        running.emplace(t->id, std::move(t));
    }

    // The next hop after a redirect answer, when its link may be followed.
    void follow(std::unique_ptr<Transfer> t) {
        std::string location = std::move(*t->redirectTo);
        t->redirectTo.reset();
        if (++t->redirects > kMaxRedirects) return fail(std::move(t), sentenceFor(CURLE_TOO_MANY_REDIRECTS, t->host));
        auto target = redirectTarget(t->url, location);
        std::optional<Url> next;
        if (target && t->request.follows(*target)) next = curlParseUrl(*target);
        if (!next) return fail(std::move(t), kRedirectRefused);
        int status = t->head.status;
        if ((status == 303 && t->method != "HEAD") || ((status == 301 || status == 302) && t->method == "POST")) {
            t->method = "GET";
            t->withBody = false;
        }
        t->url = next->text;
        t->host = next->shownHost;
        t->samePlace = originOf(*next) == t->origin;
        t->headSent = false;
        t->head = {};
        t->body.clear();
        t->received = 0;
        if (t->in >= 0) {
            if (::lseek(t->in, 0, SEEK_SET) < 0) {
                std::string name = curlyQuoted(t->request.bodyFile->filename().string());
                return fail(std::move(t), "The file " + name + " couldn't be read: " + g_strerror(errno) + ".");
            }
            t->sent = 0;
        }
        launch(std::move(t));
    }

    static std::size_t onHeader(char* data, std::size_t, std::size_t n, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        t.lastActivity = SteadyClock::now();
        std::string_view line(data, n);
        if (line != "\r\n" && line != "\n") return n;
        // The end of a head; an interim one (1xx) is followed by another.
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return n;
        t.owner->sendHead(t);
        // A redirect to follow ends here, whatever the server still sends or
        // still wants to receive (a server may answer an upload before
        // reading it, and close).
        return t.redirectTo ? 0 : n;
    }

    void sendHead(Transfer& t) {
        if (t.headSent) return;
        t.headSent = true;
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        char* type = nullptr;
        curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &type);
        curl_off_t length = -1;
        curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        t.head.status = static_cast<int>(status);
        t.head.contentType = type ? type : "";
        if (length >= 0) t.head.length = static_cast<std::uint64_t>(length);
        if (isRedirect(status) && t.request.follows) {
            curl_header* location = nullptr;
            if (curl_easy_header(t.easy, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK && location &&
                location->value)
                t.redirectTo = std::string(location->value);
            if (t.redirectTo) return;  // not the answer: the transfer goes on
        }
        if (t.head.status == 0 || !t.handlers->head) return;
        queue.post([h = t.handlers, head = t.head] { h->head(head); });
    }

    static std::size_t onWrite(char* data, std::size_t, std::size_t n, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        Engine& engine = *t.owner;
        engine.sendHead(t);
        if (t.redirectTo) return 0;  // the body of a redirect is not read
        switch (t.request.into) {
        case Into::memory:
            if (t.body.size() + n > kMaxBodyInMemory) {
                t.failure = kTooLargeForMemory;
                t.body.clear();
                return 0;
            }
            if (!t.body.append(data, n)) {
                t.failure = sentenceFor(CURLE_OUT_OF_MEMORY, t.host);
                return 0;
            }
            break;
        case Into::file:
            if (t.head.status != 200) {
                t.stopping = true;
                return 0;
            }
            if (!t.out->write(std::string_view(data, n))) {
                t.failure = savingFailed(t.folder, errno);
                return 0;
            }
            break;
        case Into::pieces: {
            // Collected for the round; handed to the main thread in one job
            // when the round ends (`handOver`), however many pieces the
            // network gave meanwhile.
            std::lock_guard lock(t.flow->mutex);
            if (t.flow->waiting > kHighMark) {
                t.flow->paused = true;
                return CURL_WRITEFUNC_PAUSE;  // handed again when resumed
            }
            t.flow->waiting += n;
            // Bytes already unsent are listed this round, or a queued job
            // will take them with these.
            if (t.flow->unsent.empty()) engine.toHandOver.push_back(&t);
            t.flow->unsent.append(data, n);
            break;
        }
        }
        t.received += n;
        engine.movedBytes += n;
        return n;
    }

    static std::size_t onRead(char* buf, std::size_t size, std::size_t count, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        std::uint64_t left = t.request.bodyFileSize - t.sent;
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, size * count));
        if (want == 0) return 0;
        for (;;) {
            ssize_t r = ::read(t.in, buf, want);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                // Never more than the size that was checked, and never less.
                const int error = errno;
                std::string name = curlyQuoted(t.request.bodyFile->filename().string());
                t.failure = r < 0 ? "The file " + name + " couldn't be read: " + g_strerror(error) + "."
                                  : "The file " + name + " got shorter while it was sent.";
                return CURL_READFUNC_ABORT;
            }
            t.sent += static_cast<std::uint64_t>(r);
            t.owner->movedBytes += static_cast<std::uint64_t>(r);
            return static_cast<std::size_t>(r);
        }
    }

    static int onSeek(void* user, curl_off_t offset, int origin) {
        auto& t = *static_cast<Transfer*>(user);
        if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t.request.bodyFileSize)
            return CURL_SEEKFUNC_CANTSEEK;
        if (::lseek(t.in, offset, SEEK_SET) < 0) return CURL_SEEKFUNC_FAIL;
        t.sent = static_cast<std::uint64_t>(offset);
        return CURL_SEEKFUNC_OK;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        auto& t = *static_cast<Transfer*>(user);
        auto now = SteadyClock::now();
        if (dlnow != t.lastDown || ulnow != t.lastUp) {
            t.lastDown = dlnow;
            t.lastUp = ulnow;
            t.lastActivity = now;
        } else if (now - t.lastActivity >= t.idle && !t.waitingForCaller()) {
            t.timedOut = true;
            return 1;
        }
        if (!t.handlers->progress) return 0;
        Progress p;
        if (t.request.bodyFile) {
            p.done = static_cast<std::uint64_t>(std::max<curl_off_t>(ulnow, 0));
            p.total = t.request.bodyFileSize;
        } else {
            p.done = t.received;
            p.total = t.head.length;
        }
        if (p.done == t.lastDone || now - t.lastProgress < kProgressInterval) return 0;
        t.lastProgress = now;
        t.lastDone = p.done;
        t.owner->queue.post([h = t.handlers, p] { h->progress(p); });
        return 0;
    }

    // Hands each transfer's pieces of the round to the main thread: one job
    // for all a transfer has waiting, so a server's small writes cost the
    // main thread one wake-up a round, not one each. A job already queued
    // takes what came since, in order.
    void handOver() {
        for (Transfer* t : toHandOver) {
            {
                std::lock_guard lock(t->flow->mutex);
                if (t->flow->queued || t->flow->unsent.empty()) continue;
                t->flow->queued = true;
            }
            std::weak_ptr<Engine> weak = weak_from_this();
            queue.post([h = t->handlers, flow = t->flow, weak, id = t->id] {
                std::string bytes;
                {
                    std::lock_guard lock(flow->mutex);
                    bytes.swap(flow->unsent);
                    flow->queued = false;
                }
                bool stopNow = false;
                if (!flow->stopped && !h->piece(bytes)) stopNow = flow->stopped = true;
                bool resume = false;
                {
                    std::lock_guard lock(flow->mutex);
                    flow->waiting -= bytes.size();
                    if (flow->paused && flow->waiting <= kLowMark) {
                        flow->paused = false;
                        resume = !flow->stopped;
                    }
                }
                if (auto e = weak.lock()) {
                    if (stopNow) e->send({Command::Kind::stop, id, nullptr});
                    else if (resume) e->send({Command::Kind::resume, id, nullptr});
                }
            });
        }
        toHandOver.clear();
    }

    void finish(std::uint64_t id, CURLcode code) {
        auto it = running.find(id);
        if (it == running.end()) return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        running.erase(it);
        curl_multi_remove_handle(multi, t->easy);

        if (!t->failure && !t->timedOut && t->redirectTo) return follow(std::move(t));
        Result r;
        bool failed = code != CURLE_OK && !t->stopping;
        if (!failed || t->headSent) sendHead(*t);
        r.status = t->head.status;
        r.contentType = t->head.contentType;
        if (t->failure) r.error = t->failure;
        else if (t->timedOut) r.error = sentenceFor(CURLE_OPERATION_TIMEDOUT, t->host);
        else if (failed) r.error = sentenceFor(code, t->host);
        if (t->out && !r.error && r.status == 200) {
            r.file = std::make_unique<DownloadedFile>(std::move(*t->out));
            t->out.reset();
        }
        if (!r.error) r.body = t->body.take();
        t->body.clear();
        if (t->request.bodyFile) r.moved = {t->sent, t->request.bodyFileSize};
        else r.moved = {t->received, t->head.length};
        postDone(*t, std::move(r));
    }

    void postDone(Transfer& t, Result r) {
        // The pieces go first: the answer is the transfer's last word.
        handOver();
        // A file the transfer wrote and doesn't hand over is gone before the
        // answer is out, so whoever hears the answer finds nothing left behind.
        t.out.reset();
        // The handlers travel with the last job, so they end on the main thread.
        queue.post([h = std::move(t.handlers), r = std::move(r)]() mutable {
            auto done = std::move(h->done);
            h.reset();
            done(std::move(r));
        });
    }
};

CurlHttp::CurlHttp(MainQueue& queue, Options options) : engine_(std::make_shared<Engine>(queue, std::move(options))) {}

CurlHttp::~CurlHttp() { engine_->stop(); }

void CurlHttp::start(Request request, Handlers handlers) { engine_->begin(std::move(request), std::move(handlers)); }

}  // namespace fw::platform
