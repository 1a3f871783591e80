/*
 * Drops or hands over a folder of generated JPEGs to an upload handler wired to a fake media API,
 * and compares what arrives with what should. The fixture writes four good images and three
 * problem files before each of its tests and remembers the good bytes; stored() reads the API's
 * content back for the comparison. A drop starts a check only after EnableChecks, and the hand-off
 * that follows names the same root, so that it can use that check's findings. Without such a check
 * the hand-off does the checking itself.
 */
#include <gtest/gtest.h>

#include <set>

#include "file/file_handler.hpp"
#include "file/upload_client.hpp"
#include "imagecheck/image_fixture.hpp"
#include "kavlo/fake_media_api.hpp"
#include "shell/headless_shell.hpp"
#include "support/temp_tree.hpp"
#include "shared_fixtures.hpp"

namespace {

using file::FileHandler;
using shell::LogLevel;
using testing_support::FakeMediaApi;
using testing_support::TempTree;
using testing_support::UploadTo;
using testing_support::kDrone;
namespace fixture = imagecheck::fixture;


// A folder handed over with four good images and one of each problem; the pilot leaves them out.
class LeaveOutProblems : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.Dir("flight");
        // Position and last argument change with i, so the four files differ in content and none
        // is taken for a duplicate of another.
        for (int i = 0; i < 4; ++i) good("flight/" + std::to_string(i) + ".jpg", fixture::Jpeg(fixture::ShotAt(i), 4000, i + 1));
        fixture::Exif noGps = fixture::ShotAt(10);
        noGps.latitude.reset();
        bad("flight/no-gps.jpg", fixture::Jpeg(noGps, 4000, 20));
        auto cut = fixture::Jpeg(fixture::ShotAt(11), 4000, 21);
        // Keeping just the first 2000 bytes drops the marker at the end of the JPEG, which gives
        // the reason "damaged (no-end-marker)".
        cut.resize(2000);
        bad("flight/cut.jpg", cut);
        // These are the arguments 0.jpg got in the loop (i = 0, so i + 1 = 1), hence the same
        // bytes under a second name.
        bad("flight/copy.jpg", fixture::Jpeg(fixture::ShotAt(0), 4000, 1));
    }

    void good(const std::string& relative, const std::vector<unsigned char>& bytes) {
        fixture::Write(tree_.Path(relative), bytes);
        goodBytes_.insert(std::string(bytes.begin(), bytes.end()));
    }
    void bad(const std::string& relative, const std::vector<unsigned char>& bytes) { fixture::Write(tree_.Path(relative), bytes); }

    std::set<std::string> stored() const {
        std::set<std::string> blobs;
        for (const auto& [id, bytes] : api_.Blobs()) blobs.insert(bytes);
        return blobs;
    }

    shell::HeadlessShell shell_;
    FakeMediaApi api_;
    TempTree tree_;
    std::set<std::string> goodBytes_;
};

TEST_F(LeaveOutProblems, TheBackgroundCheckOfTheDropIsWhatTheHandOffLeavesOut) {
    auto handler = std::make_shared<FileHandler>(UploadTo(api_), shell::Context(shell_));
    handler->EnableChecks();
    handler->onFileDrop(0, 0, {tree_.root()});  // the check starts with DRONE_SELECT
    ASSERT_EQ(handler->CheckStatus().root, tree_.root());

    auto result = handler->handlePath(tree_.root(), kDrone, file::Repeat::SkipUploaded, file::Problems::LeaveOut);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(handler->CheckStatus().state, imagecheck::CheckState::Done);
    EXPECT_EQ(stored(), goodBytes_);
    // Files left out are not part of the total: 7 in the folder less 3 with a problem.
    EXPECT_EQ(handler->TotalMedia(), 4);
    const auto outcome = handler->GetRunOutcome(handler->GetRun()->ID);
    ASSERT_TRUE(outcome);
    std::set<std::pair<std::string, std::string>> skipped;
    for (const auto& entry : outcome->Skipped) {
        EXPECT_EQ(entry.Kind, file::SkipKind::LeftOut);
        skipped.insert({entry.Path, entry.Reason});
    }
    const std::set<std::pair<std::string, std::string>> expected = {
        {"flight/no-gps.jpg", "no-position"}, {"flight/cut.jpg", "damaged (no-end-marker)"}, {"flight/copy.jpg", "duplicate"}};
    EXPECT_EQ(skipped, expected);
    EXPECT_TRUE(shell_.Logged(LogLevel::Info, "Leaving out " + tree_.Path("flight/cut.jpg") + ": damaged (no-end-marker)"));
}

TEST_F(LeaveOutProblems, WithoutABackgroundCheckTheHandOffChecksItself) {
    FileHandler handler(UploadTo(api_), shell::Context(shell_));
    ASSERT_TRUE(handler.handlePath(tree_.root(), kDrone, file::Repeat::SkipUploaded, file::Problems::LeaveOut));
    EXPECT_EQ(stored(), goodBytes_);
}

TEST_F(LeaveOutProblems, UploadingEverythingSendsTheProblemFilesToo) {
    auto handler = std::make_shared<FileHandler>(UploadTo(api_), shell::Context(shell_));
    handler->EnableChecks();
    handler->onFileDrop(0, 0, {tree_.root()});
    ASSERT_TRUE(handler->handlePath(tree_.root(), kDrone));
    EXPECT_EQ(handler->TotalMedia(), 7);
    // Counts blobs instead of calling stored(), whose set would merge copy.jpg with 0.jpg and give
    // 6.
    EXPECT_EQ(api_.Blobs().size(), 7u);
}

TEST(Checks, ADroppedFolderStartsACheckOnlyWhenChecksAreOn) {
    shell::HeadlessShell shell;
    TempTree tree;
    // No upload function is needed, as nothing is handed over here.
    auto handler = std::make_shared<FileHandler>(nullptr, shell::Context(shell));
    handler->onFileDrop(0, 0, {tree.root()});
    EXPECT_EQ(handler->CheckStatus().state, imagecheck::CheckState::None);
    handler->EnableChecks();
    handler->onFileDrop(0, 0, {tree.root()});
    EXPECT_EQ(handler->CheckStatus().root, tree.root());
    // Cancelling also forgets the finding: the state is None again, as before the first check.
    handler->CancelCheck();
    EXPECT_EQ(handler->CheckStatus().state, imagecheck::CheckState::None);
}

}  // namespace
