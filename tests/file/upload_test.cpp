#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "file/file_handler.hpp"
#include "kavlo/fake_media_api.hpp"
#include "kavlo/media.hpp"
#include "shell/headless_shell.hpp"
#include "support/temp_tree.hpp"

namespace {

using file::FileHandler;
using shell::LogLevel;
using testing_support::FakeMediaApi;
using testing_support::TempTree;
using namespace std::chrono_literals;

constexpr const char* kDrone = "6f1c1f5e-8d8e-4f3a-9a55-2b7f3c1d0e42";

file::MediaUploadFunction UploadTo(const FakeMediaApi& api) {
    kavlo::Settings settings;
    settings.baseURL = api.URL();
    settings.newRequest = testing_support::StubRequestBuilder("token", "");
    auto client = std::make_shared<kavlo::Client>(std::move(settings));
    return [client](std::stop_token stop, const kavlo::UploadItem& item) { return client->MediaUpload(std::move(stop), item); };
}

std::vector<shell::HeadlessShell::LogLine> LinesAt(const shell::HeadlessShell& shell, LogLevel level) {
    std::vector<shell::HeadlessShell::LogLine> lines;
    for (const auto& line : shell.Logs()) {
        if (line.level == level) lines.push_back(line);
    }
    return lines;
}

std::uint64_t Checksum(const std::string& bytes) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

class UploadRunTest : public ::testing::Test {
protected:
    shell::HeadlessShell shell_;
    FakeMediaApi api_;
    TempTree tree_;
    FileHandler handler_{UploadTo(api_), shell::Context(shell_)};
};

TEST_F(UploadRunTest, ThreeFilesOneEmptyOneFailing) {
    tree_.File("a.jpg", "12345");
    tree_.File("empty.png", "");
    tree_.File("refused.tif", "123");
    FakeMediaApi::Behaviour behaviour;
    behaviour.refusePutOfSize = 3;
    api_.Set(behaviour);

    auto result = handler_.handlePath(tree_.root(), kDrone);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(handler_.IsHandling());
    EXPECT_EQ(handler_.TotalMedia(), 3);
    EXPECT_EQ(handler_.CurrentMedia(), 3);
    EXPECT_EQ(handler_.FailedMedia(), 1);

    EXPECT_TRUE(shell_.Logged(LogLevel::Debug, "Skipping empty file: " + tree_.Path("empty.png")));
    EXPECT_TRUE(shell_.Logged(LogLevel::Debug, "Uploading file: " + tree_.Path("a.jpg") + " (image/jpeg) - 5 bytes"));
    EXPECT_TRUE(
        shell_.Logged(LogLevel::Debug, "Uploading file: " + tree_.Path("refused.tif") + " (image/tiff) - 3 bytes"));
    const auto errors = LinesAt(shell_, LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "Error uploading file: unexpected status code: 403");
    EXPECT_TRUE(shell_.Logged(LogLevel::Info, "Upload complete"));
    EXPECT_EQ(api_.Completed().size(), 1u);
    EXPECT_EQ(api_.RequestsTo("POST", "/v1alpha1/media").size(), 3u);  // two creates and one complete
    // Nothing is sent for the empty file.
    for (const auto& [id, body] : api_.CreateBodies()) EXPECT_NE(body["size"], 0);
}

TEST_F(UploadRunTest, NestedFoldersAreQueuedSubFoldersFirst) {
    tree_.File("A/A1/a1.jpg");
    tree_.File("A/a.jpg");
    tree_.File("B/b.jpg");
    tree_.File("r.jpg");
    std::vector<std::string> order;  // only the producer's task appends
    FileHandler handler(UploadTo(api_), shell::Context(shell_), [&](const file::file& queued, std::int64_t) {
        order.push_back(std::string(queued.Path).substr(tree_.root().size() + 1));
    });

    // Each create names its folder's flight.
    ASSERT_TRUE(handler.handlePath(tree_.root(), kDrone));
    EXPECT_EQ(order, (std::vector<std::string>{"A/A1/a1.jpg", "A/a.jpg", "B/b.jpg", "r.jpg"}));
    std::set<std::string> flights;
    for (const auto& [id, body] : api_.CreateBodies()) {
        flights.insert(body["flightIdentifier"].get<std::string>());
        EXPECT_EQ(body["droneId"]["id"], kDrone);
    }
    EXPECT_EQ(flights.size(), 4u);  // A/A1, A, B and the top
}

TEST_F(UploadRunTest, TwentyFiveFilesNeverMoreThanTwentyQueued) {
    for (int i = 0; i < 25; ++i) tree_.File("f" + std::to_string(100 + i) + ".jpg", "data");

    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int started = 0;
    std::vector<std::int64_t> lengths;
    FileHandler handler(
        [&](std::stop_token, const kavlo::UploadItem&) -> base::Result<void> {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
            return base::Ok();
        },
        shell::Context(shell_),
        [&](const file::file&, std::int64_t length) {
            std::lock_guard lock(mutex);
            lengths.push_back(length);
            changed.notify_all();
        });

    auto run = std::async(std::launch::async, [&] { return handler.handlePath(tree_.root(), kDrone); });
    // Opens the gate on every way out, before `run` waits for the hand-off to end.
    struct Release {
        std::function<void()> release;
        ~Release() { release(); }
    } release{[&] {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }};
    {
        // Four workers hold a file each and the producer has queued the next twenty, then waits.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return started == 4 && lengths.size() == 24; }));
    }
    EXPECT_EQ(run.wait_for(100ms), std::future_status::timeout);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(lengths.size(), 24u);  // the 25th waits for room
        EXPECT_EQ(handler.CurrentMedia(), 0);
        EXPECT_EQ(handler.TotalMedia(), 25);
        EXPECT_TRUE(handler.IsHandling());
    }
    // A second hand-off, whoever asks for it, is refused without touching the running one.
    const auto second = handler.handlePath(tree_.root(), kDrone);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, file::kUploadInProgress);
    EXPECT_EQ(handler.TotalMedia(), 25);
    EXPECT_TRUE(handler.IsHandling());
    release.release();
    ASSERT_TRUE(run.get());
    EXPECT_EQ(lengths.size(), 25u);
    for (auto length : lengths) EXPECT_LE(length, 20);
    EXPECT_EQ(handler.CurrentMedia(), 25);
    EXPECT_EQ(handler.FailedMedia(), 0);
}

