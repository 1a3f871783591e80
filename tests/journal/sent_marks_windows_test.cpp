/*
 * Checks the marks file on Windows through SentMarks itself, without a journal around it. Each
 * writer lives in an inner scope, so its handle closes at the brace, and what Recover finds before
 * and after that point is compared. Recover only reports the files it read and leaves removing
 * them to its caller. Clearing marks and asking for removal on close are covered by the second
 * test.
 */
#include "journal/sent_marks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal.hpp"
#include "platform/path_text.hpp"
#include "support/temp_tree.hpp"

namespace {

using journal::FileRecord;
using journal::FileState;
using journal::SentMarks;
using testing_support::TempTree;

// Only path and media differ between records; the run is always run-1.
FileRecord Sent(std::string_view path, std::string_view media) {
    return FileRecord{.run = journal::RunId::Parse("run-1").value(),
                      .relativePath = journal::RelativePath::Parse(path).value(),
                      .size = 1000,
                      .mtimeNs = 1'700'000'000'123'456'789,
                      .flightTraceId = journal::FlightTraceId::Parse("trace-1").value(),
                      .mediaId = journal::MediaId::Parse(media).value(),
                      .state = FileState::Sent,
                      .cause = journal::Cause::None,
                      .attempts = 2};
}

// Names pass through the platform's text conversions because the folder can hold non-ASCII
// letters, which a plain narrow string would have interpreted in the system's code page on
// Windows.
std::size_t MarkFiles(const std::string& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(platform::ToPath(folder))) {
        if (platform::FromPath(entry.path().filename()).find("-sent-") != std::string::npos) ++count;
    }
    return count;
}

// The lock is LockFileEx's on one byte past the marks: while the writer's handle is open a start
// cannot take it (also in the same process) and leaves the file alone, yet the marks stay readable
// as on Linux; once its handle is closed (its process ended) the next start reads it.
TEST(SentMarksTest, MarksOfAnOpenWriterAreLeftAloneAndReadBackOnceItsHandleIsClosed) {
    TempTree tree;
    const std::string folder = tree.Dir("Zürich/ZOVARez");
    const auto journalPath = platform::ToPath(folder + "/journal.sqlite3");
    {
        auto marks = SentMarks::Create(journalPath);
        ASSERT_TRUE(marks) << marks.error().message;
        ASSERT_TRUE((*marks)->Append(Sent("a.jpg", "m-1")));
        ASSERT_TRUE((*marks)->Append(Sent("é/b.jpg", "m-2")));
        // Two appends share one file; a writer does not start a new one for each mark.
        EXPECT_EQ(MarkFiles(folder), 1u);
        const auto whileOpen = SentMarks::Recover(journalPath);
        EXPECT_TRUE(whileOpen.sources.empty());
        EXPECT_TRUE(whileOpen.files.empty());
        for (const auto& entry : std::filesystem::directory_iterator(platform::ToPath(folder))) {
            if (platform::FromPath(entry.path().filename()).find("-sent-") == std::string::npos) continue;
            // Finding both marks while the writer is still open shows that each append reaches the
            // file at once, not just on close.
            EXPECT_EQ(SentMarks::Decode(testing_support::ReadShared(entry.path())).size(), 2u)
                << "another handle reads the marks of a live writer";
        }
    }
    // Not removed: only a journal whose database holds every mark asks for that.
    ASSERT_EQ(MarkFiles(folder), 1u);
    // The writer went at the brace above, so the same call that found nothing before now reports
    // one source and its two files, in the order they were appended.
    const auto left = SentMarks::Recover(journalPath);
    ASSERT_EQ(left.sources.size(), 1u);
    ASSERT_EQ(left.files.size(), 2u);
    EXPECT_EQ(left.files[0].relativePath.text(), "a.jpg");
    EXPECT_EQ(left.files[1].relativePath.text(), "é/b.jpg");
    EXPECT_EQ(left.files[1].mediaId->text(), "m-2");
}

TEST(SentMarksTest, ClearedMarksAreGoneAndAMarksFileAskedToGoIsRemovedOnClose) {
    TempTree tree;
    const std::string folder = tree.Dir("ZOVARez");
    const auto journalPath = platform::ToPath(folder + "/journal.sqlite3");
    {
        auto marks = SentMarks::Create(journalPath);
        ASSERT_TRUE(marks) << marks.error().message;
        ASSERT_TRUE((*marks)->Append(Sent("a.jpg", "m-1")));
        (*marks)->Clear();
        // Appending goes on working after a clear, and the new mark must not bring a.jpg back.
        ASSERT_TRUE((*marks)->Append(Sent("b.jpg", "m-2")));
    }
    const auto left = SentMarks::Recover(journalPath);
    ASSERT_EQ(left.files.size(), 1u);
    EXPECT_EQ(left.files[0].relativePath.text(), "b.jpg");
    // Recover left this file in place. It is removed here so that the final count of 0 speaks for
    // the second writer alone.
    for (const auto& source : left.sources) std::filesystem::remove(source);
    {
        auto marks = SentMarks::Create(journalPath);
        ASSERT_TRUE(marks) << marks.error().message;
        ASSERT_TRUE((*marks)->Append(Sent("c.jpg", "m-3")));
        (*marks)->RemoveOnClose();
    }
    // The file still held the mark for c.jpg, so it went because removal was asked for, not
    // because it was empty.
    EXPECT_EQ(MarkFiles(folder), 0u);
}

}  // namespace
