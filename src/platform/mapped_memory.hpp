#pragma once

#include <cstddef>

namespace platform {

// Memory straight from the system, `size` bytes starting on an `alignment` boundary (a power of
// two, a multiple of the page size), with the hint to back it with huge pages where the system
// gives them to a plain process; nullptr when the system has none. Released with the same size.
[[nodiscard]] void* MapAligned(std::size_t size, std::size_t alignment);
void Unmap(void* region, std::size_t size);

}  // namespace platform
