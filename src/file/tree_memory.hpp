#pragma once

#include <cstddef>
#include <memory_resource>
#include <string_view>
#include <vector>

#include "file/types.hpp"

namespace file {

// Whole regions mapped from the kernel, aligned to and advised for huge pages; each goes back to the
// kernel when released. A scanned tree of 100,000 files fills some 25 MB, and in 4 KiB pages every
// first touch of it is a page fault, which costs more than the scan's own work.
class HugePageResource final : public std::pmr::memory_resource {
public:
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    [[nodiscard]] bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
};

// Memory handed out in order from whole huge-page regions and released at once, when the resource
// goes. A region is touched (and resident) from its first byte on, so regions are one huge page each
// (larger only for a larger request): a tree's resident memory is what it holds plus at most one
// region, where a buffer growing by half each time would leave up to a third of it untouched but resident.
class RegionResource final : public std::pmr::memory_resource {
public:
    explicit RegionResource(std::pmr::memory_resource* upstream) : upstream_(upstream) {}
    RegionResource(const RegionResource&) = delete;
    RegionResource& operator=(const RegionResource&) = delete;
    ~RegionResource() override;

private:
    struct Region {
        void* start;
        std::size_t size;
    };
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void*, std::size_t, std::size_t) override {}  // all at once, at the end
    [[nodiscard]] bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    std::pmr::memory_resource* upstream_;
    std::vector<Region> regions_;
    char* next_ = nullptr;  // the free part of the last region
    std::size_t left_ = 0;
};

// A scanned tree with the memory it lives in: filled once, released at once. Not movable: the
// records point into its memory.
class tree {
public:
    explicit tree(std::string_view path);
    tree(const tree&) = delete;
    tree& operator=(const tree&) = delete;

    [[nodiscard]] folder& top() { return top_; }

private:
    RegionResource memory_;
    folder top_;  // declared after its memory, so destroyed before it
};

}  // namespace file
