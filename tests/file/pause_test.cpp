#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "file/file_handler.hpp"
#include "kavlo/fake_media_api.hpp"
#include "kavlo/media.hpp"
#include "shell/headless_shell.hpp"
#include "support/temp_tree.hpp"
#include "support/test_server.hpp"
#include "shared_fixtures.hpp"

namespace {

using file::FileHandler;
using shell::LogLevel;
using testing_support::FakeMediaApi;
using testing_support::TempTree;
using namespace std::chrono_literals;
using testing_support::kDrone;

std::vector<std::string> TextsAt(const shell::HeadlessShell& shell, LogLevel level) {
    std::vector<std::string> texts;
    for (const auto& line : shell.Logs()) {
        if (line.level == level) texts.push_back(line.text);
    }
    return texts;
}

// The media API behind a switch: while it is down, the client's requests go to a loopback port
// that nobody listens on, so they fail to connect as they do when the network is gone. Time during
// a pause is a counter that the pause's waits move on.
class PauseTest : public ::testing::Test {
protected:
    // Each file has `maxAttempts`; the per-file waits take no time.
    file::MediaUploadFunction Upload(int maxAttempts) {
        kavlo::Settings settings;
        settings.baseURL = api_.URL();
        settings.newRequest = [this, stub = testing_support::StubRequestBuilder("token", "")](
                                  std::string method, std::string url, std::optional<std::string> body) {
            if (down_.load()) url.replace(0, api_.URL().size(), deadURL_);
            return stub(std::move(method), std::move(url), std::move(body));
        };
        settings.retry.maxAttempts = maxAttempts;
        settings.retry.sleep = [](std::chrono::milliseconds, std::stop_token stop) { return !stop.stop_requested(); };
        auto client = std::make_shared<kavlo::Client>(std::move(settings));
        return [client](std::stop_token stop, const kavlo::UploadItem& item) { return client->MediaUpload(std::move(stop), item); };
    }

    // A pause of 60 s at most, its waits 1 s doubling to 8 s (three quarters of each with the
    // fixed random source). `onWait` sees each wait's number (from 1) before the clock moves on.
    file::PauseSettings Pause(std::function<void(int wait)> onWait = {}) {
        file::PauseSettings settings;
        settings.limit = 60s;
        settings.firstDelay = 1s;
        settings.maxDelay = 8s;
        settings.random = [] { return 0.5; };
        settings.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock_.load())); };
        settings.sleep = [this, onWait = std::move(onWait)](std::chrono::milliseconds delay, std::stop_token stop) {
            int number = 0;
            {
                std::lock_guard lock(mutex_);
                waits_.push_back(delay);
                number = static_cast<int>(waits_.size());
            }
            if (onWait) onWait(number);
            clock_ += delay.count();
            return !stop.stop_requested();
        };
        return settings;
    }

    std::vector<std::chrono::milliseconds> Waits() {
        std::lock_guard lock(mutex_);
        return waits_;
    }

    shell::HeadlessShell shell_;
    FakeMediaApi api_;
    TempTree tree_;
    std::atomic<bool> down_{true};
    const std::string deadURL_ = "http://127.0.0.1:" + std::to_string(testing_support::FreePort());
    std::atomic<std::int64_t> clock_{0};  // milliseconds
    std::mutex mutex_;
    std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(PauseTest, AServiceDownForAWhileGetsEveryFileOnceWhenItIsBackWithoutSpendingAttempts) {
    constexpr int kFiles = 30;
    for (int i = 0; i < kFiles; ++i) tree_.File("f" + std::to_string(100 + i) + ".jpg", "bytes of " + std::to_string(i));
    // Two attempts per file: a file charged for the outage would fail.
    FileHandler handler(Upload(2), shell::Context(shell_));
    std::atomic<bool> pausedAtEveryWait{true};
    handler.SetPauseSettings(Pause([&](int wait) {
        if (!handler.Paused()) pausedAtEveryWait = false;
        if (wait == 4) down_ = false;
    }));

    ASSERT_TRUE(handler.handlePath(tree_.root(), kDrone));
    EXPECT_EQ(handler.TotalMedia(), kFiles);
    EXPECT_EQ(handler.CurrentMedia(), kFiles);
    EXPECT_EQ(handler.FailedMedia(), 0);
    EXPECT_FALSE(handler.Paused());
    EXPECT_TRUE(pausedAtEveryWait.load());
    // One request was tried again after each wait, the waits doubling.
    EXPECT_EQ(Waits(), (std::vector<std::chrono::milliseconds>{750ms, 1500ms, 3000ms, 6000ms}));

    // Every file arrived once: one entry, one blob, one completion each.
    EXPECT_EQ(api_.CreateBodies().size(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(api_.Completed().size(), static_cast<std::size_t>(kFiles));
    std::set<std::string> contents;
    for (const auto& [id, bytes] : api_.Blobs()) contents.insert(bytes);
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(kFiles));

    const auto warnings = TextsAt(shell_, LogLevel::Warning);
    std::string all;
    for (const auto& line : shell_.Logs()) all += line.text.substr(0, 60) + "\n";
    ASSERT_EQ(warnings.size(), 1u) << all << ::testing::PrintToString(Waits().size());
    const std::string cause = "POST " + deadURL_ + "/v1alpha1/media: ";
    EXPECT_EQ(warnings[0].rfind("Waiting for the network: " + cause, 0), 0u) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with("; next try in 1 s")) << warnings[0];
    EXPECT_EQ(TextsAt(shell_, LogLevel::Error), std::vector<std::string>{});
    EXPECT_TRUE(shell_.Logged(LogLevel::Info, "The network is back: uploads resume"));
    EXPECT_TRUE(shell_.Logged(LogLevel::Info, "Upload complete"));
}

