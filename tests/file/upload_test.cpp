#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/escape.hpp"
#include "file/file_handler.hpp"
#include "kavlo/fake_media_api.hpp"
#include "kavlo/media.hpp"
#include "platform/path_text.hpp"
#include "shell/headless_shell.hpp"
#include "support/temp_tree.hpp"
#include "file/upload_client.hpp"
#include "shared_fixtures.hpp"

namespace {

using file::FileHandler;
using shell::LogLevel;
using testing_support::FakeMediaApi;
using testing_support::TempTree;
using testing_support::UploadTo;
using namespace std::chrono_literals;
using testing_support::kDrone;
using testing_support::Checksum;

std::vector<shell::HeadlessShell::LogLine> LinesAt(const shell::HeadlessShell& shell, LogLevel level) {
    std::vector<shell::HeadlessShell::LogLine> lines;
    for (const auto& line : shell.Logs()) {
        if (line.level == level) lines.push_back(line);
    }
    return lines;
}

// Members are destroyed in reverse order, so handler_ must stay last: it is built from the API and
// the shell and has to go before them. Each test gets a fresh set.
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
    // Matches refused.tif by its 3 bytes; a.jpg has 5 and goes through.
    behaviour.refusePutOfSize = 3;
    api_.Set(behaviour);

    auto result = handler_.handlePath(tree_.root(), kDrone);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(handler_.IsHandling());
    EXPECT_EQ(handler_.TotalMedia(), 3);
    // Progress counts files dealt with, whatever the outcome: one uploaded, one empty, one failed.
    EXPECT_EQ(handler_.CurrentMedia(), 3);
    EXPECT_EQ(handler_.FailedMedia(), 1);

    EXPECT_TRUE(shell_.Logged(LogLevel::Debug, "Skipping empty file: " + tree_.Path("empty.png")));
    EXPECT_TRUE(shell_.Logged(LogLevel::Debug, "Uploading file: " + tree_.Path("a.jpg") + " (image/jpeg) - 5 bytes"));
    EXPECT_TRUE(
        shell_.Logged(LogLevel::Debug, "Uploading file: " + tree_.Path("refused.tif") + " (image/tiff) - 3 bytes"));
    const auto errors = LinesAt(shell_, LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    // Refused again on the fresh entry that a 403 earns.
    EXPECT_EQ(errors[0].text,
              "Error uploading file: unexpected status code: 403 (file " + tree_.Path("refused.tif") + ", step PUT, 2 attempts)");
    EXPECT_TRUE(shell_.Logged(LogLevel::Info, "Upload complete"));
    EXPECT_EQ(api_.Completed().size(), 1u);
    // Three creates (the refused file's second on a fresh entry) and one complete.
    EXPECT_EQ(api_.RequestsTo("POST", "/v1alpha1/media").size(), 4u);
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
        order.push_back(std::string(queued.Path()).substr(tree_.root().size() + 1));
    });

    // Each create names its folder's flight.
    ASSERT_TRUE(handler.handlePath(tree_.root(), kDrone));
    // The run has ended by the time order is read, so the vector needs no lock.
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
        [&](std::stop_token, const kavlo::UploadItem&) -> kavlo::UploadResult {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
            return {};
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
        // Four workers hold a file each and the producer has filled the queue, then waits: it refills
        // only once half of it is free again, so the files taken while it filled are not replaced.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return started == 4 && !lengths.empty() && lengths.back() == 20; }));
    }
    EXPECT_EQ(run.wait_for(100ms), std::future_status::timeout);
    {
        std::lock_guard lock(mutex);
        // Twenty queued, and the four taken if they were taken before the queue was full.
        EXPECT_GE(lengths.size(), 20u);
        EXPECT_LE(lengths.size(), 24u);  // the 25th waits for room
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
        if (std::string_view(queued.Path()) == first) std::filesystem::remove(gone);
    });

    ASSERT_TRUE(handler.handlePath(tree_.root(), kDrone));
    EXPECT_EQ(handler.TotalMedia(), 2);
    EXPECT_EQ(handler.CurrentMedia(), 2);
    EXPECT_EQ(handler.FailedMedia(), 1);
    EXPECT_TRUE(shell_.Logged(LogLevel::Error, "Error getting file info: stat " + gone + ": " + testing_support::MissingFileText()));
    EXPECT_EQ(api_.Completed().size(), 1u);
}

