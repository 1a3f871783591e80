#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "file/file_handler.hpp"
#include "file/tree_memory.hpp"
#include "support/temp_tree.hpp"

namespace {

using file::HugePageResource;

TEST(TreeMemory, RegionsAreHugePageAlignedWholeAndWritable) {
    HugePageResource pages;
    constexpr std::size_t kHuge = HugePageResource::kHugePage;
    for (const std::size_t bytes : {std::size_t{2}, kHuge - 64, kHuge, kHuge + 1, 5 * kHuge}) {
        void* region = pages.allocate(bytes, 64);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(region) % kHuge, 0u) << bytes;
        // Both ends are usable: the trimming of the over-sized mapping kept the whole region.
        auto* bytesOf = static_cast<unsigned char*>(region);
        std::memset(bytesOf, 0xab, 1);
        std::memset(bytesOf + bytes - 1, 0xcd, 1);
        EXPECT_EQ(bytesOf[0], 0xab);
        EXPECT_EQ(bytesOf[bytes - 1], 0xcd);
        pages.deallocate(region, bytes, 64);
    }
    EXPECT_THROW((void)pages.allocate(64, 2 * kHuge), std::bad_alloc);
}

TEST(TreeMemory, ScannedRecordsLiveInTheTreesMemory) {
    testing_support::TempTree dir;
    dir.File("flight/a.jpg");
    dir.File("b.png");
    file::FileHandler handler{nullptr};
    file::tree scanned(dir.root());
    ASSERT_TRUE(handler.handleDir(dir.root(), scanned.top(), "drone"));

    const file::folder& top = scanned.top();
    std::pmr::memory_resource* memory = top.Files.get_allocator().resource();
    EXPECT_NE(memory, std::pmr::get_default_resource());
    const file::folder& flight = top.Folders.at(0);
    for (const file::file* record : {&top.Files.at(0), &flight.Files.at(0)}) {
        EXPECT_EQ(record->Path.get_allocator().resource(), memory);
        EXPECT_EQ(record->TraceID.get_allocator().resource(), memory);
        EXPECT_EQ(record->DroneUUID, "drone");
    }
    EXPECT_EQ(flight.Path.get_allocator().resource(), memory);
    EXPECT_EQ(flight.Files.get_allocator().resource(), memory);
}

}  // namespace
