/*
 * Checks the platform calls against the real operating system: file status and seeking, directory
 * listing, aligned mapping and random bytes. The file tests build their input in a TempTree, hand
 * its paths to the calls and test each result for success before reading it. ASSERT guards a
 * result that is dereferenced later, because EXPECT would carry on into an empty one. The tests
 * share no state, so they can run in any order.
 */
#include "platform/file_status.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "platform/directory_listing.hpp"
#include "platform/mapped_memory.hpp"
#include "platform/path_text.hpp"
#include "platform/random_bytes.hpp"
#include "support/temp_tree.hpp"

namespace {

using platform::FileKind;
using testing_support::TempTree;

// Lets unique_ptr own a FILE*, so the stream is closed even when a failed ASSERT returns early.
struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

TEST(FileStatus, TellsKindsAndSizesAndAReplacementFromARewrite) {
    TempTree tree;
    const std::string file = tree.File("Flüge/é.jpg", "abc");
    const auto status = platform::StatusOf(file);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(status->kind, FileKind::Regular);
    EXPECT_EQ(status->size, 3);
    // The bound is 1.5e18, which fits in 64 signed bits; a time left in seconds or microseconds
    // would fall far below it.
    EXPECT_GT(status->modifiedNs, 1'500'000'000LL * 1'000'000'000);

    const auto folder = platform::StatusOf(tree.Path("Flüge"));
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(folder->kind, FileKind::Directory);

    EXPECT_FALSE(platform::StatusOf(tree.Path("missing.jpg")));
    // A device is there and is neither: no error that would call it unreadable.
    const auto device = platform::StatusOf(testing_support::DevicePath());
    ASSERT_TRUE(device) << device.error().message;
    EXPECT_EQ(device->kind, FileKind::Other);

    // The same file seen through an open stream is the same content; another file is not.
    auto opened = platform::OpenForReading(file);
    ASSERT_NE(opened.file, nullptr) << opened.error;
    const std::unique_ptr<std::FILE, Closer> stream(opened.file);
    const auto viaStream = platform::StatusOf(stream.get());
    ASSERT_TRUE(viaStream);
    EXPECT_TRUE(viaStream->SameContentAs(*status));
    // Holds the same three bytes as the first file, so equal size and bytes must not be enough to
    // match.
    const auto other = platform::StatusOf(tree.File("other.jpg", "abc"));
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->SameContentAs(*status));
}

TEST(FileStatus, SizesAndSeeksPastFourGibibytesAreExact) {
    TempTree tree;
    const std::string path = tree.File("big.tif", "");
    // Widened before the shift, which would overflow an int. The size is 4294967303; cut to 32
    // bits it would read as 7.
    constexpr std::int64_t kSize = (std::int64_t{4} << 30) + 7;
    {
        // Sparse where the file system allows it: nothing near 4 GiB is written.
        std::filesystem::resize_file(platform::ToPath(path), static_cast<std::uintmax_t>(kSize));
    }
    const auto status = platform::StatusOf(path);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(status->size, kSize);
    auto opened = platform::OpenForReading(path);
    ASSERT_NE(opened.file, nullptr) << opened.error;
    const std::unique_ptr<std::FILE, Closer> stream(opened.file);
    ASSERT_TRUE(platform::Seek(stream.get(), kSize - 2));
    char tail[4] = {'x', 'x', 'x', 'x'};
    // Two bytes remain after the seek, so asking for four yields 2. The x filler shows that the
    // zero came from the file.
    EXPECT_EQ(std::fread(tail, 1, sizeof tail, stream.get()), 2u);
    EXPECT_EQ(tail[0], '\0');
}

TEST(DirectoryListing, ListsEveryEntryWithItsOwnKindAndUtf8Name) {
    TempTree tree;
    tree.File("b.jpg");
    tree.File("Zürich é.png");
    tree.Dir("sub");
    auto listing = platform::ListDirectory(tree.root());
    ASSERT_TRUE(listing) << listing.error().message;
    std::vector<std::pair<std::string, platform::EntryKind>> entries;
    for (const auto& entry : listing->entries) entries.emplace_back(listing->name(entry), entry.kind);
    // Directory order is unspecified, so sort first; by bytes, Z comes before b and b before s.
    std::sort(entries.begin(), entries.end());
    const std::vector<std::pair<std::string, platform::EntryKind>> expected = {
        {"Zürich é.png", platform::EntryKind::Regular},
        {"b.jpg", platform::EntryKind::Regular},
        {"sub", platform::EntryKind::Directory},
    };
    EXPECT_EQ(entries, expected);
    EXPECT_FALSE(platform::ListDirectory(tree.Path("missing")));
}

TEST(MappedMemory, RegionsStartOnTheAskedBoundaryAndAreWritable) {
    constexpr std::size_t kAlignment = std::size_t{2} << 20;
    for (const std::size_t size : {kAlignment, 3 * kAlignment}) {
        void* region = platform::MapAligned(size, kAlignment);
        ASSERT_NE(region, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(region) % kAlignment, 0u) << size;
        // Touching the last byte shows that the mapping reaches its full size.
        static_cast<unsigned char*>(region)[size - 1] = 1;
        platform::Unmap(region, size);
    }
}

TEST(RandomBytes, FillsTheWholeBuffer) {
    std::array<unsigned char, 64> first{};
    std::array<unsigned char, 64> second{};
    ASSERT_TRUE(platform::RandomBytes(first));
    ASSERT_TRUE(platform::RandomBytes(second));
    // Two 64-byte random buffers match by chance once in 2^512 runs.
    EXPECT_NE(first, second);
    EXPECT_TRUE(platform::RandomBytes(std::span<unsigned char>()));
}

}  // namespace
