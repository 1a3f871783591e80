#include "platform/mapped_memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

void* MapAligned(std::size_t size, std::size_t alignment) {
    // Map one alignment more than needed and trim both ends, so the region starts on the boundary:
    // only aligned ranges can be backed by huge pages.
    void* mapped = ::mmap(nullptr, size + alignment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + alignment - 1) / alignment * alignment;
    if (aligned > start) (void)::munmap(mapped, aligned - start);
    if (const std::size_t tail = alignment - (aligned - start); tail > 0) {
        (void)::munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    // Only advice: where the kernel has no huge pages to give, the region works with small ones.
    (void)::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void Unmap(void* region, std::size_t size) { (void)::munmap(region, size); }

}  // namespace platform
