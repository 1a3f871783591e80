/*
 * Checks the marks that keep a sent file known when its process dies before closing the journal.
 * Encoding and decoding are tried first on bytes in memory, including cut and malformed ones. The
 * other tests open journals on a real folder, where an open journal keeps a marks file, a clean
 * close removes it, and the next open takes in what a dead process left. The last test kills a
 * forked child and checks how its marks merge with rows already in the database.
 */
#include "journal/sent_marks.hpp"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "journal/journal.hpp"
#include "support/temp_tree.hpp"

namespace {

using namespace std::string_literals;
using journal::FileRecord;
using journal::FileState;
using journal::Journal;
using journal::Mode;
using journal::SentMarks;
using testing_support::TempTree;

// Time, trace and attempts are the same in each record, so run, path, media and size are what tell
// records apart. Callers clear the media identifier or change the state to turn the result into a
// queued or uploaded row.
FileRecord Sent(std::string_view run, std::string_view path, std::string_view media, std::int64_t size = 1000) {
    return FileRecord{.run = journal::RunId::Parse(run).value(),
                      .relativePath = journal::RelativePath::Parse(path).value(),
                      .size = size,
                      .mtimeNs = 1'700'000'000'123'456'789,
                      .flightTraceId = journal::FlightTraceId::Parse("trace-1").value(),
                      .mediaId = journal::MediaId::Parse(media).value(),
                      .state = FileState::Sent,
                      .cause = journal::Cause::None,
                      .attempts = 2};
}

journal::RunStart StartOf(std::string_view id) {
    return journal::RunStart{.id = journal::RunId::Parse(id).value(),
                             .userEmail = journal::Label::Parse("pilot@example.com").value(),
                             .organization = journal::Label::Parse("org-1").value(),
                             .drone = journal::Label::Parse("drone-1").value(),
                             .topFolder = journal::FolderPath::Parse("/home/pilot/survey").value(),
                             .startedAt = journal::Clock::now()};
}

// Matching on "-sent-" leaves out the database itself. The folder must exist, since the iterator
// throws otherwise.
std::vector<std::string> MarkFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find("-sent-") != std::string::npos) names.push_back(name);
    }
    return names;
}

TEST(SentMarksCoding, MarksReadBackAsWrittenAndATornLastMarkIsDropped) {
    // The paths and sizes are the awkward ones: a line break and non-ASCII bytes inside a path, a
    // size of 0, and the largest 64-bit size.
    const std::vector<FileRecord> written{Sent("run-1", "flight 1/IMG_0001.JPG", "m-1"),
                                          Sent("run-1", "line\nbreak/\xc3\xa9t\xc3\xa9.png", "m-2", 0),
                                          Sent("run-2", "a", "m-3", INT64_MAX)};
    // The marks are joined with nothing between them, so the decoder has to find each end by
    // itself.
    std::string bytes;
    for (const auto& file : written) bytes += SentMarks::Encode(file);
    const auto read = SentMarks::Decode(bytes);
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(read[i].run, written[i].run);
        EXPECT_EQ(read[i].relativePath, written[i].relativePath);
        EXPECT_EQ(read[i].size, written[i].size);
        EXPECT_EQ(read[i].mtimeNs, written[i].mtimeNs);
        EXPECT_EQ(read[i].flightTraceId, written[i].flightTraceId);
        EXPECT_EQ(read[i].mediaId, written[i].mediaId);
        EXPECT_EQ(read[i].attempts, 2);
        EXPECT_EQ(read[i].state, FileState::Sent);
    }
    // Cut anywhere inside the last mark (a power cut mid-write): the marks before it stay.
    const std::size_t lastStart = bytes.size() - SentMarks::Encode(written.back()).size();
    // The first cut removes the last mark whole, and the final one takes away just its last byte.
    // Two marks must survive in both cases and at each cut between.
    for (std::size_t cut = lastStart; cut < bytes.size(); ++cut) {
        EXPECT_EQ(SentMarks::Decode(std::string_view(bytes).substr(0, cut)).size(), 2u) << cut;
    }
    // What does not read as marks ends the reading; nothing after it is trusted.
    EXPECT_TRUE(SentMarks::Decode("garbage\n").empty());
    // The s suffix keeps the NUL bytes in the literal, which would otherwise end at the first one.
    // The good mark ahead of the malformed one still counts, hence 1.
    EXPECT_EQ(SentMarks::Decode(SentMarks::Encode(written[0]) + "zovarez-sent-1\0../x\0"s).size(), 1u);
}

