// Line splitting, character counts, UTF-8 repair, the address policy and
// request building of the network calls.
#include <gtest/gtest.h>

#include <random>

#include "bridge/Fail.h"
#include "bridge/Graphemes.h"
#include "bridge/Utf8.h"
#include "net/Address.h"
#include "net/Lines.h"
#include "platform/Url.h"

namespace {

using fw::Json;
using fw::net::GrowingCount;
using fw::net::LineSplitter;

std::vector<std::string> split(const std::vector<std::string>& pieces,
                               std::size_t maxLine = LineSplitter::kMaxLineBytes) {
    LineSplitter s(maxLine);
    std::vector<std::string> out;
    auto take = [&](std::string_view l) { out.emplace_back(l); };
    for (const auto& p : pieces) s.feed(p, take);
    s.finish(take);
    return out;
}

TEST(Lines, EveryBreakWhereverThePiecesAreCut) {
    // LF, CR, CR LF, NEL, LS, PS; blank lines between; the last without a break;
    // bytes that only look like the start of a break stay in their line.
    const std::string body =
        "a\nb\rc\r\nd\xC2\x85" "e\xE2\x80\xA8" "f\xE2\x80\xA9" "\n\r\n\r\r" "g\xC2" "h\xE2\x80" "i\xE2\x80\xAAj\x85k";
    const std::vector<std::string> expected = {"a", "b", "c", "d", "e", "f", "g\xC2h\xE2\x80i\xE2\x80\xAAj\x85k"};
    EXPECT_EQ(split({body}), expected);
    // Cut into two and into three pieces at every place.
    for (std::size_t i = 0; i <= body.size(); ++i) {
        EXPECT_EQ(split({body.substr(0, i), body.substr(i)}), expected) << i;
        for (std::size_t j = i; j <= body.size(); ++j)
            ASSERT_EQ(split({body.substr(0, i), body.substr(i, j - i), body.substr(j)}), expected) << i << "," << j;
    }
    // One byte at a time.
    std::vector<std::string> bytes;
    for (char c : body) bytes.emplace_back(1, c);
    EXPECT_EQ(split(bytes), expected);
}

TEST(Lines, ACrThenAnLfInTheNextPieceIsOneBreak) {
    EXPECT_EQ(split({"a\r", "\nb"}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split({"a\r", "", "\nb"}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split({"a\r", "b\n"}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split({"\n\n\r\n"}), std::vector<std::string>{});
}

TEST(Lines, ALongLineComesInBoundedPiecesCutBetweenCharacters) {
    // Bound 8: letters of one to four bytes, and breaks (LS, NEL, CR LF)
    // right at, before and after the bound.
    struct Case {
        std::string body;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"abcdefgh\n", {"abcdefgh"}},                                   // exactly the bound
        {"abcdefghi\n", {"abcdefgh", "i"}},                             // one past it
        {std::string(20, 'x'), {"xxxxxxxx", "xxxxxxxx", "xxxx"}},         // no break at all
        {"abcdefg\u00e9z\n", {"abcdefg", "\u00e9z"}},                     // é across the bound
        {"abcde\U0001F600z", {"abcde", "\U0001F600z"}},                    // four bytes across it
        {"abcdefgh\u2028i", {"abcdefgh", "i"}},                           // LS just past the bound
        {"abcdefg\u2028i", {"abcdefg", "i"}},                             // LS across the bound
        {"abcdefgh\u0085i\r\nj", {"abcdefgh", "i", "j"}},
        {"\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80", {"\x80\x80\x80\x80\x80", "\x80\x80\x80\x80\x80"}},  // no letters
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split({c.body}, 8), c.lines) << c.body;
        // The same wherever the body is cut, and byte by byte.
        for (std::size_t i = 0; i <= c.body.size(); ++i)
            EXPECT_EQ(split({c.body.substr(0, i), c.body.substr(i)}, 8), c.lines) << c.body << " cut at " << i;
        std::vector<std::string> bytes;
        for (char ch : c.body) bytes.emplace_back(1, ch);
        EXPECT_EQ(split(bytes, 8), c.lines) << c.body;
    }
}

TEST(Lines, GrowingCountAgreesWithCountingAgain) {
    // Pieces that join with what came before them: combining marks, flags
    // made of two regional indicators, emoji sequences with joiners, CR LF.
    const std::vector<std::string> parts = {"a", "e", "\u0301", "\U0001F1EB", "\U0001F1F7", "\U0001F468", "\u200D",
                                            "\U0001F469", "\r", "\n", "\u0915", "\u094D", "\u0937", " ", "\uAC00",
                                            "\u11A8"};
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        GrowingCount growing;
        std::string text;
        for (int step = 0; step < 30; ++step) {
            int n = static_cast<int>(random() % 3) + 1;
            for (int k = 0; k < n; ++k) text += parts[random() % parts.size()];
            ASSERT_EQ(growing.count(text), fw::graphemeCount(text)) << text;
        }
    }
}

TEST(Utf8, RepairReplacesEachMaximalBadPart) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\uFFFD";
    const Case cases[] = {
        {"plain \u00e9\U0001F600", "plain \u00e9\U0001F600"},
        {"\xFF", r},
        {"a\xE2\x82", "a" + r},          // a cut character is one
        {"\xE2\x82" "b", r + "b"},
        {"\xC0\xAF", r + r},             // overlong: neither byte starts anything
        {"\xED\xA0\x80", r + r + r},     // a surrogate
        {"\xF0\x80\x80", r + r + r},     // overlong four-byte start
        {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
        {"\xF0\x9F\x98", r},             // a cut emoji
        {"\xF0\x9F\x98" "\xF0\x9F\x98\x80", r + "\U0001F600"},
        {"\x80\x80", r + r},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fw::repairUtf8(c.in), c.out) << c.in;
        EXPECT_TRUE(fw::isUtf8(fw::repairUtf8(c.in)));
    }
}

