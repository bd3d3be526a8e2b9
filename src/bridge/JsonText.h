#pragma once
// JSON text in and out at the bridge's edges (message lines, event scripts,
// reply lines). Parsing runs on simdjson and builds the bridge's values;
// writing is our own compact writer with a vectorised UTF-8 check. Both are
// several times faster than the value library's own for large texts.
#include <cstddef>
#include <string>
#include <string_view>

#include "bridge/Json.h"

namespace fw {

// Parses `text`; throws Json::parse_error when it is not JSON.
Json parseJson(std::string_view text);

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
