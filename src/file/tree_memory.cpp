/*
 * Supplies the memory of a scanned tree in two layers: one maps whole huge pages, the other cuts
 * them into pieces in order and gives regions back only in its destructor. Each tree has its own
 * region resource, and all trees share the one mapper, which holds no state.
 */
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

RegionResource::~RegionResource() {
    for (const Region& region : regions_) upstream_->deallocate(region.start, region.size, HugePageResource::kHugePage);
}

void* RegionResource::do_allocate(std::size_t bytes, std::size_t alignment) {
    if (alignment > HugePageResource::kHugePage) throw std::bad_alloc();  // a region's start is aligned to no more
    // Bytes to skip so that the piece starts aligned: an address ending in 3 with alignment 8
    // needs (8 - 3) % 8 = 5, an aligned one 0.
    const std::size_t padding = (alignment - reinterpret_cast<std::uintptr_t>(next_) % alignment) % alignment;
    // The order matters: left_ - bytes is computed only once bytes fits, so it cannot wrap.
    if (next_ == nullptr || bytes > left_ || padding > left_ - bytes) {
        if (bytes > SIZE_MAX - 2 * HugePageResource::kHugePage) throw std::bad_alloc();
        const std::size_t size = roundUp(bytes == 0 ? 1 : bytes, HugePageResource::kHugePage);
        void* start = upstream_->allocate(size, HugePageResource::kHugePage);
        regions_.push_back({start, size});
        next_ = static_cast<char*>(start);
        left_ = size;
        // Recurses once: the new region starts aligned, so the padding is 0 and the request fits.
        return do_allocate(bytes, alignment);
    }
    char* given = next_ + padding;
    next_ = given + bytes;
    left_ -= padding + bytes;
    return given;
}

tree::tree(std::string_view path) : memory_(&hugePages), top_(NewFolder(path, &memory_)) {}

}  // namespace file
