// libFuzzer target: the FCPXML quick look held against its expressions run
// by real engines. For any input the scanner's answer (summary and version
// token) equals ICU's running the expressions as written; for well-formed
// UTF-8 of Unicode 14 it equals PCRE2's running their translation too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "reference/PeekPatterns.h"

using namespace fw::test;

namespace {

void expectSame(const char* engine, const Peek& expected, const Peek& actual) {
    const std::string diff = difference(expected, actual);
    if (diff.empty()) return;
    std::fprintf(stderr, "%s and the scanner differ:\n%s", engine, diff.c_str());
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Peek scanned = peekByScanner(text);
    expectSame("ICU", peekByPatterns(text, Engine::Icu), scanned);
    if (pcre2Comparable(text)) expectSame("PCRE2", peekByPatterns(text, Engine::Pcre2), scanned);
    return 0;
}
