#include "bridge/LargeBuffers.h"

#include <sys/mman.h>

#include <cstdint>

namespace fw {

void reserveLarge(std::string& s, std::size_t capacity) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHugePage = 2 << 20;
    if (capacity > s.capacity() && capacity >= 4 * kHugePage) {
        // Fresh room, marked before anything is written to it (what `s`
        // holds is copied in after).
        std::string room;
        room.reserve(capacity);
        // Only whole 2 MB pages that lie inside the room are marked; failure
        // (no such pages on this system) just leaves the usual ones.
        auto from = reinterpret_cast<std::uintptr_t>(room.data());
        std::uintptr_t begin = (from + kHugePage - 1) & ~(kHugePage - 1);
        std::uintptr_t end = (from + room.capacity()) & ~(kHugePage - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        room += s;
        s.swap(room);
        return;
    }
#endif
    s.reserve(capacity);
}

}  // namespace fw
