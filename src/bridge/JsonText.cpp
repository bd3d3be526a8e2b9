#include "bridge/JsonText.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "bridge/Args.h"
#include "bridge/LargeBuffers.h"
#include "bridge/Utf8.h"

namespace fw {
namespace {

Json fromElement(simdjson::dom::element e) {
    using T = simdjson::dom::element_type;
    switch (e.type()) {
    case T::OBJECT: {
        Json obj = Json::object();
        simdjson::dom::object o;
        if (e.get_object().get(o) != simdjson::SUCCESS) return obj;
        for (auto field : o) obj[std::string(field.key)] = fromElement(field.value);
        return obj;
    }
    case T::ARRAY: {
        Json arr = Json::array();
        simdjson::dom::array a;
        if (e.get_array().get(a) != simdjson::SUCCESS) return arr;
        arr.get_ref<Json::array_t&>().reserve(a.size());
        for (auto item : a) arr.push_back(fromElement(item));
        return arr;
    }
    case T::STRING: {
        std::string_view s;
        return e.get_string().get(s) == simdjson::SUCCESS ? Json(std::string(s)) : Json(nullptr);
    }
    case T::INT64: return Json(std::int64_t(e));
    case T::UINT64: return Json(std::uint64_t(e));
    case T::DOUBLE: return Json(double(e));
    case T::BOOL: return Json(bool(e));
    case T::NULL_VALUE: return Json(nullptr);
    }
    return Json(nullptr);
}

// What a byte of UTF-8 text takes beyond itself inside a JSON string: a
// quote, a backslash and the controls with a short escape one more byte
// (\" \\ \b \f \n \r \t), the other controls five more (\u00XX).
constexpr std::array<std::uint8_t, 256> kExtra = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 5;
    for (unsigned char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'}) t[c] = 1;
    return t;
}();
// Where the writer stops: bytes with an escape, and the lead byte of U+2028
// and U+2029 (E2 80 A8, E2 80 A9).
constexpr std::uint8_t kLineLead = 0xE2;
constexpr std::array<bool, 256> kStop = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = kExtra[c] != 0;
    t[kLineLead] = true;
    return t;
}();

bool isLineSeparator(const char* p, const char* end) {
    return end - p >= 3 && p[0] == '\xE2' && p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9');
}

std::size_t lineSeparators(std::string_view s) {
    std::size_t n = 0;
    if (s.empty()) return n;
    const char* end = s.data() + s.size();
    for (const char* p = s.data(); (p = static_cast<const char*>(std::memchr(p, kLineLead, end - p))); ++p)
        n += isLineSeparator(p, end);
    return n;
}

// Whether the 8 bytes at `p` are all ASCII that a JSON string takes as it
// is (no control character, quote or backslash): such runs are measured and
// copied a word at a time.
bool plainWord(const char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
    // Each term has a byte's high bit set when that byte is below 0x20 (with
    // every byte ASCII), a quote, a backslash, or not ASCII.
    return ((((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | w) &
            highs) == 0;
}

// The size of the JSON string of `s`, which is UTF-8, quotes included.
std::size_t stringSize(std::string_view s, bool escapeLineSeparators) {
    std::size_t size = s.size() + 2;
    const char* p = s.data();
    const char* end = p + s.size();
    while (end - p >= 8) {
        if (plainWord(p)) {
            p += 8;
            continue;
        }
        for (const char* word = p + 8; p < word; ++p) size += kExtra[static_cast<unsigned char>(*p)];
    }
    for (; p < end; ++p) size += kExtra[static_cast<unsigned char>(*p)];
    // "\u2028" in place of three bytes.
    if (escapeLineSeparators) size += 3 * lineSeparators(s);
    return size;
}

// Writes into room set aside beforehand.
struct Cursor {
    char* at;
    void put(char c) { *at++ = c; }
    void put(std::string_view s) {
        if (s.empty()) return;
        std::memcpy(at, s.data(), s.size());
        at += s.size();
    }
};

// The JSON string of `s`, which is UTF-8.
void putString(Cursor& out, std::string_view s, bool escapeLineSeparators) {
    static constexpr char hex[] = "0123456789abcdef";
    out.put('"');
    char* to = out.at;
    for (const char *p = s.data(), *end = p + s.size(); p < end; ++p) {
        while (end - p >= 8 && plainWord(p)) {
            std::memcpy(to, p, 8);
            to += 8;
            p += 8;
        }
        if (p == end) break;
        unsigned char c = static_cast<unsigned char>(*p);
        if (!kStop[c]) {
            *to++ = static_cast<char>(c);
            continue;
        }
        if (c == kLineLead) {
            if (escapeLineSeparators && isLineSeparator(p, end)) {
                std::memcpy(to, p[2] == '\xA8' ? "\\u2028" : "\\u2029", 6);
                to += 6;
                p += 2;
            } else {
                *to++ = static_cast<char>(c);
            }
            continue;
        }
        *to++ = '\\';
        switch (c) {
        case '"': *to++ = '"'; break;
        case '\\': *to++ = '\\'; break;
        case '\n': *to++ = 'n'; break;
        case '\r': *to++ = 'r'; break;
        case '\t': *to++ = 't'; break;
        case '\b': *to++ = 'b'; break;
        case '\f': *to++ = 'f'; break;
        default:
            std::memcpy(to, "u00", 3);
            to[3] = hex[c >> 4];
            to[4] = hex[c & 15];
            to += 5;
        }
    }
    out.at = to;
    out.put('"');
}

// The JSON string of `s`, which is not UTF-8, with each ill-formed part
// replaced. Rare: the value library repairs it.
std::string repairedString(std::string_view s, bool escapeLineSeparators) {
    std::string text = Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!escapeLineSeparators || !lineSeparators(text)) return text;
    // Escaped already but for the line separators.
    std::string out;
    out.reserve(text.size() + 3 * lineSeparators(text));
    for (const char* p = text.data(), *end = p + text.size(); p < end; ++p) {
        if (isLineSeparator(p, end)) {
            out += p[2] == '\xA8' ? "\\u2028" : "\\u2029";
            p += 2;
        } else {
            out += *p;
        }
    }
    return out;
}

std::size_t integerSize(auto v) {
    char buf[24];
    return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
}

void putInteger(Cursor& out, auto v) {
    char buf[24];
    out.put(std::string_view(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf)));
}

// Measures and writes with one style. Measuring goes first and notes
// whether any text needs repair; writing checks texts only then.
struct Writer {
    JsonStyle style;
    bool repaired = false;