TEST_F(UploadRunTest, HandingOverSomethingOtherThanAFolderUploadsNothing) {
    const auto image = tree_.File("single.jpg", "abc");
    const auto device = testing_support::DevicePath();
    const auto missing = ": " + testing_support::MissingFileText();
    struct Case {
        std::string path;
        std::string error;
    };
    std::vector<Case> cases{
        {image, "cannot handle file: " + image},
        {device, "unsupported file type: " + device},
        {tree_.Path("nowhere"), "stat " + tree_.Path("nowhere") + missing},
    };
    // Wine makes no links.
    if (testing_support::CanMakeLinks()) {
        tree_.Link(tree_.Path("missing"), "dangling");
        cases.push_back({tree_.Path("dangling"), "stat " + tree_.Path("dangling") + missing});
    }
    for (const auto& c : cases) {
        auto result = handler_.handlePath(c.path, kDrone);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().message, c.error);
        EXPECT_FALSE(handler_.IsHandling());
        EXPECT_EQ(handler_.TotalMedia(), 0);
        EXPECT_EQ(handler_.CurrentMedia(), 0);
    }
    EXPECT_TRUE(api_.Requests().empty());
}

TEST_F(UploadRunTest, LinkHandedOverIsFollowedAndATreeWithoutImagesFailsToStart) {
    if (!testing_support::CanMakeLinks()) GTEST_SKIP() << "no symbolic links here (Wine makes none)";
    const auto real = tree_.Dir("real");
    tree_.Link(real, "link");
    const auto empty = handler_.handlePath(tree_.Path("link"), kDrone);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "no images in " + tree_.Path("link"));
    EXPECT_EQ(handler_.TotalMedia(), 0);
    EXPECT_EQ(handler_.CurrentMedia(), 0);
    const auto run = handler_.GetRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->State, file::RunState::Failed);
    EXPECT_EQ(run->Reason, file::reason::kNoImages);
    EXPECT_FALSE(shell_.Logged(LogLevel::Info, "Upload complete"));

    tree_.File("real/a.jpg", "abc");
    ASSERT_TRUE(handler_.handlePath(tree_.Path("link"), kDrone));
    EXPECT_EQ(handler_.CurrentMedia(), 1);
    EXPECT_EQ(api_.Completed().size(), 1u);
}

TEST_F(UploadRunTest, ScanFailureLeavesCountersAtZero) {
    if (!testing_support::CanMakeUnreadable()) GTEST_SKIP() << "Wine keeps access lists without enforcing them";
    tree_.File("top/a.jpg", "abc");
    ASSERT_TRUE(handler_.handlePath(tree_.Path("top"), kDrone));  // an earlier run
    ASSERT_EQ(handler_.CurrentMedia(), 1);
    tree_.Unreadable("top");  // can be examined, not listed
    const std::string refused = "open " + tree_.Path("top") + ": " + testing_support::AccessDeniedText();
    // Unprivileged in a child process when the test runs as root: nothing there starts a worker.
    const bool failedAsExpected = testing_support::RunUnprivileged([&] {
        auto result = handler_.handlePath(tree_.Path("top"), kDrone);
        return !result && result.error().message == refused &&
               !handler_.IsHandling() && handler_.CurrentMedia() == 0 && handler_.TotalMedia() == 0;
    });
    EXPECT_TRUE(failedAsExpected);
    EXPECT_EQ(api_.Completed().size(), 1u);  // the earlier run's file only
}

