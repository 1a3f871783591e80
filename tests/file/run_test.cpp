#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "file/file_handler.hpp"
#include "file/upload_worker.hpp"
#include "kavlo/fake_media_api.hpp"
#include "kavlo/media.hpp"
#include "shell/headless_shell.hpp"
#include "support/temp_tree.hpp"
#include "file/upload_client.hpp"
#include "shared_fixtures.hpp"

namespace {

using file::FileHandler;
using file::RunState;
using file::SkipKind;
using testing_support::FakeMediaApi;
using testing_support::TempTree;
using testing_support::UploadTo;
using namespace std::chrono_literals;
using testing_support::kDrone;

// The flight each file was created under, by the file's size (the tests give every file its own).
std::map<std::int64_t, std::set<std::string>> FlightsBySize(const FakeMediaApi& api) {
    // A set per size shows whether a file changed flight: created twice under one flight it still
    // has one entry, under two flights it has two.
    std::map<std::int64_t, std::set<std::string>> flights;
    for (const auto& [id, body] : api.CreateBodies()) {
        flights[body["size"].get<std::int64_t>()].insert(body["flightIdentifier"].get<std::string>());
    }
    return flights;
}

// Holds every PUT in the storage until released (or the test's scope ends).
struct HeldPuts {
    // Kept behind a shared pointer because the hook is stored in the API, which outlives the
    // HeldPuts of a test. A hook called late still finds its mutex.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        // Counts arrivals and never goes down, so it tells how many PUTs have come so far, not how
        // many are waiting now.
        int held = 0;
        // Stays true once set: a PUT that arrives after the release is counted and goes straight
        // through.
        bool released = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    std::function<void(const std::string&)> Hook() const {
        // Copies the shared pointer rather than capturing this, so the hook does not depend on the
        // HeldPuts object being alive.
        return [state = state](const std::string&) {
            std::unique_lock lock(state->mutex);
            ++state->held;
            // Tests and held PUTs wait on the same condition variable, so everyone has to be
            // woken. Waking just one could reach another held PUT instead of the test.
            state->changed.notify_all();
            // The predicate covers a release that came before the wait, and the limit lets a PUT
            // that is never released return after a minute.
            state->changed.wait_for(lock, 60s, [&] { return state->released; });
        };
    }
    // Returns false when the count is not reached within 30 s. More arrivals than asked for also
    // satisfy it, so callers learn a minimum and not an exact number.
    bool WaitHeld(int count) const {
        std::unique_lock lock(state->mutex);
        return state->changed.wait_for(lock, 30s, [&] { return state->held >= count; });
    }
    // May be called again without effect, which the destructor relies on after a test has already
    // released. The flag is set under the lock so that a PUT between its check and its wait cannot
    // miss the wake-up.
    void Release() const {
        {
            std::lock_guard lock(state->mutex);
            state->released = true;
        }
        state->changed.notify_all();
    }
    ~HeldPuts() { Release(); }
};

// Each test gets its own shell, API, tree and handler, so run ids and recorded requests do not
// carry over between tests.
class RunTest : public ::testing::Test {
protected:
    shell::HeadlessShell shell_;
    FakeMediaApi api_;
    TempTree tree_;
    // Declared last because it is built from api_ and shell_, which must exist before it and are
    // destroyed after it.
    std::shared_ptr<FileHandler> handler_ = std::make_shared<FileHandler>(UploadTo(api_), shell::Context(shell_));
};

TEST_F(RunTest, EachHandOffHasItsOwnIdAndAnEndedRunIsReadByIdUntilReset) {
    tree_.File("a.jpg", "abc");
    // Before the first hand-off there is no run at all, rather than an empty one.
    EXPECT_FALSE(handler_->GetRun());
    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    // However short the run, it is still there for the next poll.
    const auto first = handler_->GetRun();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->ID.starts_with("r-")) << first->ID;
    EXPECT_EQ(first->State, RunState::Finished);
    // The run carries just the last component of the path, not the whole path.
    EXPECT_EQ(first->Folder, std::filesystem::path(tree_.root()).filename().string());
    EXPECT_EQ(first->Total, 1);
    EXPECT_EQ(first->Current, 1);
    EXPECT_EQ(first->TotalBytes, 3);
    EXPECT_EQ(first->SentBytes, 3);