    std::size_t measureString(std::string_view s) {
        if (isUtf8(s)) return stringSize(s, style.escapeLineSeparators);
        if (style.onBadUtf8 == BadUtf8::Throw) throw std::invalid_argument("text that is not UTF-8");
        repaired = true;
        return repairedString(s, style.escapeLineSeparators).size();
    }

    void writeString(Cursor& out, std::string_view s) const {
        if (repaired && !isUtf8(s)) out.put(repairedString(s, style.escapeLineSeparators));
        else putString(out, s, style.escapeLineSeparators);
    }

    std::size_t measure(const Json& v) {
        switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
        case Json::value_t::binary: return 4;
        case Json::value_t::boolean: return v.get<bool>() ? 4 : 5;
        case Json::value_t::number_integer: return integerSize(v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return integerSize(v.get<std::uint64_t>());
        case Json::value_t::number_float: {
            double d = v.get<double>();
            return std::isfinite(d) ? numberText(d).size() : 4;
        }
        case Json::value_t::string: return measureString(v.get_ref<const std::string&>());
        case Json::value_t::array: {
            std::size_t size = v.empty() ? 2 : 1 + v.size();  // brackets and commas
            for (const auto& e : v) size += measure(e);
            return size;
        }
        case Json::value_t::object: {
            std::size_t size = v.empty() ? 2 : 1 + 2 * v.size();  // braces, colons and commas
            for (const auto& [k, e] : v.items()) size += measureString(k) + measure(e);
            return size;
        }
        }
        return 4;
    }