TEST(Address, ThreePolicies) {
    struct Case {
        const char* url;
        bool transfer, https;
    };
    const Case cases[] = {
        {"https://example.com/a?b=c", true, true},
        {"https://10.0.0.1:8443/", true, true},
        {"https://127.0.0.1/", true, true},
        {"HTTPS://EXAMPLE.COM/", false, false},  // the scheme is compared as written
        {"http://127.0.0.1:8080/x", true, false},
        {"http://127.0.0.1/", true, false},
        {"http://localhost:8080/", false, false},
        {"http://127.0.0.2/", false, false},
        {"http://[::1]/", false, false},
        {"http://127.0.0.1@example.com/", false, false},  // the host is example.com
        {"http://example.com/", false, false},
        {"ftp://example.com/", false, false},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"example.com/path", false, false},
        {"//example.com/", false, false},
        {"", false, false},
        {"https://exa mple.com/", false, false},
        // Plain http only to the host written 127.0.0.1, not to other
        // spellings of it that the parser would read as the same address.
        {"http://user:pw@127.0.0.1:99/x", true, false},
        {"http://127.1/", false, false},
        {"http://2130706433/", false, false},
        {"http://0x7f000001/", false, false},
        {"http://0177.0.0.1/", false, false},
        {"http://%31%32%37.0.0.1/", false, false},
        {"http://127.0.0.1./", false, false},
        {"http:/127.0.0.1/", false, false},
        {"http://[::ffff:127.0.0.1]/", false, false},
        {"http://127.0.0.1%2f@example.com/", false, false},
        {"http://127.0.0.1\\@example.com/", false, false},
        {"http://\u00ad127.0.0.1/", false, false},  // a soft hyphen, dropped by IDNA
        {"http://\uff11\uff12\uff17.0.0.1/", false, false},  // full-width digits
        {"https://b\u00fccher.example/", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fw::net::transferLinkAllowed(c.url), c.transfer) << c.url;
        EXPECT_EQ(fw::net::httpsLink(c.url), c.https) << c.url;
        EXPECT_EQ(fw::net::openLinkAllowed(c.url), c.https) << c.url;
    }
    EXPECT_FALSE(fw::net::transferLinkAllowed(std::string_view("https://a.com/\0x", 16)));
}

