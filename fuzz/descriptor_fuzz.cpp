// libFuzzer target: flattened descriptors and the sequence specifier walk.
// Any input must decode or fail cleanly; what decodes must re-encode to bytes
// that decode to the same value, and every text read from it is UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzHome.h"
#include "bridge/Utf8.h"
#include "host/Descriptor.h"
#include "host/SequenceNames.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void visit(const fw::host::Descriptor& d) {
    if (auto text = d.asText()) check(fw::isUtf8(*text));
    (void)d.asTypeCode();
    for (const auto& item : d.items) visit(item);
    for (const auto& field : d.fields) visit(field.value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fw::fuzz::fuzzHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto d = fw::host::unflatten(bytes)) {
        visit(*d);
        auto again = fw::host::unflatten(fw::host::flatten(*d));
        check(again && *again == *d);
    }
    if (auto shown = fw::host::specifier(bytes, fw::fuzz::fuzzHome())) {
        check(!shown->empty() && shown->size() <= 4);
        for (const auto& [key, value] : *shown) check(fw::isUtf8(value));
    }
    return 0;
}