    void write(Cursor& out, const Json& v) const {
        switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
        case Json::value_t::binary: out.put("null"); return;
        case Json::value_t::boolean: out.put(v.get<bool>() ? "true" : "false"); return;
        case Json::value_t::number_integer: putInteger(out, v.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned: putInteger(out, v.get<std::uint64_t>()); return;
        case Json::value_t::number_float: {
            double d = v.get<double>();
            out.put(std::isfinite(d) ? numberText(d) : "null");
            return;
        }
        case Json::value_t::string: writeString(out, v.get_ref<const std::string&>()); return;
        case Json::value_t::array: {
            out.put('[');
            bool first = true;
            for (const auto& e : v) {
                if (!first) out.put(',');
                first = false;
                write(out, e);
            }
            out.put(']');
            return;
        }
        case Json::value_t::object: {
            out.put('{');
            bool first = true;
            for (const auto& [k, e] : v.items()) {
                if (!first) out.put(',');
                first = false;
                writeString(out, k);
                out.put(':');
                write(out, e);
            }
            out.put('}');
            return;
        }
        }
    }
};

// Reads JSON text without recursion, for the texts the fast parser refuses:
// errors, deep nesting, numbers beyond a double or 64 bits, text that is not
// UTF-8. Nesting past kMaxJsonDepth is still checked to the end, but not kept.
class TextReader {
public:
    explicit TextReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    Json readWhole() {
        Json value = readValue();
        skipSpace();
        if (p_ != end_) notJson();
        if (tooDeep_) throw JsonError(JsonError::Kind::tooDeep, "JSON text nested too deeply");
        return value;
    }

    // The raw text of the last member `key` of the object the text holds.
    std::optional<std::string_view> member(std::string_view key) {
        std::optional<std::string_view> found;
        skipSpace();
        if (!take('{')) return found;
        skipSpace();
        if (take('}')) return found;
        do {
            skipSpace();
            std::string name = readString();
            skipSpace();
            expect(':');
            skipSpace();
            const char* from = p_;
            skipValue();
            if (name == key) found = std::string_view(from, static_cast<std::size_t>(p_ - from));
            skipSpace();
        } while (take(','));
        return found;
    }

private:
    const char* p_;
    const char* end_;
    bool tooDeep_ = false;

