#pragma once
// JSON text in and out at the bridge's edges (message lines, event scripts,
// reply lines). Parsing runs on simdjson and builds the bridge's values;
// writing is our own compact writer with a vectorised UTF-8 check. Both are
// several times faster than the value library's own for large texts.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bridge/Json.h"

namespace fw {

// Values that come from outside (the page, command lines, lines of `serve`,
// other processes) are nested at most this deep: deeper ones are refused
// where they are read, so nothing that walks a value recurses further.
inline constexpr int kMaxJsonDepth = 200;

// Why a text could not be read as a value.
class JsonError : public std::runtime_error {
public:
    enum class Kind { notJson, tooDeep };
    JsonError(Kind kind, const char* what) : std::runtime_error(what), kind(kind) {}
    Kind kind;
};

// Reads `text` as one value, nested at most kMaxJsonDepth deep, without
// recursion. Forms JSON allows but a double or a 64-bit integer can't hold
// are read as near as a double comes (1e400 as infinity, an integer beyond 64
// bits as a double); text inside strings that is not UTF-8 is repaired (each
// ill-formed part, and each lone surrogate escape, becomes U+FFFD). Throws
// JsonError when the text is not JSON, or is nested deeper (the whole text
// is still checked first, so a deep text that is JSON says so).
Json parseJson(std::string_view text);

// The text of the value under `key` in the object that `json` holds, exactly
// as written (the last such member, as parseJson keeps it), or nothing when
// `json` is not an object or has no such member. `json` must be JSON (read
// by parseJson first); its depth doesn't matter.
std::optional<std::string_view> memberText(std::string_view json, std::string_view key);

enum class BadUtf8 { Throw, Replace };

struct JsonStyle {
    // Text that is not UTF-8 throws std::invalid_argument, or has each
    // ill-formed part replaced by U+FFFD.
    BadUtf8 onBadUtf8 = BadUtf8::Throw;
    // U+2028 and U+2029 written as the escapes "\u2028" and "\u2029": legal
    // in JSON strings, they end a line for older script parsers, so text that
    // a script evaluates has them escaped (it means the same characters).
    bool escapeLineSeparators = false;
};

// The compact JSON text of one value, measured before it is written, so that
// a text of many megabytes goes into a string allocated once at its final
// size and is escaped in one pass. Measuring checks every text's UTF-8 once
// (and throws then, under BadUtf8::Throw); writing relies on that. Numbers
// that are not finite are written as null. `value` must outlive this and stay
// unchanged until written.
class MeasuredJson {
public:
    explicit MeasuredJson(const Json& value, JsonStyle style = {});
    // The exact size of the text in bytes.
    std::size_t size() const { return size_; }
    // Appends the text; reserve room first to keep it one allocation.
    void appendTo(std::string& out) const;

private:
    const Json& value_;
    JsonStyle style_;
    // Some text was not UTF-8 and is written repaired.
    bool repaired_ = false;
    std::size_t size_ = 0;
};

// Compact JSON text of `value` (see MeasuredJson).
std::string writeJson(const Json& value, BadUtf8 onBadUtf8 = BadUtf8::Throw);

}  // namespace fw
