#include "bridge/Graphemes.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <cstdint>
#include <memory>

namespace fw {
namespace {

bool ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Between two ASCII characters there is always a character boundary, but
// inside CR LF: no ASCII character extends, joins or prepends to another.
// Only text around other characters needs the full rules.
bool asciiBoundary(std::string_view s, std::size_t i) {
    return ascii(s[i - 1]) && ascii(s[i]) && !(s[i - 1] == '\r' && s[i] == '\n');
}

struct BreakIteratorClose {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

// One character break iterator per thread: opening one loads ICU's rules,
// which costs far more than the walk over a short text.
UBreakIterator* characterBreaks() {
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorClose> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UBreakIterator, BreakIteratorClose> b(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status)) b.reset();
        return b;
    }();
    return it.get();
}

// The general case: ICU's extended grapheme cluster boundaries over the UTF-8
// bytes themselves (its indexes are byte offsets).
std::size_t icuPrefix(std::string_view s, std::size_t limit, std::size_t& count) {
    count = 0;
    UBreakIterator* breaks = characterBreaks();
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    if (breaks) utext_openUTF8(&text, s.data(), static_cast<int64_t>(s.size()), &status);
    if (!breaks || U_FAILURE(status)) {
        // Without ICU's data every code point counts as a character.
        std::size_t i = 0;
        while (i < s.size() && count < limit) {
            ++i;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
            ++count;
        }
        return i;
    }
    ubrk_setUText(breaks, &text, &status);
    std::size_t end = 0;
    if (U_SUCCESS(status)) {
        ubrk_first(breaks);
        for (int32_t at; count < limit && (at = ubrk_next(breaks)) != UBRK_DONE;) {
            end = static_cast<std::size_t>(at);
            ++count;
        }
    }
    // Detach the iterator from the text before the text goes away.
    UText empty = UTEXT_INITIALIZER;
    UErrorCode ignored = U_ZERO_ERROR;
    utext_openUTF8(&empty, "", 0, &ignored);
    ubrk_setUText(breaks, &empty, &ignored);
    utext_close(&empty);
    utext_close(&text);
    return end;
}

std::size_t prefix(std::string_view s, std::size_t limit, std::size_t& count) {
    // ICU's iterator speaks 32-bit offsets; texts here are far shorter.
    if (s.size() > static_cast<std::size_t>(INT32_MAX)) s = s.substr(0, INT32_MAX);
    count = 0;
    std::size_t i = 0;
    while (i < s.size() && count < limit) {
        // ASCII followed by ASCII (or the end): a character of its own, CR LF one.
        if (ascii(s[i]) && (i + 1 == s.size() || ascii(s[i + 1]))) {
            i += (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
            ++count;
            continue;
        }
        // Up to the next boundary between two ASCII characters, by ICU's rules.
        std::size_t end = i + 1;
        while (end < s.size() && !asciiBoundary(s, end)) ++end;
        std::size_t found = 0;
        std::size_t start = i;
        i = start + icuPrefix(s.substr(start, end - start), limit - count, found);
        count += found;
        if (i < end) break;  // the limit came inside the stretch
    }
    return i;
}

}  // namespace

std::size_t graphemeCount(std::string_view s) {
    std::size_t count = 0;
    prefix(s, static_cast<std::size_t>(-1), count);
    return count;
}

std::size_t graphemePrefix(std::string_view s, std::size_t limit) {
    std::size_t count = 0;
    return prefix(s, limit, count);
}

}  // namespace fw
