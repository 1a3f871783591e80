#include "file/tree_memory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace file {
namespace {

std::size_t roundUp(std::size_t bytes, std::size_t to) { return (bytes + to - 1) / to * to; }

HugePageResource hugePages;

}  // namespace

void* HugePageResource::do_allocate(std::size_t bytes, std::size_t alignment) {
    if (bytes == 0 || alignment > kHugePage || bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
    const std::size_t size = roundUp(bytes, kHugePage);
    // Map one huge page more than needed and trim both ends, so the region starts on a huge-page
    // boundary: only aligned ranges can be backed by huge pages.
    void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = roundUp(start, kHugePage);
    if (aligned > start) (void)::munmap(mapped, aligned - start);
    if (const std::size_t tail = kHugePage - (aligned - start); tail > 0) {
        (void)::munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    // Only advice: where the kernel has no huge pages to give, the region works with small ones.
    (void)::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void HugePageResource::do_deallocate(void* p, std::size_t bytes, std::size_t /*alignment*/) {
    (void)::munmap(p, roundUp(bytes, kHugePage));
}

// The first region is one huge page less the few bytes the buffer resource keeps at its end.
tree::tree(std::string_view path)
    : memory_(HugePageResource::kHugePage - 64, &hugePages), top_(NewFolder(path, &memory_)) {}

}  // namespace file