class SentMarksTest : public ::testing::Test {
protected:
    // Must stay the first member: members are initialized in order of declaration, and the two
    // paths below are made from it.
    TempTree tree_;
    std::string folder_ = tree_.Path("state/zovarez");
    std::string path_ = tree_.Path("state/zovarez/journal.sqlite3");
};

TEST_F(SentMarksTest, ALiveProcessesMarksAreLeftAloneAndAClosedJournalLeavesNone) {
    {
        auto journal = Journal::Open(path_);
        ASSERT_EQ(journal->status().mode, Mode::On) << journal->status().reason;
        journal->BeginRun(StartOf("run-1"));
        journal->RecordSent(Sent("run-1", "a.jpg", "m-1"));
        const auto marks = MarkFiles(folder_);
        ASSERT_EQ(marks.size(), 1u);
        struct stat info {};
        ASSERT_EQ(::stat((folder_ + "/" + marks[0]).c_str(), &info), 0);
        // The mask drops the file type bits; what remains is read and write for the owner and
        // nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // A second journal on the same file (the command line beside the window) leaves them.
        EXPECT_TRUE(SentMarks::Recover(path_).sources.empty());
        // Each open journal has a marks file of its own, so the second one brings the count to 2.
        auto second = Journal::Open(path_);
        EXPECT_EQ(MarkFiles(folder_).size(), 2u);
    }
    // Both journals closed at the brace above, and each took its own marks file with it.
    EXPECT_TRUE(MarkFiles(folder_).empty());
    auto journal = Journal::Open(path_);
    // No marks are left at this point, so the Sent state can only come from the database.
    auto files = journal->FilesOf(journal::RunId::Parse("run-1").value()).value();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].state, FileState::Sent);
}

TEST_F(SentMarksTest, ASymbolicLinkNamedAsMarksIsNeitherReadNorRemoved) {
    std::filesystem::create_directories(folder_);
    // The target holds a valid mark. An empty result therefore shows that the link was not
    // followed, not that its contents were unreadable.
    const std::string target = tree_.Path("elsewhere");
    {
        std::ofstream out(target, std::ios::binary);
        out << SentMarks::Encode(Sent("run-1", "a.jpg", "m-1"));
    }
    std::filesystem::create_symlink(target, folder_ + "/journal.sqlite3-sent-0123");
    const auto left = SentMarks::Recover(path_);
    EXPECT_TRUE(left.files.empty());
    EXPECT_TRUE(left.sources.empty());
    // Opening a journal also takes in leftover marks, so the link and its target have to survive
    // that as well as the direct Recover call.
    auto journal = Journal::Open(path_);
    EXPECT_TRUE(std::filesystem::is_symlink(folder_ + "/journal.sqlite3-sent-0123"));
    EXPECT_TRUE(std::filesystem::exists(target));
}

