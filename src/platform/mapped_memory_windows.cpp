#include "platform/mapped_memory.hpp"

#include <windows.h>

#include <cstdint>

namespace platform {

// Large pages need a privilege a plain user lacks: the region uses small ones. A reservation can
// only be released whole, so the aligned start is found with a larger one, which is given back and
// taken again at that start; another thread may take the place in between, so this tries again.
void* MapAligned(std::size_t size, std::size_t alignment) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        void* probe = ::VirtualAlloc(nullptr, size + alignment, MEM_RESERVE, PAGE_NOACCESS);
        if (probe == nullptr) return nullptr;
        const auto start = reinterpret_cast<std::uintptr_t>(probe);
        const std::uintptr_t aligned = (start + alignment - 1) / alignment * alignment;
        (void)::VirtualFree(probe, 0, MEM_RELEASE);
        if (void* region = ::VirtualAlloc(reinterpret_cast<void*>(aligned), size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) {
            return region;
        }
    }
    return nullptr;
}

void Unmap(void* region, std::size_t /*size*/) { (void)::VirtualFree(region, 0, MEM_RELEASE); }

}  // namespace platform
