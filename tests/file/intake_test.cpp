/*
 * Plays the window and the pages through a headless shell, to check how a dropped or chosen folder
 * becomes a drone-select event and how the page's answer starts an upload. The fixture's upload
 * function records paths and can be held, which keeps a hand-off running while a test acts.
 * Listeners run as tasks of the shell, so tests wait for it to go idle, or for a signal, before
 * they look at results. The mutex guards the recorded paths and the hold flag, which tests and
 * upload workers share.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "events/drone_select_payload.hpp"
#include "file/file_handler.hpp"
#include "shell/headless_shell.hpp"
#include "support/temp_tree.hpp"
#include "shared_fixtures.hpp"

namespace {

using shell::LogLevel;
using testing_support::TempTree;
using Line = shell::HeadlessShell::LogLine;
using testing_support::kDrone;

// A handler set up on a fresh shell, with uploads that succeed once the test lets them.
class IntakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Records the path before it waits, so a test can see that an upload has begun while it is
        // still held. Waiting releases the mutex, which lets further uploads enter and be recorded
        // too.
        handler_ = std::make_shared<file::FileHandler>([this](std::stop_token, const kavlo::UploadItem& item) -> kavlo::UploadResult {
            std::unique_lock lock(mutex_);
            uploaded_.push_back(item.path);
            changed_.notify_all();
            changed_.wait(lock, [&] { return !holdUploads_; });
            return {};
        });
        ASSERT_TRUE(handler_->Setup(shell::Context(shell_)));
    }

    void TearDown() override {
        // Lets a hand-off held by a failed test end, so that the shell can join its tasks.
        {
            // The flag changes under the mutex; otherwise an upload between its test of the flag
            // and its wait could miss the notification and stay asleep.
            std::lock_guard lock(mutex_);
            holdUploads_ = false;
        }
        changed_.notify_all();
        shell_.WaitIdle();
    }

    // Picks the drone-select events out of everything emitted, in order. Call it once the shell is
    // idle, or an event still on its way is missed.
    std::vector<shell::HeadlessShell::Emission> DroneSelects() const {
        std::vector<shell::HeadlessShell::Emission> found;
        for (auto& emission : shell_.Emitted()) {
            if (emission.name == events::kDroneSelect) found.push_back(emission);
        }
        return found;
    }

    std::vector<Line> Logs() const { return shell_.Logs(); }

    shell::HeadlessShell shell_;
    std::shared_ptr<file::FileHandler> handler_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> uploaded_;
    bool holdUploads_ = false;
    TempTree tree_;
};

TEST_F(IntakeTest, DropEmitsTheFirstPathOnly) {
    // An empty drop emits nothing, so the three drops give two events.
    shell_.Drop(10, 20, {});
    shell_.Drop(10, 20, {"/data/flight-1", "/data/flight-2"});
    shell_.Drop(0, 0, {tree_.File("single.jpg")});
    shell_.WaitIdle();
    const auto emitted = DroneSelects();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].values, shell::Values::parse(R"([{"Dir":"/data/flight-1","DroneUUID":""}])"));
    // A single file is passed on as it is; the refusal comes later, at the hand-off.
    EXPECT_EQ(emitted[1].values[0]["Dir"], tree_.Path("single.jpg"));
    EXPECT_TRUE(Logs().empty());
}

TEST_F(IntakeTest, SelectFolderAsksWithItsTitleAndEmitsTheChoice) {
    // The answers are used in the order queued, one per SelectFolder call: an empty path stands
    // for a cancelled dialog, then an error, then a folder. Only the third leads to an event.
    shell_.QueueDialogAnswer(std::string(""));
    shell_.QueueDialogAnswer(base::Fail("dialog broke"));
    shell_.QueueDialogAnswer(std::string("/data/flight 1"));
    handler_->SelectFolder();
    handler_->SelectFolder();
    handler_->SelectFolder();
    shell_.WaitIdle();
    EXPECT_EQ(shell_.DialogTitles(), (std::vector<std::string>(3, "Select a folder")));
    EXPECT_EQ(Logs(), (std::vector<Line>{{LogLevel::Info, "No folder selected"},
                                         {LogLevel::Error, "dialog broke"},
                                         {LogLevel::Info, "Selected folder: /data/flight 1"}}));
    const auto emitted = DroneSelects();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].values, shell::Values::parse(R"([{"Dir":"/data/flight 1","DroneUUID":""}])"));
}

TEST_F(IntakeTest, DroneSelectedWithBadPayloadsStartsNothing) {
    struct Case {
        const char* name;
        shell::Values values;
        std::vector<Line> logs;
    };
    // The folder exists, so in the "empty drone" case the missing drone alone stops the hand-off.
    const std::string dir = tree_.Dir("flight");
    const std::vector<Case> cases = {
        {"no value", shell::Values::array(), {{LogLevel::Warning, "No folder or drone selected"}}},
        {"null value",
         shell::Values::parse("[null]"),
         {{LogLevel::Debug, "Selected folder: "},
          {LogLevel::Debug, "Selected drone: "},
          {LogLevel::Warning, "No folder or drone selected"}}},
        {"a text instead of an object",
         shell::Values::parse(R"(["/data"])"),
         {{LogLevel::Error, "invalid payload: cannot decode string into DroneSelectPayload"}}},
        {"empty drone",
         shell::Values::array({{{"Dir", dir}, {"DroneUUID", ""}}}),
         {{LogLevel::Debug, "Selected folder: " + dir},
          {LogLevel::Debug, "Selected drone: "},
          {LogLevel::Warning, "No folder or drone selected"}}},
        {"no folder key",
         shell::Values::array({{{"DroneUUID", kDrone}}}),
         {{LogLevel::Debug, "Selected folder: "},
          {LogLevel::Debug, std::string("Selected drone: ") + kDrone},
          {LogLevel::Warning, "No folder or drone selected"}}},
    };
    for (const auto& c : cases) {
        shell::HeadlessShell shell;
        // Setting the handler up again on a shell of its own gives each case an empty log, so the
        // expected lines can be compared as a whole. The shell lives for one round of the loop and
        // must be idle before it goes.
        ASSERT_TRUE(handler_->Setup(shell::Context(shell)));
        shell.EmitFromPage(events::kDroneSelected, c.values);
        shell.WaitIdle();
        EXPECT_EQ(shell.Logs(), c.logs) << c.name;
        EXPECT_FALSE(handler_->IsHandling()) << c.name;
    }
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(uploaded_.empty());
}

TEST_F(IntakeTest, DroneSelectedStartsTheHandOffWithKeysInAnyCase) {
    const auto image = tree_.File("flight/IMG_0001.JPG", "abc");
    // Keys match whatever their case ("dir", "DRONEUUID"), and an unknown key such as "extra" is
    // ignored instead of making the payload invalid.
    shell_.EmitFromPage(events::kDroneSelected,
                        shell::Values::array({{{"dir", tree_.Path("flight")}, {"DRONEUUID", kDrone}, {"extra", 1}}}));
    shell_.WaitIdle();
    EXPECT_TRUE(shell_.Logged(LogLevel::Debug, "Selected folder: " + tree_.Path("flight")));
    EXPECT_TRUE(shell_.Logged(LogLevel::Debug, std::string("Selected drone: ") + kDrone));
    EXPECT_TRUE(shell_.Logged(LogLevel::Info, "Upload complete"));
    EXPECT_EQ(handler_->TotalMedia(), 1);
    EXPECT_EQ(handler_->CurrentMedia(), 1);
    EXPECT_FALSE(handler_->IsHandling());
    std::lock_guard lock(mutex_);
    EXPECT_EQ(uploaded_, std::vector<std::string>{image});
}

TEST_F(IntakeTest, FailedHandOffIsLoggedWithItsPrefix) {
    const auto image = tree_.File("single.jpg", "abc");
    struct Case {
        std::string dir;
        std::string error;
    };
    // One path exists but is a file, the other does not exist. Both fail before any file is
    // counted, so the total stays 0 and the handler is free again.
    for (const auto& c : std::vector<Case>{
             {image, "failed to handle path: cannot handle file: " + image},
             {tree_.Path("gone"), "failed to handle path: stat " + tree_.Path("gone") + ": " + testing_support::MissingFileText()},
         }) {
        shell::HeadlessShell shell;
        ASSERT_TRUE(handler_->Setup(shell::Context(shell)));
        shell.EmitFromPage(events::kDroneSelected, shell::Values::array({{{"Dir", c.dir}, {"DroneUUID", kDrone}}}));
        shell.WaitIdle();
        EXPECT_TRUE(shell.Logged(LogLevel::Error, c.error)) << c.dir;
        EXPECT_FALSE(handler_->IsHandling());
        EXPECT_EQ(handler_->TotalMedia(), 0);
    }
}

TEST_F(IntakeTest, SecondHandOffWhileOneRunsIsRefused) {
    // Three files, so that three held uploads show the first hand-off to be fully under way.
    for (int i = 0; i < 3; ++i) tree_.File("first/f" + std::to_string(i) + ".jpg", "abc");
    tree_.File("second/other.jpg", "abc");
    {
        // Set before the event is sent, or the first uploads could finish before the second
        // hand-off arrives.
        std::lock_guard lock(mutex_);
        holdUploads_ = true;
    }
    shell_.EmitFromPage(events::kDroneSelected,
                        shell::Values::array({{{"Dir", tree_.Path("first")}, {"DroneUUID", kDrone}}}));
    {
        std::unique_lock lock(mutex_);
        // A held upload does not return, so reaching 3 means that three workers are inside the
        // upload function at once. The time limit turns a hang into a failure.
        ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [&] { return uploaded_.size() == 3; }));
    }
    // The refusal comes from the second listener's task while the first hand-off still runs.
    const std::string refusal = "Upload already in progress, folder not handed over: " + tree_.Path("second");
    // The echo completes this promise from the task that logs. Going idle cannot be waited for
    // here, because the first hand-off is still held.
    std::promise<void> refused;
    std::once_flag once;
    shell_.SetEcho([&](LogLevel level, std::string_view text) {
        // A promise may be set once only; a second matching line would otherwise throw.
        if (level == LogLevel::Error && text == refusal) std::call_once(once, [&] { refused.set_value(); });
    });
    shell_.EmitFromPage(events::kDroneSelected,
                        shell::Values::array({{{"Dir", tree_.Path("second")}, {"DroneUUID", "other-drone"}}}));
    const auto outcome = refused.get_future().wait_for(std::chrono::seconds(30));
    // The echo refers to local variables, so it is removed before the assertion below can leave
    // the test and destroy them.
    shell_.SetEcho(nullptr);
    ASSERT_EQ(outcome, std::future_status::ready);
    EXPECT_TRUE(handler_->IsHandling());
    // The refused folder left the running hand-off's count alone: 3, not 4.
    EXPECT_EQ(handler_->TotalMedia(), 3);
    const auto running = handler_->GetRun();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->Refusals, 1);
    EXPECT_EQ(running->LastRefusal, file::reason::kUploadInProgress);
    {
        std::lock_guard lock(mutex_);
        holdUploads_ = false;
    }
    changed_.notify_all();
    shell_.WaitIdle();
    EXPECT_EQ(handler_->CurrentMedia(), 3);
    EXPECT_FALSE(handler_->IsHandling());
    std::lock_guard lock(mutex_);
    // Still 3 after the release: the refused folder was not queued for later.
    EXPECT_EQ(uploaded_.size(), 3u);
}

TEST_F(IntakeTest, NextHandOffRunsOnceTheFirstHasEnded) {
    tree_.File("first/a.jpg", "abc");
    tree_.File("second/b.jpg", "abc");
    for (const char* dir : {"first", "second"}) {
        shell_.EmitFromPage(events::kDroneSelected,
                            shell::Values::array({{{"Dir", tree_.Path(dir)}, {"DroneUUID", kDrone}}}));
        // Waiting here makes the hand-offs follow one another; without it the second could be
        // refused.
        shell_.WaitIdle();
    }
    EXPECT_FALSE(shell_.Logged(LogLevel::Error, "Upload already in progress, folder not handed over: " +
                                                      tree_.Path("second")));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(uploaded_, (std::vector<std::string>{tree_.Path("first/a.jpg"), tree_.Path("second/b.jpg")}));
}

TEST(FileHandlerRecord, ResetClearsTheFlagAndEveryCounter) {
    TempTree tree;
    tree.File("a.jpg", "abc");
    tree.File("b.jpg", "abc");
    file::FileHandler handler{[](std::stop_token, const kavlo::UploadItem& item) -> kavlo::UploadResult {
        // The failure is permanent and hits one of two files: both count as handled, one of them
        // as failed, and the hand-off as a whole still succeeds.
        if (item.path.ends_with("b.jpg")) return tl::unexpected(kavlo::UploadError{kavlo::Step::Create, kavlo::Failure::Permanent, "refused", 1});
        return {};
    }};
    ASSERT_TRUE(handler.handlePath(tree.root(), kDrone));
    ASSERT_EQ(handler.CurrentMedia(), 2);
    ASSERT_EQ(handler.TotalMedia(), 2);
    ASSERT_EQ(handler.FailedMedia(), 1);
    // Reset takes the id of the run it is to clear, here the one that has just ended.
    EXPECT_TRUE(handler.Reset(handler.GetRun()->ID));
    EXPECT_FALSE(handler.IsHandling());
    EXPECT_EQ(handler.CurrentMedia(), 0);
    EXPECT_EQ(handler.TotalMedia(), 0);
    EXPECT_EQ(handler.FailedMedia(), 0);
}

}  // namespace
