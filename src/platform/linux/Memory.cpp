/*
 * Suggests huge pages for large buffers; the result of the advice is ignored, since the memory
 * works either way.
 */
#include "platform/Memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace fw::platform {

void preferLargePages(void* p, std::size_t n) noexcept {
    // Transparent huge pages cover whole, aligned 2 MiB runs.
    constexpr std::uintptr_t kHuge = 2 << 20;
    if (n < 2 * kHuge) return;
    // Rounding inwards keeps the advice off neighbouring memory sharing the edge runs.
    auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace fw::platform
