// The table directory reader on hostile font files: the first byte picks the
// face of a collection, the rest is the file. Whatever the bytes, the reader
// reads only inside the file and every table it lists lies inside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/linux/SfntDirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned face = data[0] % 4;
    const char* file = reinterpret_cast<const char*>(data + 1);
    const std::uint64_t length = size - 1;
    auto read = [&](std::uint64_t offset, std::span<char> out) {
        if (offset > length || out.size() > length - offset) return false;
        std::memcpy(out.data(), file + offset, out.size());
        return true;
    };
    auto dir = fw::platform::readSfntDirectory(length, face, read);
    if (dir.kind != fw::platform::SfntDirectory::Kind::tables && !dir.tables.empty()) std::abort();
    for (const auto& t : dir.tables)
        if (std::uint64_t(t.offset) + t.length > length) std::abort();
    return 0;
}
