#include "bridge/UnicodeRules.h"

#include <unicode/ubrk.h>
#include <unicode/ucasemap.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <climits>
#include <cstdint>
#include <memory>

namespace fw::unicode {
namespace {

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

}  // namespace

// ICU's extended grapheme cluster boundaries over the UTF-8 bytes themselves
// (its indexes are byte offsets).
std::size_t graphemePrefix(std::string_view s, std::size_t limit, std::size_t& count) {
    count = 0;
    UBreakIterator* breaks = characterBreaks();
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    if (breaks) utext_openUTF8(&text, s.data(), static_cast<int64_t>(s.size()), &status);
    if (!breaks || U_FAILURE(status)) return codePointPrefix(s, limit, count);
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

std::string lowerCase(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status) || s.size() > INT32_MAX / 3) return std::string(s);
    // Lower-casing can lengthen a text, by at most three times.
    std::string out(s.size() * 3 + 1, '\0');
    auto n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                  static_cast<int32_t>(s.size()), &status);
    if (U_FAILURE(status)) return std::string(s);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() > INT32_MAX || b.size() > INT32_MAX) return a == b;
    auto text = [](std::string_view s) {
        return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    };
    return text(a).caseCompare(text(b), U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace fw::unicode