TEST_F(UploadRunTest, FileDeletedAfterTheScanIsReportedAndCounted) {
    const auto first = tree_.File("a-first.jpg", "abc");
    const auto gone = tree_.File("gone.jpg", "abc");
    // Removed once the scan is over and the first file queued, before its own turn.
    FileHandler handler(UploadTo(api_), shell::Context(shell_), [&](const file::file& queued, std::int64_t) {
        if (std::string_view(queued.Path) == first) std::filesystem::remove(gone);
    });

    ASSERT_TRUE(handler.handlePath(tree_.root(), kDrone));
    EXPECT_EQ(handler.TotalMedia(), 2);
    EXPECT_EQ(handler.CurrentMedia(), 2);
    EXPECT_EQ(handler.FailedMedia(), 1);
    EXPECT_TRUE(shell_.Logged(LogLevel::Error, "Error getting file info: stat " + gone + ": No such file or directory"));
    EXPECT_EQ(api_.Completed().size(), 1u);
}

TEST_F(UploadRunTest, HandingOverSomethingOtherThanAFolderUploadsNothing) {
    const auto image = tree_.File("single.jpg", "abc");
    tree_.Link(tree_.Path("missing"), "dangling");
    struct Case {
        std::string path;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {image, "cannot handle file: " + image},
             {"/dev/null", "unsupported file type: /dev/null"},
             {tree_.Path("nowhere"), "stat " + tree_.Path("nowhere") + ": No such file or directory"},
             {tree_.Path("dangling"), "stat " + tree_.Path("dangling") + ": No such file or directory"},
         }) {
        auto result = handler_.handlePath(c.path, kDrone);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().message, c.error);
        EXPECT_FALSE(handler_.IsHandling());
        EXPECT_EQ(handler_.TotalMedia(), 0);
        EXPECT_EQ(handler_.CurrentMedia(), 0);
    }
    EXPECT_TRUE(api_.Requests().empty());
}

TEST_F(UploadRunTest, LinkHandedOverIsFollowedAndEmptyTreeCompletesAtOnce) {
    const auto real = tree_.Dir("real");
    tree_.Link(real, "link");
    ASSERT_TRUE(handler_.handlePath(tree_.Path("link"), kDrone));
    EXPECT_EQ(handler_.TotalMedia(), 0);
    EXPECT_EQ(handler_.CurrentMedia(), 0);
    EXPECT_TRUE(shell_.Logged(LogLevel::Info, "Upload complete"));

    tree_.File("real/a.jpg", "abc");
    ASSERT_TRUE(handler_.handlePath(tree_.Path("link"), kDrone));
    EXPECT_EQ(handler_.CurrentMedia(), 1);
    EXPECT_EQ(api_.Completed().size(), 1u);
}