    // The same folder is accepted again without a reset of the ended run: the new run takes its
    // place as the current one.
    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    const auto second = handler_->GetRun();
    ASSERT_TRUE(second);
    EXPECT_NE(second->ID, first->ID);
    // Reset acts only on the id of the current run, so a page that still shows an older run cannot
    // clear a newer one.
    EXPECT_FALSE(handler_->Reset(first->ID));  // not the current run any more
    EXPECT_TRUE(handler_->GetRun());
    EXPECT_TRUE(handler_->Reset(second->ID));
    EXPECT_FALSE(handler_->GetRun());
    EXPECT_FALSE(handler_->IsHandling());
    EXPECT_EQ(handler_->TotalMedia(), 0);
    // Outcomes outlive the notice.
    ASSERT_TRUE(handler_->GetRunOutcome(first->ID));
    // The first run was replaced and the second reset, yet the outcome is still found by its id.
    EXPECT_EQ(handler_->GetRunOutcome(first->ID)->Uploaded, 1);
    EXPECT_FALSE(handler_->GetRunOutcome("r-unknown"));
}

TEST_F(RunTest, OutcomeOfAMixedTreeNamesEveryFileThatWasNotUploaded) {
    tree_.File("F1/a.jpg", "12345");
    tree_.File("F1/refused.jpg", "123");
    tree_.File("F1/empty.png", "");
    tree_.File("b.tif", "1234567");
    // Passed over by the scan where this system makes them: Wine makes no links, and Windows keeps
    // its named pipes out of folders.
    std::map<std::string, SkipKind> expected{{"F1/empty.png", SkipKind::Empty}};
    if (testing_support::CanMakeLinks()) {
        tree_.Link(tree_.Path("F1/a.jpg"), "F1/link.jpg");
        expected.emplace("F1/link.jpg", SkipKind::Unsupported);
    }
    if (testing_support::CanMakePipes()) {
        tree_.Pipe("pipe.jpg");
        expected.emplace("pipe.jpg", SkipKind::Unsupported);
    }
    FakeMediaApi::Behaviour behaviour;
    behaviour.refusePutOfSize = 3;
    api_.Set(behaviour);

    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    const auto run = handler_->GetRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->State, RunState::Finished);
    EXPECT_EQ(run->Total, 4);
    EXPECT_EQ(run->Current, 4);
    EXPECT_EQ(run->Failed, 1);
    EXPECT_EQ(run->Skipped, 1);
    EXPECT_EQ(run->TotalBytes, 15);
    // Bytes of refused bodies may have gone out before the refusal; never more than the total.
    EXPECT_GE(run->SentBytes, 12);
    EXPECT_LE(run->SentBytes, 15);

    const auto outcome = handler_->GetRunOutcome(run->ID);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->Uploaded, 2);
    EXPECT_EQ(outcome->NotUploaded, 0);
    std::map<std::string, SkipKind> skipped;
    for (const auto& entry : outcome->Skipped) skipped[entry.Path] = entry.Kind;
    EXPECT_EQ(skipped, expected);
    ASSERT_EQ(outcome->Failed.size(), 1u);
    EXPECT_EQ(outcome->Failed[0].Path, "F1/refused.jpg");
    EXPECT_EQ(outcome->Failed[0].Step, "PUT");
    EXPECT_NE(outcome->Failed[0].Cause.find("403"), std::string::npos) << outcome->Failed[0].Cause;
    // What the pages word the cause by.
    EXPECT_EQ(outcome->Failed[0].Code, file::cause::kStatus);
    EXPECT_EQ(outcome->Failed[0].Status, 403);
}