TEST(Address, InternationalHostNamesGoInTheirAsciiForm) {
    auto url = fw::platform::parseUrl("https://b\u00fccher.example:8443/\u00e4?q=\u00f6");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, "xn--bcher-kva.example");
    EXPECT_EQ(url->shownHost, "b\u00fccher.example");
    EXPECT_EQ(url->text.substr(0, 35), "https://xn--bcher-kva.example:8443/");
    EXPECT_EQ(fw::platform::parseUrl(url->text)->shownHost, "b\u00fccher.example");
    EXPECT_EQ(url->port, 8443);
    // A name that has no ASCII form is no link.
    EXPECT_FALSE(fw::platform::parseUrl("https://a\u00ad\u200b\u0378.example/"));
    // A name whose ASCII form or decoding spells an address is that address,
    // as the transfer will read the link it is given.
    for (auto [link, host] : {std::pair{"https://\u00ad127.1/", "127.0.0.1"}, {"https://\u00ad1/", "0.0.0.1"},
                              {"https://\u00ad0x7f000001:9/", "127.0.0.1"}, {"https:/7%2e211/.", "7.0.0.211"},
                              {"https://%31%32%37.1/", "127.0.0.1"}}) {
        auto read = fw::platform::parseUrl(link);
        ASSERT_TRUE(read) << link;
        EXPECT_EQ(read->host, host) << link;
        EXPECT_EQ(fw::platform::parseUrl(read->text)->text, read->text) << link;
    }
}

TEST(Address, UrlRequestReadsTheArguments) {
    auto r = fw::net::urlRequest({{"url", "https://example.com/q?x=1"},
                                  {"headers", {{"A", "1"}, {"B", 2}, {"C", true}, {"D", nullptr}}},
                                  {"body", "\u00e9"}},
                                 "POST");
    EXPECT_EQ(r.url, "https://example.com/q?x=1");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}}));
    EXPECT_EQ(r.body, "\u00e9");
    EXPECT_EQ(r.idle, std::chrono::seconds(60));

    r = fw::net::urlRequest({{"url", "https://example.com"}, {"method", 5}, {"headers", "x"}, {"body", {1}}}, "PUT");
    EXPECT_EQ(r.method, "PUT");
    EXPECT_TRUE(r.headers.empty());
    EXPECT_FALSE(r.body);
    EXPECT_EQ(fw::net::urlRequest({{"url", "https://e.com"}, {"method", "get"}}, "PUT").method, "get");

    for (Json bad : {Json{{"url", "http://localhost/"}}, Json::object(), Json{{"url", 12}}}) {
        try {
            fw::net::urlRequest(bad, "GET");
            ADD_FAILURE() << bad.dump();
        } catch (const fw::Fail& f) {
            EXPECT_EQ(f.words, "That address isn't allowed.");
        }
    }
}

TEST(Address, MediaTypeTables) {
    EXPECT_EQ(fw::net::extFor("image/webp"), "webp");
    EXPECT_EQ(fw::net::extFor("audio/x-wav"), "wav");
    EXPECT_EQ(fw::net::extFor("video/quicktime"), "mov");
    EXPECT_FALSE(fw::net::extFor("image/WEBP"));  // keys are compared exactly
    EXPECT_FALSE(fw::net::extFor("image/gif"));
    EXPECT_EQ(fw::net::typeFor("jpeg"), "image/jpeg");
    EXPECT_EQ(fw::net::typeFor("m4a"), "audio/mp4");
    EXPECT_EQ(fw::net::typeFor("wav"), "audio/wav");
    EXPECT_FALSE(fw::net::typeFor("WAV"));
    EXPECT_FALSE(fw::net::typeFor("gif"));
}

}  // namespace