TEST_F(UploadRunTest, OddEntriesAndEmptyFilesAreSkippedRecordedAndTheRestUploaded) {
    tree_.File("a.jpg", "abc");
    tree_.File("sub/b.jpg", "defg");
    tree_.File("sub/empty.png", "");
    // Entries the scan passes over, as far as this system can make them: Wine makes no links, and
    // Windows keeps its named pipes out of folders.
    std::vector<std::pair<std::string, std::string>> odd;
    if (testing_support::CanMakeLinks()) {
        tree_.Link(tree_.Path("a.jpg"), "link.jpg");
        odd.emplace_back("link.jpg", "unsupported entry (symbolic link)");
    }
    if (testing_support::CanMakePipes()) {
        tree_.Pipe("sub/pipe.jpg");
        odd.emplace_back("sub/pipe.jpg", "unsupported entry (named pipe)");
    }

    ASSERT_TRUE(handler_.handlePath(tree_.root(), kDrone));
    EXPECT_EQ(handler_.TotalMedia(), 3);
    EXPECT_EQ(handler_.CurrentMedia(), 3);  // the empty file still advances the progress
    EXPECT_EQ(handler_.SkippedMedia(), 1);
    EXPECT_EQ(handler_.FailedMedia(), 0);
    EXPECT_EQ(api_.Completed().size(), 2u);
    const auto skipped = handler_.Skipped();
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& entry : skipped) listed.emplace_back(entry.Path, entry.Reason);
    auto expected = odd;
    expected.emplace_back("sub/empty.png", "empty file");
    EXPECT_EQ(listed, expected);
    for (const auto& [path, reason] : odd) {
        EXPECT_TRUE(shell_.Logged(LogLevel::Warning, "Skipping " + tree_.Path(path) + ": " + reason)) << path;
    }
    // Two flights, each with its own identifier.
    std::set<std::string> flights;
    for (const auto& [id, body] : api_.CreateBodies()) flights.insert(body["flightIdentifier"].get<std::string>());
    EXPECT_EQ(flights.size(), 2u);

    // The next hand-off starts with an empty list.
    for (const auto& [path, reason] : odd) std::filesystem::remove(platform::ToPath(tree_.Path(path)));
    std::filesystem::remove(platform::ToPath(tree_.Path("sub/empty.png")));
    ASSERT_TRUE(handler_.handlePath(tree_.root(), kDrone));
    EXPECT_TRUE(handler_.Skipped().empty());
    EXPECT_EQ(handler_.SkippedMedia(), 0);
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
            // wasHandling keeps the time before the run from being judged; the outer flag tells
            // the test that the run was seen at all.
            if (handling) sawHandling = wasHandling = true;
            // Idle after a run with current short of total would mean that the flag dropped before
            // the last count was in.
            if (wasHandling && !handling && current != total) ++badReads;
            if (current > total && total > 0) ++badReads;
        }
    });
    ASSERT_TRUE(handler_.handlePath(tree_.root(), kDrone));
    done = true;
    poller.join();
    // Without this the test would pass with nothing proved if the poller had missed the run.
    EXPECT_TRUE(sawHandling.load());
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(handler_.CurrentMedia(), 40);
    EXPECT_EQ(handler_.TotalMedia(), 40);
}

TEST_F(UploadRunTest, ShellStopEndsTheRunWithoutHanging) {
    for (int i = 0; i < 30; ++i) tree_.File("f" + std::to_string(i) + ".jpg", "abc");
    std::atomic<int> calls{0};
    FileHandler handler(
        [&](std::stop_token, const kavlo::UploadItem&) -> kavlo::UploadResult {
            // The stop comes from inside an upload, with most of the files still to do. Exactly
            // one call sees 2, as the increment is atomic.
            if (++calls == 2) shell_.RequestStop();
            return {};
        },
        shell::Context(shell_));
    // An interrupted run is still a hand-off that started, so the result is a success; the
    // interruption shows in the log and in the progress.
    ASSERT_TRUE(handler.handlePath(tree_.root(), kDrone));
    EXPECT_FALSE(handler.IsHandling());
    EXPECT_LT(handler.CurrentMedia(), 30);
    EXPECT_TRUE(shell_.Logged(LogLevel::Warning, "Upload interrupted"));
    EXPECT_FALSE(shell_.Logged(LogLevel::Info, "Upload complete"));
}