TEST(RunSkips, AnUnreadableSubFolderIsListedAsSkippedUnreadable) {
    if (!testing_support::CanMakeUnreadable()) GTEST_SKIP() << "Wine keeps access lists without enforcing them";
    // No fixture: the check runs in a forked child, and a thread of the parent (a test server's)
    // may hold the allocator's lock at the fork.
    TempTree tree;
    tree.File("ok/a.jpg", "abc");
    tree.File("locked/b.jpg", "abc");
    tree.Unreadable("locked");
    const auto handler = std::make_shared<FileHandler>(file::MediaUploadFunction{});
    ASSERT_TRUE(testing_support::RunUnprivileged([&] {
        file::folder top = file::NewFolder(tree.root());
        std::vector<file::SkippedEntry> skipped;
        if (!handler->handleDir(tree.root(), top, kDrone, &skipped)) return false;
        return skipped.size() == 1 && skipped[0].Path == "locked" && skipped[0].Kind == SkipKind::Unreadable;
    }));
}

TEST_F(RunTest, HandOffsThatCannotStartEndTheRunAsFailedWithTheirReason) {
    tree_.File("single.jpg", "abc");
    tree_.File("texts/readme.txt", "abc");
    tree_.File("fine/a.jpg", "abc");
    struct Case {
        std::string path;
        std::string_view reason;
        std::string detail;
    };
    std::vector<Case> cases{
        {tree_.Path("single.jpg"), file::reason::kNotAFolder, "cannot handle file: " + tree_.Path("single.jpg")},
        {tree_.Path("gone"), file::reason::kUnreadable, "stat " + tree_.Path("gone") + ": " + testing_support::MissingFileText()},
        {tree_.Path("texts"), file::reason::kNoImages, "no images in " + tree_.Path("texts")},
    };
    if (testing_support::CanMakePipes()) {  // Windows keeps its named pipes out of folders
        tree_.Pipe("pipe");
        cases.push_back({tree_.Path("pipe"), file::reason::kNotAFolder, "unsupported file type: " + tree_.Path("pipe")});
    }
    for (const auto& c : cases) {
        EXPECT_FALSE(handler_->handlePath(c.path, kDrone)) << c.path;
        const auto run = handler_->GetRun();
        ASSERT_TRUE(run) << c.path;
        EXPECT_EQ(run->State, RunState::Failed) << c.path;
        EXPECT_EQ(run->Reason, c.reason) << c.path;
        EXPECT_EQ(run->Detail, c.detail) << c.path;
        EXPECT_FALSE(handler_->IsHandling());
    }

    // The session's check comes before the folder is looked at.
    handler_->SetHandOffCheck([]() -> std::optional<file::HandOffRefusal> {
        return file::HandOffRefusal{std::string(file::reason::kNotSignedIn), "not signed in"};
    });
    EXPECT_FALSE(handler_->handlePath(tree_.Path("fine"), kDrone));
    EXPECT_EQ(handler_->GetRun()->Reason, file::reason::kNotSignedIn);
    EXPECT_TRUE(api_.Requests().empty());
}