    [[noreturn]] static void notJson() { throw JsonError(JsonError::Kind::notJson, "not JSON text"); }
    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool take(char c) {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) notJson();
    }
    void expectWord(std::string_view w) {
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) notJson();
        p_ += w.size();
    }

    std::uint32_t hex4() {
        if (end_ - p_ < 4) notJson();
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            char c = *p_;
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else notJson();
        }
        return v;
    }

    // A string at the cursor, its escapes decoded and its text repaired.
    std::string readString() {
        expect('"');
        std::string out;
        for (;;) {
            const char* from = p_;
            while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
            out.append(from, p_);
            if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) notJson();
            if (*p_++ == '"') break;
            if (p_ == end_) notJson();
            switch (*p_++) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                    const char* back = p_;
                    p_ += 2;
                    std::uint32_t low = hex4();
                    if (low >= 0xDC00 && low < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    else p_ = back;  // a lone high half; the next escape stands on its own
                }
                if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
                appendUtf8(out, cp);
                break;
            }
            default: notJson();
            }
        }
        if (!isUtf8(out)) out = repairUtf8(out);
        return out;
    }

    // The extent of a number at the cursor; `integral` when it has neither
    // fraction nor exponent.
    std::string_view numberText(bool& integral) {
        const char* from = p_;
        take('-');
        auto digits = [this] {
            const char* d = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == d) notJson();
        };
        if (take('0')) {
        } else {
            digits();
        }
        integral = true;
        if (take('.')) {
            digits();
            integral = false;
        }
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            digits();
            integral = false;
        }
        return {from, static_cast<std::size_t>(p_ - from)};
    }

    Json readNumber() {
        bool integral;
        std::string_view t = numberText(integral);
        if (integral) {
            std::int64_t i;
            if (auto r = std::from_chars(t.data(), t.data() + t.size(), i); r.ec == std::errc() && r.ptr == t.data() + t.size())
                return i;
            std::uint64_t u;
            if (auto r = std::from_chars(t.data(), t.data() + t.size(), u); r.ec == std::errc() && r.ptr == t.data() + t.size())
                return u;
        }
        // As near as a double comes: beyond its range an infinity, below it zero.
        double d = 0;
        parseNumber(t, d);
        return d;
    }

    // A scalar at the cursor, or nothing when a container begins there.
    Json readScalar() {
        if (p_ == end_) notJson();
        switch (*p_) {
        case '"': return readString();
        case 't': expectWord("true"); return true;
        case 'f': expectWord("false"); return false;
        case 'n': expectWord("null"); return nullptr;
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return readNumber();
            notJson();
        }
    }

    struct Frame {
        Json value;  // null when nested too deep to keep
        bool object;
        std::string key;
    };

    Json readValue() {
        std::vector<Frame> stack;
        for (;;) {
            skipSpace();
            Json value;
            if (p_ < end_ && (*p_ == '{' || *p_ == '[')) {
                bool object = *p_++ == '{';
                bool keep = stack.size() < static_cast<std::size_t>(kMaxJsonDepth);
                if (!keep) tooDeep_ = true;
                stack.push_back({keep ? (object ? Json::object() : Json::array()) : Json(), object, {}});
                skipSpace();
                if (!take(object ? '}' : ']')) {
                    if (object) readKey(stack.back());
                    continue;  // the first member's value
                }
                value = std::move(stack.back().value);
                stack.pop_back();
            } else {
                value = readScalar();
            }
            // Into the containers around it, closing those that end here.
            for (;;) {
                if (stack.empty()) return value;
                Frame& f = stack.back();
                if (f.value.is_object()) f.value[f.key] = std::move(value);
                else if (f.value.is_array()) f.value.push_back(std::move(value));
                skipSpace();
                if (take(',')) {
                    if (f.object) readKey(f);
                    break;
                }
                expect(f.object ? '}' : ']');
                value = std::move(f.value);
                stack.pop_back();
            }
        }
    }

    void readKey(Frame& f) {
        skipSpace();
        f.key = readString();
        skipSpace();
        expect(':');
    }

    void skipString() {
        expect('"');
        for (;;) {
            while (p_ < end_ && *p_ != '"' && *p_ != '\\') ++p_;
            if (p_ == end_) notJson();
            if (*p_++ == '"') return;
            if (p_ == end_) notJson();
            ++p_;
        }
    }

    // Past one value of checked text, counting brackets instead of recursing.
    void skipValue() {
        std::size_t depth = 0;
        do {
            skipSpace();
            if (p_ == end_) notJson();
            char c = *p_;
            if (c == '"') {
                skipString();
            } else if (c == '{' || c == '[') {
                ++p_;
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0) notJson();
                ++p_;
                --depth;
            } else if (c == ',' || c == ':') {
                if (depth == 0) notJson();
                ++p_;
            } else {
                while (p_ < end_ && !std::strchr(",:]} \t\r\n\"[{", *p_)) ++p_;
            }
        } while (depth > 0);
    }
};

}  // namespace

Json parseJson(std::string_view text) {
    // A parser keeps its buffers for the next text: keep one per thread for
    // ordinary messages, and let a very large text's buffers go right after.
    constexpr std::size_t kKeepBelow = 4 << 20;
    thread_local simdjson::dom::parser reused;
    simdjson::dom::parser once;
    auto& parser = text.size() < kKeepBelow ? reused : once;
    if (parser.max_depth() != static_cast<std::size_t>(kMaxJsonDepth) &&
        parser.allocate(std::max<std::size_t>(text.size(), 4096), kMaxJsonDepth) != simdjson::SUCCESS)
        throw std::bad_alloc();
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size(), /*realloc_if_needed=*/true).get(root) == simdjson::SUCCESS)
        return fromElement(root);
    // Errors, and the forms the fast parser refuses but JSON allows, go the
    // long way, which reads them or says what is wrong.
    return TextReader(text).readWhole();
}

std::optional<std::string_view> memberText(std::string_view json, std::string_view key) {
    try {
        return TextReader(json).member(key);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

MeasuredJson::MeasuredJson(const Json& value, JsonStyle style) : value_(value), style_(style) {
    Writer w{style};
    size_ = w.measure(value);
    repaired_ = w.repaired;
}

void MeasuredJson::appendTo(std::string& out) const {
    std::size_t from = out.size();
    // Within the room reserved, this only clears the bytes about to be written.
    out.resize(from + size_);
    Cursor at{out.data() + from};
    Writer{style_, repaired_}.write(at, value_);
}

std::string writeJson(const Json& v, BadUtf8 onBad) {
    MeasuredJson text(v, {onBad});
    std::string out;
    reserveLarge(out, text.size());
    text.appendTo(out);
    return out;
}

}  // namespace fw