TEST_F(UploadRunTest, EveryFileOfALargeTreeArrivesByteIdentical) {
    constexpr int kFiles = 2000;
    // A multiset, since arrival order is up to the workers and a file stored twice or lost must
    // change the result.
    std::multiset<std::uint64_t> expected;
    for (int i = 0; i < kFiles; ++i) {
        // Content unique per file, of varying length.
        std::string content = "file " + std::to_string(i) + ":";
        // Filler of 1 to 6000 characters: for i = 1, 7919 % 6000 is 1919, so 1920 times 'b'. The
        // largest product, 1999 * 7919, is about 15.8 million and fits an int. The number in front
        // keeps two files from being equal.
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
    // A PUT whose body is out awaits its reply without its slot; each worker has one at most.
    EXPECT_LE(api_.MaxConcurrentPuts(), file::kWorkerThreads);
}

TEST_F(UploadRunTest, EachFileGoesCreatePutCompleteInOrderAndEmptyOrRefusedFilesHandTheSlotOn) {
    // Empty and refused files end without a PUT: a slot that kept waiting for them would stop the run.
    constexpr int kFiles = 60;
    int sent = 0;
    for (int i = 0; i < kFiles; ++i) {
        // One file in three is empty: 20 of 60, which leaves sent at 40.
        const bool empty = i % 3 == 0;
        if (!empty) ++sent;
        // Non-empty sizes are 1000 + i and thus differ, so a size singles out one file: 1001 is i
        // = 1, which is not empty.
        tree_.File("f" + std::to_string(i / 10) + "/img" + std::to_string(i) + ".jpg",
                   empty ? "" : std::string(static_cast<std::size_t>(1000 + i), 'a'));
    }
    FakeMediaApi::Behaviour behaviour;
    behaviour.refusePutOfSize = 1001;  // one file's PUT is refused, on its entry and on a fresh one
    api_.Set(behaviour);
    ASSERT_TRUE(handler_.handlePath(tree_.root(), kDrone));
    EXPECT_EQ(handler_.CurrentMedia(), kFiles);
    EXPECT_EQ(handler_.SkippedMedia(), kFiles / 3);
    EXPECT_EQ(handler_.FailedMedia(), 1);
    // Sent bodies await their reply without a slot: the storage sees one PUT per worker at most.
    EXPECT_LE(api_.MaxConcurrentPuts(), file::kWorkerThreads);

    // By media entry: the index of its create, of its PUT and of its complete among all requests.
    std::map<std::string, std::vector<std::pair<std::string, std::size_t>>> steps;
    // The position in this list stands for time when the steps of an entry are compared below.
    const auto requests = api_.Requests();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::string& path = requests[i].path;
        if (requests[i].method == "PUT") {
            const auto name = path.substr(std::string("/blobs/").size());
            // A blob's name starts with the entry's id, which ends at the first dot; in the path
            // of a complete it ends at the next slash. Both give the id under which the create
            // body is listed.
            steps[name.substr(0, name.find('.'))].emplace_back("PUT", i);
        } else if (path.ends_with("/upload")) {
            const auto id = path.substr(std::string("/v1alpha1/media/").size());
            steps[id.substr(0, id.find('/'))].emplace_back("complete", i);
        }
    }
    const auto created = api_.CreateBodies();
    EXPECT_EQ(created.size(), static_cast<std::size_t>(sent + 1));  // the refused file was created twice
    std::size_t completed = 0;
    for (const auto& [id, body] : created) {
        const auto& seen = steps[id];
        // Both entries of the refused file carry this mark: a PUT was tried on them and no
        // complete followed.
        if (id.find("-refused") != std::string::npos) {
            ASSERT_EQ(seen.size(), 1u) << id;
            EXPECT_EQ(seen[0].first, "PUT") << id;
            continue;
        }
        ASSERT_EQ(seen.size(), 2u) << id;
        EXPECT_EQ(seen[0].first, "PUT") << id;
        EXPECT_EQ(seen[1].first, "complete") << id;
        EXPECT_LT(seen[0].second, seen[1].second) << id;
        ++completed;
    }
    // 41 creates less the two refused entries make 39, one per sent file but the refused one.
    EXPECT_EQ(completed, static_cast<std::size_t>(sent - 1));
    EXPECT_EQ(api_.Completed().size(), completed);
}