TEST_F(PauseTest, AServiceThatNeverComesBackFailsTheFilesLeftOnceTheLimitIsReached) {
    constexpr int kFiles = 30;  // more than the workers and the queue hold
    for (int i = 0; i < kFiles; ++i) tree_.File("f" + std::to_string(100 + i) + ".jpg", "abc");
    FileHandler handler(Upload(6), shell::Context(shell_));
    handler.SetPauseSettings(Pause());

    ASSERT_TRUE(handler.handlePath(tree_.root(), kDrone));
    EXPECT_EQ(handler.TotalMedia(), kFiles);
    EXPECT_EQ(handler.CurrentMedia(), kFiles);
    EXPECT_EQ(handler.FailedMedia(), kFiles);
    EXPECT_FALSE(handler.Paused());
    EXPECT_TRUE(api_.Requests().empty());
    // The waits add up to the limit exactly: the last one is cut short to end on it.
    std::chrono::milliseconds waited{0};
    for (const auto wait : Waits()) waited += wait;
    EXPECT_EQ(waited, 60s);

    std::vector<std::string> unreachable;
    for (const auto& text : TextsAt(shell_, LogLevel::Error)) {
        if (text.starts_with("Error uploading file: ")) {
            EXPECT_TRUE(text.starts_with("Error uploading file: service unreachable (file ")) << text;
            unreachable.push_back(text);
        }
    }
    EXPECT_EQ(unreachable.size(), static_cast<std::size_t>(kFiles));
    const auto outcome = handler.GetRunOutcome(handler.GetRun()->ID).value();
    ASSERT_EQ(outcome.Failed.size(), static_cast<std::size_t>(kFiles));
    for (const auto& failed : outcome.Failed) EXPECT_EQ(failed.Code, file::cause::kUnreachable) << failed.Path;
    EXPECT_TRUE(shell_.Logged(LogLevel::Error, "The service stayed unreachable for 60 s: the files left fail"));
    EXPECT_EQ(TextsAt(shell_, LogLevel::Warning).size(), 1u);  // the pause, once
}

TEST_F(PauseTest, AStopOrAnAbortEndsAPauseAtOnce) {
    enum class Ending { Abort, ShellStop };
    for (const Ending ending : {Ending::Abort, Ending::ShellStop}) {
        SCOPED_TRACE(ending == Ending::Abort ? "abort" : "shell stop");
        shell::HeadlessShell shell;
        TempTree tree;
        for (int i = 0; i < 10; ++i) tree.File("f" + std::to_string(i) + ".jpg", "abc");
        FileHandler handler(Upload(6), shell::Context(shell));
        std::promise<void> waiting;
        std::once_flag once;
        file::PauseSettings settings = Pause();
        // A wait that only a stop ends: the limit (the default) is never reached.
        settings.limit = file::PauseSettings{}.limit;
        settings.sleep = [&](std::chrono::milliseconds, std::stop_token stop) {
            std::call_once(once, [&] { waiting.set_value(); });
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait(lock, stop, [] { return false; });
            return false;
        };
        handler.SetPauseSettings(std::move(settings));

        auto run = std::async(std::launch::async, [&] { return handler.handlePath(tree.root(), kDrone); });
        waiting.get_future().wait();
        EXPECT_TRUE(handler.Paused());
        ASSERT_TRUE(handler.GetRun());
        EXPECT_EQ(handler.GetRun()->State, file::RunState::Paused);
        if (ending == Ending::Abort) handler.AbortRun();
        else shell.RequestStop();
        ASSERT_TRUE(run.get());
        EXPECT_FALSE(handler.Paused());
        EXPECT_FALSE(handler.IsHandling());
        EXPECT_LE(handler.CurrentMedia(), file::kWorkers);
        if (ending == Ending::Abort) {
            // A cancel: the files under way are left for a retry, not failed.
            EXPECT_EQ(handler.GetRun()->State, file::RunState::Cancelled);
            EXPECT_EQ(handler.FailedMedia(), 0);
            EXPECT_EQ(handler.GetRunOutcome(handler.GetRun()->ID)->NotUploaded, 10);
        } else {
            // The files under way failed; none was left counted neither way.
            EXPECT_GE(handler.FailedMedia(), 1);
            EXPECT_EQ(handler.FailedMedia(), handler.CurrentMedia());
        }
        EXPECT_TRUE(shell.Logged(LogLevel::Warning, "Upload interrupted"));
    }
}

TEST_F(PauseTest, AStormOfServerErrorsIsNoPauseButRetriedPerFile) {
    down_ = false;
    constexpr int kFiles = 6;
    for (int i = 0; i < kFiles; ++i) tree_.File("f" + std::to_string(i) + ".jpg", "abc");
    FakeMediaApi::Behaviour behaviour;
    behaviour.createStatus = 503;  // the service is there: its answers say so
    api_.Set(behaviour);
    FileHandler handler(Upload(3), shell::Context(shell_));
    handler.SetPauseSettings(Pause());

    ASSERT_TRUE(handler.handlePath(tree_.root(), kDrone));
    EXPECT_EQ(handler.FailedMedia(), kFiles);
    EXPECT_EQ(handler.CurrentMedia(), kFiles);
    EXPECT_TRUE(Waits().empty());
    EXPECT_TRUE(TextsAt(shell_, LogLevel::Warning).empty());
    EXPECT_EQ(api_.RequestsTo("POST", "/v1alpha1/media").size(), static_cast<std::size_t>(3 * kFiles));
    for (const auto& text : TextsAt(shell_, LogLevel::Error)) {
        EXPECT_TRUE(text.starts_with("Error uploading file: unexpected status code: 503 (file ")) << text;
        EXPECT_TRUE(text.ends_with(", step create, 3 attempts)")) << text;
    }
}

}  // namespace