// A process killed right after RecordSent: its sent files are known at the next start, without
// moving any file back or marking a changed one.
TEST_F(SentMarksTest, AProcessKilledAfterRecordSentLeavesItsFilesSentForTheNextStart) {
    {
        // This journal is closed before the fork below, because an open SQLite connection must not
        // be carried into a child process.
        auto journal = Journal::Open(path_);
        ASSERT_EQ(journal->status().mode, Mode::On) << journal->status().reason;
        journal->BeginRun(StartOf("run-1"));
        for (const char* name : {"sent.jpg", "uploaded.jpg", "changed.jpg"}) {
            auto queued = Sent("run-1", name, "m-0");
            queued.mediaId.reset();
            queued.state = FileState::Queued;
            journal->RecordFile(queued);
        }
        // Already past Sent: the child's later mark for this file must not move it back.
        auto uploaded = Sent("run-1", "uploaded.jpg", "m-2");
        uploaded.state = FileState::Uploaded;
        journal->RecordFile(uploaded);
        // Queued again with a size of 5, while the child's mark will say 1000. The mark then
        // speaks of different contents and must not make this row Sent.
        auto changed = Sent("run-1", "changed.jpg", "m-0", 5);
        changed.mediaId.reset();
        changed.state = FileState::Queued;
        journal->RecordFile(changed);
        journal->Flush();
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must never return into the test runner, which would then run twice. It leaves by
    // _exit or by the signal, and reports a failed open as exit code 3 instead of through an
    // assertion.
    if (child == 0) {
        auto journal = Journal::Open(path_);
        if (journal->status().mode != Mode::On) ::_exit(3);
        journal->RecordSent(Sent("run-1", "sent.jpg", "m-1"));
        journal->RecordSent(Sent("run-1", "uploaded.jpg", "m-2"));
        journal->RecordSent(Sent("run-1", "changed.jpg", "m-3"));
        // This file has no row yet, and the run of the next one was never begun. SIGKILL follows
        // at once and cannot be caught, so no destructor gets to close the journal.
        journal->RecordSent(Sent("run-1", "new.jpg", "m-4"));
        journal->RecordSent(Sent("run-gone", "x.jpg", "m-5"));
        ::raise(SIGKILL);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit code of 3 or 4 fails here: the rest means something only if the child really died by
    // the signal.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // The one file is the child's, since the parent's journal removed its own on closing.
    ASSERT_EQ(MarkFiles(folder_).size(), 1u);

    auto journal = Journal::Open(path_);
    ASSERT_EQ(journal->status().mode, Mode::On) << journal->status().reason;
    std::map<std::string, FileRecord> byPath;
    auto files = journal->FilesOf(journal::RunId::Parse("run-1").value());
    ASSERT_TRUE(files.has_value()) << files.error().message;
    for (auto& file : *files) {
        // The move is only a cast until the pair is built, and the pair builds its key first, so
        // the path is read before the record is emptied.
        byPath.emplace(file.relativePath.text(), std::move(file));
    }
    // The three rows written before the fork plus new.jpg, which the mark alone brought in.
    ASSERT_EQ(byPath.size(), 4u);
    EXPECT_EQ(byPath.at("sent.jpg").state, FileState::Sent);
    EXPECT_EQ(byPath.at("sent.jpg").mediaId->text(), "m-1");
    EXPECT_EQ(byPath.at("uploaded.jpg").state, FileState::Uploaded);
    EXPECT_EQ(byPath.at("changed.jpg").state, FileState::Queued);
    EXPECT_EQ(byPath.at("new.jpg").state, FileState::Sent);
    EXPECT_EQ(byPath.at("new.jpg").mediaId->text(), "m-4");
    // Asking for an unknown run is no error but gives an empty list, and the mark naming it added
    // no file.
    auto gone = journal->FilesOf(journal::RunId::Parse("run-gone").value());
    ASSERT_TRUE(gone.has_value());
    EXPECT_TRUE(gone->empty());
    // Taken into the file: read once, then gone (the new journal's own marks file aside).
    EXPECT_EQ(MarkFiles(folder_).size(), 1u);
    // Closes the journal now, so that its own marks file is gone before the last count.
    journal.reset();
    EXPECT_TRUE(MarkFiles(folder_).empty());
}

}  // namespace
