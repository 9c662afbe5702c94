// Large text buffers: asks the kernel to back the buffer with huge pages, so filling tens of
// megabytes takes a few page faults instead of thousands (each fault is costly, very much so
// in virtual machines). A no-op for buffers below 4 MiB.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <string>

namespace norva::platform {

inline void advise_huge_pages(std::string& buffer)
{
    constexpr uintptr_t huge = 2u << 20;
    if (buffer.capacity() < 2 * huge)
        return;
    const auto start = reinterpret_cast<uintptr_t>(buffer.data());
    const uintptr_t first = (start + huge - 1) & ~(huge - 1);
    const uintptr_t last = (start + buffer.capacity()) & ~(huge - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace norva::platform