TEST_F(UploadRunTest, ScanFailureLeavesCountersAtZero) {
    tree_.File("a.jpg", "abc");
    ASSERT_TRUE(handler_.handlePath(tree_.root(), kDrone));  // an earlier run
    ASSERT_EQ(handler_.CurrentMedia(), 1);
    tree_.Link(tree_.Path("a.jpg"), "z-link.jpg");
    auto result = handler_.handlePath(tree_.root(), kDrone);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "unsupported file type: " + tree_.Path("z-link.jpg"));
    EXPECT_FALSE(handler_.IsHandling());
    EXPECT_EQ(handler_.CurrentMedia(), 0);
    EXPECT_EQ(handler_.TotalMedia(), 0);
    EXPECT_EQ(api_.Completed().size(), 1u);  // the earlier run's file only
}

TEST_F(UploadRunTest, CountersAreFinalWhenHandlingTurnsFalse) {
    for (int i = 0; i < 40; ++i) tree_.File("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".png", "pixels");
    std::atomic<bool> done{false};
    std::atomic<bool> sawHandling{false};
    std::atomic<int> badReads{0};
    std::jthread poller([&] {
        bool wasHandling = false;
        while (!done.load()) {
            // Read the flag first: once it is false after a run, the counters must already be final.
            const bool handling = handler_.IsHandling();
            const auto current = handler_.CurrentMedia();
            const auto total = handler_.TotalMedia();
            if (handling) sawHandling = wasHandling = true;
            if (wasHandling && !handling && current != total) ++badReads;
            if (current > total && total > 0) ++badReads;
        }
    });
    ASSERT_TRUE(handler_.handlePath(tree_.root(), kDrone));
    done = true;
    poller.join();
    EXPECT_TRUE(sawHandling.load());
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(handler_.CurrentMedia(), 40);
    EXPECT_EQ(handler_.TotalMedia(), 40);
}

TEST_F(UploadRunTest, ShellStopEndsTheRunWithoutHanging) {
    for (int i = 0; i < 30; ++i) tree_.File("f" + std::to_string(i) + ".jpg", "abc");
    std::atomic<int> calls{0};
    FileHandler handler(
        [&](std::stop_token, const kavlo::UploadItem&) -> base::Result<void> {
            if (++calls == 2) shell_.RequestStop();
            return base::Ok();
        },
        shell::Context(shell_));
    ASSERT_TRUE(handler.handlePath(tree_.root(), kDrone));
    EXPECT_FALSE(handler.IsHandling());
    EXPECT_LT(handler.CurrentMedia(), 30);
    EXPECT_TRUE(shell_.Logged(LogLevel::Warning, "Upload interrupted"));
    EXPECT_FALSE(shell_.Logged(LogLevel::Info, "Upload complete"));
}

TEST_F(UploadRunTest, EveryFileOfALargeTreeArrivesByteIdentical) {
    constexpr int kFiles = 2000;
    std::multiset<std::uint64_t> expected;
    for (int i = 0; i < kFiles; ++i) {
        // Content unique per file, of varying length.
        std::string content = "file " + std::to_string(i) + ":";
        content.append(static_cast<size_t>(1 + (i * 7919) % 6000), static_cast<char>('a' + i % 26));
        const std::string ext = i % 5 == 0 ? ".JPG" : (i % 5 == 1 ? ".png" : ".tiff");
        tree_.File("flight" + std::to_string(i % 17) + "/sub" + std::to_string(i % 3) + "/img" + std::to_string(i) + ext,
                   content);
        expected.insert(Checksum(content));
    }
    tree_.File("flight0/notes.txt", "not an image");

    ASSERT_TRUE(handler_.handlePath(tree_.root(), kDrone));
    EXPECT_EQ(handler_.TotalMedia(), kFiles);
    EXPECT_EQ(handler_.CurrentMedia(), kFiles);
    EXPECT_EQ(handler_.FailedMedia(), 0);
    std::multiset<std::uint64_t> stored;
    for (const auto& [id, bytes] : api_.Blobs()) stored.insert(Checksum(bytes));
    EXPECT_EQ(stored.size(), static_cast<size_t>(kFiles));
    EXPECT_TRUE(stored == expected);
    EXPECT_EQ(api_.Completed().size(), static_cast<size_t>(kFiles));
    EXPECT_LE(api_.MaxConcurrentPuts(), file::kWorkers);
}

}  // namespace
