/*
 * Exercises the memory under a scanned tree from the bottom up. HugePageResource hands out whole
 * aligned regions, RegionResource is set on top of it and cuts blocks of mixed size, and a scanned
 * tree keeps its folder records and strings in one resource of its own. The first two are probed
 * by writing marks into the memory and reading them back, the last by comparing resource pointers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "file/file_handler.hpp"
#include "file/tree_memory.hpp"
#include "support/temp_tree.hpp"

namespace {

using file::HugePageResource;

TEST(TreeMemory, RegionsAreHugePageAlignedWholeAndWritable) {
    HugePageResource pages;
    constexpr std::size_t kHuge = HugePageResource::kHugePage;
    // Sizes on both sides of a page boundary. 2 is the smallest that gives the two marks a byte
    // each; with 1 the second would overwrite the first.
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
    // An alignment above a huge page is refused, not rounded down.
    EXPECT_THROW((void)pages.allocate(64, 2 * kHuge), std::bad_alloc);
}

TEST(TreeMemory, RegionsHandOutAlignedBlocksThatDoNotOverlapAndMayBeLargerThanARegion) {
    HugePageResource pages;
    // regions points to pages, so pages is declared first and destroyed last.
    file::RegionResource regions(&pages);
    constexpr std::size_t kHuge = HugePageResource::kHugePage;
    struct Block {
        unsigned char* start;
        std::size_t size;
    };
    std::vector<Block> blocks;
    // Small blocks of mixed alignment, one that does not fit what is left, one larger than a region.
    const std::pair<std::size_t, std::size_t> requests[] = {{1, 1}, {13, 1}, {48, 8}, {3, 2}, {64, 64}, {kHuge - 100, 8},
                                                            {7, 4}, {3 * kHuge + 5, 16}, {40, 8}};
    // The five requests before kHuge - 100 take 129 bytes even without padding, so with it they
    // exceed one huge page.
    for (const auto& [bytes, alignment] : requests) {
        auto* start = static_cast<unsigned char*>(regions.allocate(bytes, alignment));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(start) % alignment, 0u) << bytes;
        // Marks run from 1 to 9, one per request, and fill the whole block, so a later block lying
        // over the end of an earlier one would overwrite its mark.
        std::memset(start, static_cast<int>(blocks.size() + 1), bytes);
        blocks.push_back({start, bytes});
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Each block still holds its own bytes: none was handed out twice.
        EXPECT_EQ(blocks[i].start[0], i + 1);
        EXPECT_EQ(blocks[i].start[blocks[i].size - 1], i + 1);
    }
    EXPECT_THROW((void)regions.allocate(8, 2 * kHuge), std::bad_alloc);
}

TEST(TreeMemory, ScannedRecordsLiveInTheTreesMemory) {
    testing_support::TempTree dir;
    dir.File("flight/a.jpg");
    dir.File("b.png");
    file::FileHandler handler{nullptr};
    file::tree scanned(dir.root());
    ASSERT_TRUE(handler.handleDir(dir.root(), scanned.top(), "drone"));

    const file::folder& top = scanned.top();
    // Resources are compared by address. A pmr string copied without naming a resource falls back
    // to the default one, so a record built that way would fail these checks.
    std::pmr::memory_resource* memory = top.Files.get_allocator().resource();
    EXPECT_NE(memory, std::pmr::get_default_resource());
    const file::folder& flight = top.Folders.at(0);
    // A file keeps its name only; its path, flight and drone are its folder's.
    for (const file::file* record : {&top.Files.at(0), &flight.Files.at(0)}) {
        EXPECT_EQ(record->DroneUUID(), "drone");
        EXPECT_EQ(record->TraceID(), record->Folder->TraceID);
    }
    EXPECT_EQ(top.Files.at(0).Name, "b.png");
    EXPECT_EQ(flight.Files.at(0).Path(), dir.root() + "/flight/a.jpg");
    for (const file::folder* held : {&top, &flight}) {
        EXPECT_EQ(held->Path.get_allocator().resource(), memory);
        EXPECT_EQ(held->FilePrefix.get_allocator().resource(), memory);
        EXPECT_EQ(held->TraceID.get_allocator().resource(), memory);
    }
    EXPECT_EQ(flight.Files.get_allocator().resource(), memory);
}

}  // namespace