TEST_F(UploadRunTest, TransientFailuresAreTriedAgainAndOnlySpentFilesCountAsFailed) {
    tree_.File("a-recovers.jpg", "abc");
    tree_.File("b-never.jpg", "abcd");
    std::mutex mutex;
    std::map<std::string, int> calls;
    FileHandler handler(
        [&](std::stop_token, const kavlo::UploadItem& item) -> kavlo::UploadResult {
            // Stands for a client whose retries were spent, or not: only the outcome reaches the run.
            std::lock_guard lock(mutex);
            ++calls[item.path];
            if (item.path.ends_with("b-never.jpg")) {
                // The run takes this error as final: step and attempt count go into the log line,
                // and the file counts as failed even though the failure is transient.
                return tl::unexpected(kavlo::UploadError{kavlo::Step::Put, kavlo::Failure::Transient, "unexpected status code: 503", 6});
            }
            return {};
        },
        shell::Context(shell_));
    ASSERT_TRUE(handler.handlePath(tree_.root(), kDrone));
    EXPECT_EQ(handler.FailedMedia(), 1);
    EXPECT_EQ(handler.CurrentMedia(), 2);
    EXPECT_TRUE(shell_.Logged(LogLevel::Error, "Error uploading file: unexpected status code: 503 (file " +
                                                   tree_.Path("b-never.jpg") + ", step PUT, 6 attempts)"));
}

TEST(EscapeForLog, ControlCharactersBecomeVisibleAndTheRestStays) {
    struct Case {
        std::string given;
        std::string logged;
    };
    // Tab, newline and carriage return get their short form, the other control characters \x and
    // two hex digits. The length 5 in the NUL case is needed, as a string made from the plain
    // literal would end at the NUL.
    const std::vector<Case> cases = {
        {"/plain/IMG_0001.JPG", "/plain/IMG_0001.JPG"},
        {"a\nb", "a\\nb"},
        {"a\r\nINF | forged", "a\\r\\nINF | forged"},
        {"tab\t", "tab\\t"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {"C:\\Flights\\F1/\xc3\xa9t\xc3\xa9 .jpg", "C:\\Flights\\F1/\xc3\xa9t\xc3\xa9 .jpg"},  // backslashes and UTF-8 stay
    };
    for (const auto& c : cases) EXPECT_EQ(base::EscapeForLog(c.given), c.logged) << c.logged;
}

TEST_F(UploadRunTest, AbortCutsTheFilesUnderWayShortAndTakesNoMore) {
    for (int i = 0; i < 10; ++i) tree_.File("f" + std::to_string(i) + ".jpg", "abc");
    std::mutex mutex;
    // The _any kind, because std::condition_variable has no wait that takes a stop token.
    std::condition_variable_any changed;
    int waiting = 0;
    FileHandler handler(
        [&](std::stop_token stop, const kavlo::UploadItem&) -> kavlo::UploadResult {
            // A transfer that only ends when it is aborted.
            std::unique_lock lock(mutex);
            ++waiting;
            changed.notify_all();
            // The predicate is never true, so this returns only when a stop is requested, and no
            // notify is needed for that.
            changed.wait(lock, stop, [] { return false; });
            return tl::unexpected(kavlo::UploadError{kavlo::Step::Put, kavlo::Failure::Cancelled, "PUT x: cancelled", 1});
        },
        shell::Context(shell_));
    auto run = std::async(std::launch::async, [&] { return handler.handlePath(tree_.root(), kDrone); });
    {
        std::unique_lock lock(mutex);
        // Aborts only once each worker has a file, which makes the counts below exact.
        changed.wait(lock, [&] { return waiting == file::kWorkers; });
    }
    handler.AbortRun();
    ASSERT_TRUE(run.get());
    EXPECT_EQ(handler.FailedMedia(), 0);  // cut short by the cancel: left for a retry, not failed
    EXPECT_EQ(handler.CurrentMedia(), file::kWorkers);  // nothing more was taken
    const auto outcome = handler.GetRunOutcome(handler.GetRun()->ID);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->State, file::RunState::Cancelled);
    // The files cut short and those never taken from the queue, together all 10.
    EXPECT_EQ(outcome->NotUploaded, 10);
    EXPECT_TRUE(shell_.Logged(LogLevel::Warning, "Upload interrupted"));

    // The next hand-off runs with a fresh abort.
    FileHandler quick([](std::stop_token stop, const kavlo::UploadItem&) -> kavlo::UploadResult {
        if (stop.stop_requested()) return tl::unexpected(kavlo::UploadError{});
        return {};
    });
    // An abort with no run under way must not linger: the token handed to the uploads would then
    // be stopped from the start and each file come back as an error.
    quick.AbortRun();
    ASSERT_TRUE(quick.handlePath(tree_.root(), kDrone));
    EXPECT_EQ(quick.FailedMedia(), 0);
}

}  // namespace
