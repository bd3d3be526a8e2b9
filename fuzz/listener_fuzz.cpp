// The sign-in listener's reading of a request: arbitrary bytes as one
// connection's one read, through the repaired text and its request target to
// the real sign-in handler (its bridge gone) and the bytes of the answer.
// Whatever the bytes: the handler is asked exactly once, about a target that
// is UTF-8, holds no space and is "/" or a piece of the request line; the
// answer is one of the two status lines, the fixed header block with a
// Content-Length that counts the body's bytes, and a UTF-8 body: empty for a
// 404, one of the two sign-in pages for a 200.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/Utf8.h"
#include "net/Listener.h"
#include "net/SignIn.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const std::string kState = "st4te";
const std::string kBack = "Fin\xC3\xA1l <Cut> & \"Pro\" \xE2\x9C\x82";

// `text` with `prefix` taken off its start, or nothing (the run aborts) when
// it does not start so.
std::string_view after(std::string_view text, std::string_view prefix) {
    check(text.starts_with(prefix));
    return text.substr(prefix.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fw::net::HitHandler signIn = fw::net::signInHandler(kState, kBack, std::weak_ptr<fw::Native>());
    static const std::string signedIn = fw::net::signInPage("Signed in", "You can go back to " + kBack + ".");
    static const std::string notSignedIn = fw::net::signInPage("Not signed in", "Go back to " + kBack + " and try again.");

    // One read never holds more than this.
    std::string_view received(reinterpret_cast<const char*>(data), std::min(size, fw::net::kRequestBytes));

    // The target the handler must be asked about.
    const std::string text = fw::repairUtf8(received);
    const std::string target = fw::net::requestTarget(text);
    const std::string_view line = std::string_view(text).substr(0, text.find("\r\n"));
    check(fw::isUtf8(target));
    check(!target.empty() && target.find(' ') == std::string::npos);
    check(target == "/" || line.find(target) != std::string_view::npos);

    int asked = 0;
    fw::net::HitAnswer given;
    const std::string answer = fw::net::answerTo(received, [&](const std::string& t) {
        ++asked;
        check(t == target);
        given = signIn(t);
        return given;
    });
    check(asked == 1);

    std::string_view rest = answer;
    bool ok = rest.starts_with("HTTP/1.1 200 OK\r\n");
    rest = after(rest, ok ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n");
    check(ok == (given.status == 200));
    rest = after(rest, "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                       "Referrer-Policy: no-referrer\r\nContent-Length: ");
    std::size_t digits = rest.find_first_not_of("0123456789");
    check(digits != std::string_view::npos && digits > 0 && (digits == 1 || rest[0] != '0'));
    std::size_t length = 0;
    for (char d : rest.substr(0, digits)) length = length * 10 + static_cast<std::size_t>(d - '0');
    std::string_view body = after(rest.substr(digits), "\r\nConnection: close\r\n\r\n");
    check(length == body.size());
    check(fw::isUtf8(body));
    if (ok) check(body == signedIn || body == notSignedIn);
    else check(body.empty());
    return 0;
}