TEST_F(RunTest, ResetWithAStaleIdLeavesTheRunningRunAlone) {
    tree_.File("old/a.jpg", "abc");
    ASSERT_TRUE(handler_->handlePath(tree_.Path("old"), kDrone));
    const std::string old = handler_->GetRun()->ID;

    for (int i = 0; i < 3; ++i) tree_.File("new/f" + std::to_string(i) + ".jpg", std::string(static_cast<std::size_t>(i + 1), 'x'));
    HeldPuts held;
    FakeMediaApi::Behaviour behaviour;
    behaviour.onPut = held.Hook();
    api_.Set(behaviour);
    // handlePath would block this thread until the PUTs are released, so the run gets a thread of
    // its own.
    auto running = std::async(std::launch::async, [&] { return handler_->handlePath(tree_.Path("new"), kDrone); });
    // From here the run stands still with all three files in the storage, so the checks below do
    // not race with its end.
    ASSERT_TRUE(held.WaitHeld(3));
    const std::string current = handler_->GetRun()->ID;
    EXPECT_FALSE(handler_->Reset(old));
    EXPECT_FALSE(handler_->Reset(current));  // still under way
    EXPECT_TRUE(handler_->IsHandling());
    EXPECT_EQ(handler_->TotalMedia(), 3);
    EXPECT_EQ(handler_->GetRun()->ID, current);
    EXPECT_EQ(handler_->GetRun()->State, RunState::Uploading);

    // Has to come before the get below, since handlePath waits for its PUTs.
    held.Release();
    ASSERT_TRUE(running.get());
    EXPECT_EQ(handler_->CurrentMedia(), 3);
    EXPECT_TRUE(handler_->Reset(current));
}

TEST_F(RunTest, CancelCutsTransfersShortAndRetrySendsTheRestUnderTheirFlights) {
    // Six files of distinct sizes, in two flights.
    for (int i = 0; i < 6; ++i) {
        // Sizes run from 1 to 6 and identify the files later: 1 to 3 belong to folder A, 4 to 6 to
        // folder B.
        tree_.File((i < 3 ? "A/f" : "B/f") + std::to_string(i) + ".jpg", std::string(static_cast<std::size_t>(i + 1), 'x'));
    }
    HeldPuts held;
    FakeMediaApi::Behaviour behaviour;
    behaviour.onPut = held.Hook();
    api_.Set(behaviour);
    auto running = std::async(std::launch::async, [&] { return handler_->handlePath(tree_.root(), kDrone); });
    ASSERT_TRUE(held.WaitHeld(file::kWorkers));
    const std::string id = handler_->GetRun()->ID;
    // An id that is not the current run's leaves the run going.
    EXPECT_FALSE(handler_->CancelRun("r-other"));

    const auto cancelled = std::chrono::steady_clock::now();
    ASSERT_TRUE(handler_->CancelRun(id));
    // libcurl asks its progress callback at least once a second: a stalled transfer ends with it.
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    // Far below the 60 s for which the hook would hold the PUTs, so only the cancel can have ended
    // the transfers.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 3s);
    // A cancelled hand-off still counts as a successful call. That it was cancelled shows only in
    // the state of its outcome.
    ASSERT_TRUE(running.get());
    held.Release();

    const auto outcome = handler_->GetRunOutcome(id);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->State, RunState::Cancelled);
    EXPECT_EQ(outcome->Uploaded, 0);
    EXPECT_TRUE(outcome->Failed.empty());
    // Takes in both the files cut off in the middle of a PUT and those that no worker had picked
    // up.
    EXPECT_EQ(outcome->NotUploaded, 6);
    // Nothing more than the files in the slots and those whose entries were made behind them.
    EXPECT_LE(handler_->GetRun()->Current, file::kWorkerThreads);
    EXPECT_FALSE(handler_->CancelRun(id));  // ended
    // Taken before the retry because the API keeps adding to its list of creates, and both runs
    // would be mixed afterwards.
    const auto first = FlightsBySize(api_);

    // The default behaviour also drops the hook, so the PUTs of the retry are not held.
    api_.Set({});
    const std::string retry = handler_->RetryRun(id);
    ASSERT_FALSE(retry.empty());
    EXPECT_NE(retry, id);
    // RetryRun hands back the new id while the work goes on in the shell, so the outcome is
    // complete only once the shell is idle.
    shell_.WaitIdle();
    const auto retried = handler_->GetRunOutcome(retry);
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->State, RunState::Finished);
    EXPECT_EQ(retried->Total, 6);
    EXPECT_EQ(retried->Uploaded, 6);
    EXPECT_EQ(api_.Completed().size(), 6u);
    // Every file went under the flight of its folder in the first run: one flight per file, two in all.
    const auto after = FlightsBySize(api_);
    std::set<std::string> flights;
    for (std::int64_t size = 1; size <= 6; ++size) {
        ASSERT_EQ(after.at(size).size(), 1u) << size;
        // Files that were not reached before the cancel have no create from the first run, so
        // there is nothing to compare them with.
        if (first.contains(size)) {
            EXPECT_EQ(first.at(size), after.at(size)) << size;
        }
        flights.insert(*after.at(size).begin());
    }
    EXPECT_EQ(flights.size(), 2u);
    for (const auto& [id2, body] : api_.CreateBodies()) EXPECT_EQ(body["droneId"]["id"], kDrone);
}

