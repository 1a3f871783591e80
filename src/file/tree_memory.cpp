#include "file/tree_memory.hpp"

#include <cstdint>
#include <new>

#include "platform/mapped_memory.hpp"

namespace file {
namespace {

std::size_t roundUp(std::size_t bytes, std::size_t to) { return (bytes + to - 1) / to * to; }

HugePageResource hugePages;

}  // namespace

void* HugePageResource::do_allocate(std::size_t bytes, std::size_t alignment) {
    if (bytes == 0 || alignment > kHugePage || bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
    // Aligned on a huge page: only aligned ranges can be backed by huge pages.
    void* region = platform::MapAligned(roundUp(bytes, kHugePage), kHugePage);
    if (region == nullptr) throw std::bad_alloc();
    return region;
}

void HugePageResource::do_deallocate(void* p, std::size_t bytes, std::size_t /*alignment*/) {
    platform::Unmap(p, roundUp(bytes, kHugePage));
}

// The first region is one huge page less the few bytes the buffer resource keeps at its end.
tree::tree(std::string_view path)
    : memory_(HugePageResource::kHugePage - 64, &hugePages), top_(NewFolder(path, &memory_)) {}

}  // namespace file
