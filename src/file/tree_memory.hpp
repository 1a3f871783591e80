#pragma once

#include <cstddef>
#include <memory_resource>
#include <string_view>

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

// A scanned tree with the memory it lives in: filled once, released at once. Not movable: the
// records point into its memory.
class tree {
public:
    explicit tree(std::string_view path);
    tree(const tree&) = delete;
    tree& operator=(const tree&) = delete;

    [[nodiscard]] folder& top() { return top_; }

private:
    std::pmr::monotonic_buffer_resource memory_;
    folder top_;  // declared after its memory, so destroyed before it
};

}  // namespace file