TEST_F(RunTest, APutAwaitingItsReplyLetsTheNextFileSendAndACancelLeavesTheHeldOnesForARetry) {
    // Four files more than there are threads, so some are still untouched when the cancel comes.
    constexpr int kFiles = file::kWorkerThreads + 4;
    for (int i = 0; i < kFiles; ++i) tree_.File("f" + std::to_string(i) + ".jpg", std::string(static_cast<std::size_t>(i + 1), 'x'));
    // The storage has each body in full and holds its reply.
    HeldPuts held;
    FakeMediaApi::Behaviour behaviour;
    behaviour.onPut = held.Hook();
    api_.Set(behaviour);
    auto running = std::async(std::launch::async, [&] { return handler_->handlePath(tree_.root(), kDrone); });
    // A sent body frees its slot: more files reach the storage than there are slots.
    ASSERT_TRUE(held.WaitHeld(file::kWorkers + 2));
    ASSERT_TRUE(handler_->CancelRun(handler_->GetRun()->ID));
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(running.get());
    held.Release();

    const auto outcome = handler_->GetRunOutcome(handler_->GetRun()->ID);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->State, RunState::Cancelled);
    EXPECT_TRUE(outcome->Failed.empty());
    EXPECT_EQ(outcome->NotUploaded, kFiles);
    // The storage had received these bodies, but without a reply the upload was not completed, so
    // the files count as not uploaded.
    EXPECT_TRUE(api_.Completed().empty());
    // One file per worker at most, none taken after the cancel.
    const auto created = static_cast<std::int64_t>(api_.CreateBodies().size());
    // Current goes up when a worker takes a file, and a create follows later or not at all, so
    // creates can lag behind but not exceed it.
    EXPECT_LE(created, handler_->GetRun()->Current);
    EXPECT_LE(handler_->GetRun()->Current, file::kWorkerThreads);

    // The files cut short while awaiting their reply are sent by the retry like the rest.
    api_.Set({});
    const std::string retry = handler_->RetryRun(outcome->ID);
    ASSERT_FALSE(retry.empty());
    shell_.WaitIdle();
    EXPECT_EQ(handler_->GetRunOutcome(retry)->Uploaded, kFiles);
    EXPECT_EQ(api_.Completed().size(), static_cast<std::size_t>(kFiles));
}

// Begin takes a slot or waits for one, BodySent hands it back early, and End hands it back only if
// that has not happened yet. Free slots here go 2, 1, 0 as the first two begin, 1 after the first
// BodySent, and 0 again once the third has begun.
TEST(UploadSlotsTest, NoMoreBodiesMoveThanSlotsAndASentBodyFreesItsSlotOnce) {
    file::UploadSlots slots(2);
    file::WorkerTurn first(slots);
    file::WorkerTurn second(slots);
    file::WorkerTurn third(slots);
    file::WorkerTurn fourth(slots);
    // Never asked to stop, so a Begin with its token can return only by getting a slot.
    std::stop_source never;
    ASSERT_TRUE(first.Begin(never.get_token()));
    ASSERT_TRUE(second.Begin(never.get_token()));
    // Both slots busy: a third PUT waits until it is stopped.
    std::stop_source giveUp;
    // The third turn has to wait for its slot and would block the test itself, hence the other
    // thread.
    auto waiting = std::async(std::launch::async, [&] { return third.Begin(giveUp.get_token()); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    // The first body is out: its slot serves the third while the first awaits its reply.
    first.BodySent();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(waiting.get());
    // The first try's end gives nothing back a second time: the fourth still waits.
    first.End();
    auto fourthWaits = std::async(std::launch::async, [&] { return fourth.Begin(giveUp.get_token()); });
    EXPECT_EQ(fourthWaits.wait_for(100ms), std::future_status::timeout);
    // The third turn shares this token but already has its slot, so only the fourth is affected.
    giveUp.request_stop();
    // A Begin that was stopped took no slot, and so the fourth turn needs no End.
    EXPECT_FALSE(fourthWaits.get());
    // Ends without BodySent, so this call is the one that returns the slot. The third turn returns
    // its own through BodySent.
    second.End();
    third.BodySent();
    third.End();
    // Both slots are free again, each exactly once.
    file::WorkerTurn fifth(slots);
    file::WorkerTurn sixth(slots);
    EXPECT_TRUE(fifth.Begin(never.get_token()));
    EXPECT_TRUE(sixth.Begin(never.get_token()));
    fifth.End();
    sixth.End();
}

// Each release wakes one waiter only: a wake lost to a stopped or late waiter would leave a worker
// asleep beside a free slot, and this would hang instead of finishing.
TEST(UploadSlotsTest, ManyWorkersTakingAndSendingInTurnAllFinishAndNeverExceedTheSlots) {
    constexpr int kSlots = 2;
    constexpr int kThreads = 9;
    constexpr int kRounds = 300;
    file::UploadSlots slots(kSlots);
    std::atomic<int> taking{0}, putting{0}, mostTaking{0}, mostPutting{0};
    const auto raise = [](std::atomic<int>& count, std::atomic<int>& most) {
        const int now = count.fetch_add(1) + 1;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    };
    std::stop_source never;
    // Some workers are stopped midway, as a cancelled slot's are, while the others go on.
    std::stop_source stopSome;
    std::vector<std::future<int>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::async(std::launch::async, [&, t] {
            const std::stop_token stop = t % 3 == 0 ? stopSome.get_token() : never.get_token();
            int sent = 0;
            for (int round = 0; round < kRounds; ++round) {
                if (t == 0 && round == kRounds / 2) stopSome.request_stop();
                file::WorkerTurn turn(slots);
                if (!turn.AwaitTake(stop)) continue;
                raise(taking, mostTaking);
                taking.fetch_sub(1);
                if (!turn.Begin(stop)) continue;  // hands the take turn on
                raise(putting, mostPutting);
                putting.fetch_sub(1);
                if (round % 2 == 0) turn.BodySent();
                turn.End();
                ++sent;
            }
            return sent;
        }));
    }
    int sent = 0;
    for (auto& worker : workers) {
        ASSERT_EQ(worker.wait_for(60s), std::future_status::ready);
        sent += worker.get();
    }
    EXPECT_GE(sent, (kThreads - kThreads / 3) * kRounds);
    EXPECT_LE(mostTaking.load(), kSlots);
    EXPECT_LE(mostPutting.load(), kSlots);
}

TEST_F(RunTest, FilesUpToTheSlotsAllSendAtOnceNoneWaitingBehindABusySlot) {
    for (int files = 2; files <= file::kWorkers; ++files) {
        TempTree tree;
        for (int i = 0; i < files; ++i) tree.File("f" + std::to_string(i) + ".jpg", "abc");
        // A new gate per round, since a released one stays open. Setting the behaviour below
        // replaces the hook of the round before.
        HeldPuts held;
        FakeMediaApi::Behaviour behaviour;
        behaviour.onPut = held.Hook();
        api_.Set(behaviour);
        auto running = std::async(std::launch::async, [&] { return handler_->handlePath(tree.root(), kDrone); });
        // Does not leave the test on failure, so the PUTs are still released and the run
        // collected.
        EXPECT_TRUE(held.WaitHeld(files)) << files << " files";
        held.Release();
        ASSERT_TRUE(running.get());
        EXPECT_EQ(handler_->GetRunOutcome(handler_->GetRun()->ID)->Uploaded, files);
    }
}

TEST_F(RunTest, RetryOfAFinishedRunSendsExactlyItsFailedFilesUnderTheirFlights) {
    tree_.File("A/ok.jpg", "12345");
    tree_.File("A/refused.jpg", "123");
    // Both refused files have 3 bytes, so size cannot tell them apart. Their extensions, jpg and
    // png, do it instead.
    tree_.File("B/refused.png", "abc");
    tree_.File("B/ok.png", "1234567");
    FakeMediaApi::Behaviour behaviour;
    behaviour.refusePutOfSize = 3;
    api_.Set(behaviour);
    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    const std::string id = handler_->GetRun()->ID;
    ASSERT_EQ(handler_->GetRunOutcome(id)->Failed.size(), 2u);
    std::map<std::string, std::string> firstFlights;  // extension -> flight of the refused files
    for (const auto& [media, body] : api_.CreateBodies()) {
        if (body["size"] == 3) firstFlights[body["extension"]] = body["flightIdentifier"];
    }
    ASSERT_EQ(firstFlights.size(), 2u);

    api_.Set({});
    // Creates of the first run stay in the list, so the retry is measured by the growth from here:
    // 2 for the failed files, none for the uploaded ones.
    const auto createsBefore = api_.CreateBodies().size();
    const std::string retry = handler_->RetryRun(id);
    ASSERT_FALSE(retry.empty());
    shell_.WaitIdle();
    const auto outcome = handler_->GetRunOutcome(retry);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->Total, 2);
    EXPECT_EQ(outcome->Uploaded, 2);
    EXPECT_TRUE(outcome->Failed.empty());
    const auto creates = api_.CreateBodies();
    EXPECT_EQ(creates.size(), createsBefore + 2);
    for (const auto& [media, body] : creates) {
        if (body["size"] == 3 && !media.ends_with("-refused")) {
            EXPECT_EQ(body["flightIdentifier"], firstFlights.at(body["extension"])) << body.dump();
        }
    }
    // Nothing is left to send, and an unknown run has nothing either.
    EXPECT_EQ(handler_->RetryRun(retry), "");
    EXPECT_EQ(handler_->RetryRun("r-unknown"), "");
}

TEST_F(RunTest, ARetryOrHandOffDuringARunIsRefusedAndCounted) {
    tree_.File("A/a.jpg", "abc");
    tree_.File("B/b.jpg", "abcd");
    FakeMediaApi::Behaviour refuse;
    // Makes b.jpg fail, so that the run has a file to retry and the later refusal cannot be for
    // lack of one.
    refuse.refusePutOfSize = 4;
    api_.Set(refuse);
    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    const std::string failedRun = handler_->GetRun()->ID;

    HeldPuts held;
    FakeMediaApi::Behaviour behaviour;
    behaviour.onPut = held.Hook();
    api_.Set(behaviour);
    auto running = std::async(std::launch::async, [&] { return handler_->handlePath(tree_.Path("A"), kDrone); });
    ASSERT_TRUE(held.WaitHeld(1));
    // Same empty answer as for a run with nothing left, but this time it is also counted as a
    // refusal on the current run.
    EXPECT_EQ(handler_->RetryRun(failedRun), "");
    const auto refused = handler_->handlePath(tree_.Path("B"), kDrone);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, file::kUploadInProgress);
    const auto run = handler_->GetRun();
    // One for the retry and one for the hand-off. Both are noted on the run in progress, which
    // otherwise goes on undisturbed.
    EXPECT_EQ(run->Refusals, 2);
    EXPECT_EQ(run->LastRefusal, file::reason::kUploadInProgress);
    held.Release();
    ASSERT_TRUE(running.get());
}

}  // namespace
