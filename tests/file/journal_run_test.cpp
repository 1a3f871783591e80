/*
 * Runs uploads against a fake media API with a real journal on disk, to check what the journal
 * keeps at each step and what later hand-offs, resumes and retries make of it. The fixture opens
 * the journal, gives it to the handler with the pilot's identity, and wraps the upload function to
 * observe steps and reused media ids. Tests either let a run happen or write the records a killed
 * process would have left, then act through the handler and compare its answers with the journal
 * and the API's requests. Records must be flushed before another reader can count on them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "file/file_handler.hpp"
#include "file/upload_client.hpp"
#include "journal/journal.hpp"
#include "journal/sent_marks.hpp"
#include "journal/sqlite.hpp"
#include "kavlo/fake_media_api.hpp"
#include "platform/file_status.hpp"
#include "shell/headless_shell.hpp"
#include "support/temp_tree.hpp"
#include "shared_fixtures.hpp"

namespace {

using file::FileHandler;
using file::RunState;
using journal::FileState;
using testing_support::FakeMediaApi;
using testing_support::TempTree;
using testing_support::UploadTo;
using namespace std::chrono_literals;
using testing_support::kDrone;

constexpr const char* kEmail = "pilot@example.com";
constexpr const char* kOrganization = "4a0c2b1e-0d9f-4e5b-8a7c-3f2e1d0c9b8a";

// Indexes records by their relative path, so tests do not depend on the order in which the journal
// returns them.
std::map<std::string, journal::FileRecord> ByPath(const std::vector<journal::FileRecord>& records) {
    std::map<std::string, journal::FileRecord> byPath;
    for (const auto& record : records) byPath.emplace(record.relativePath.text(), record);
    return byPath;
}

std::int64_t MtimeNs(const std::string& path) {
    const auto status = platform::StatusOf(path);
    // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot be used in a
    // function that returns one. The 0 lets the caller go on after the recorded failure.
    EXPECT_TRUE(status) << path;
    return status ? status->modifiedNs : 0;
}

class JournalRunTest : public ::testing::Test {
protected:
    void SetUp() override { OpenJournal(); }

    // Also called again by tests that need a journal with other options or a spoiled file. These
    // let go of the old journal and handler first.
    void OpenJournal(journal::Options options = {}) {
        journal_ = journal::Journal::Open(journalPath_, std::move(options));
        handler_ = std::make_shared<FileHandler>(Upload());
        // The identity is read through the fixture when the handler asks, so a test changes the
        // signed-in pilot by assigning identity_, with no new handler.
        handler_->SetJournal(journal_, [this] { return identity_; });
    }

    // The client against the fake API, with a look at each step as the worker's hook sees it.
    file::MediaUploadFunction Upload() {
        auto client = UploadTo(api_);
        return [this, client](std::stop_token stop, const kavlo::UploadItem& item) {
            // The item arrives as const, so the hook is replaced in a copy.
            kavlo::UploadItem observed = item;
            // An item without a hook stays without one, and then onStep_ is not called either.
            if (item.onStep) {
                observed.onStep = [this, &item](kavlo::Step step, const std::string& media) {
                    // The handler's own hook goes first, so that onStep_ sees what the journal
                    // holds after the step was recorded.
                    item.onStep(step, media);
                    if (onStep_) onStep_(item, step, media);
                };
            }
            // Uploads run on several workers, hence the lock. The key is the bare file name, so
            // files in one test need different names even across folders; a later upload of the
            // same name replaces the entry.
            sentIDs_.WithLocked([&](std::map<std::string, std::string>& ids) {
                ids[std::filesystem::path(item.path).filename().string()] = item.sentMediaID;
            });
            return client(std::move(stop), observed);
        };
    }

    std::vector<journal::FileRecord> Files(const std::string& run) {
        auto files = journal_->FilesOf(journal::RunId::Parse(run).value());
        EXPECT_TRUE(files.has_value());
        return files.value_or(std::vector<journal::FileRecord>{});
    }

    // What a program started after a kill at this moment would know of `name`: the journal's record,
    // moved on to sent by a mark this process wrote and the journal has not taken in yet.
    std::pair<FileState, std::string> Kept(const std::string& run, const std::string& name) {
        // The at() calls throw for an unknown name, so the run's file list must already be in the
        // journal.
        const auto files = ByPath(Files(run));
        FileState state = files.at(name).state;
        std::string media = files.at(name).mediaId ? files.at(name).mediaId->text() : "";
        // Marks files lie in the journal's folder and are recognised by "-sent-" in their name;
        // the journal itself and its side files are passed over.
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(journalPath_).parent_path())) {
            if (entry.path().filename().string().find("-sent-") == std::string::npos) continue;
            for (const auto& mark : journal::SentMarks::Decode(testing_support::ReadShared(entry.path()))) {
                // A mark moves a record forward only, from queued or created to sent. A file
                // already uploaded, failed or skipped keeps its state, even if an old mark of it
                // is still there.
                if (mark.run.text() == run && mark.relativePath.text() == name &&
                    (state == FileState::Queued || state == FileState::Created)) {
                    state = FileState::Sent;
                    media = mark.mediaId->text();
                }
            }
        }
        return {state, media};
    }

    // A run as an earlier process left it when it was killed.
    void Interrupted(const std::string& run, const std::vector<journal::FileRecord>& files,
                     const std::string& organization = kOrganization) {
        // The run is begun and given files but never ended, which is what makes it count as
        // interrupted.
        journal_->BeginRun(journal::RunStart{journal::RunId::Parse(run).value(), journal::Label::Parse(kEmail).value(),
                                             journal::Label::Parse(organization).value(), journal::Label::Parse(kDrone).value(),
                                             journal::FolderPath::Parse(tree_.root()).value(), journal::Clock::now()});
        for (const auto& file : files) journal_->RecordFile(file);
        // Records are written in the background; without the flush a test could ask for the offer
        // before they are on disk.
        journal_->Flush();
    }

    journal::FileRecord Record(const std::string& run, const std::string& path, FileState state, const std::string& trace,
                               std::optional<std::string> media = std::nullopt, std::int64_t sizeDelta = 0) {
        // The file must exist by now, as its real size and modification time go into the record. A
        // later run takes a file for unchanged by these, and sizeDelta spoils the match on
        // purpose.
        const std::string full = tree_.Path(path);
        std::optional<journal::MediaId> mediaId;
        if (media) mediaId = journal::MediaId::Parse(*media).value();
        return journal::FileRecord{journal::RunId::Parse(run).value(),
                                   journal::RelativePath::Parse(path).value(),
                                   static_cast<std::int64_t>(std::filesystem::file_size(full)) + sizeDelta,
                                   MtimeNs(full),
                                   journal::FlightTraceId::Parse(trace).value(),
                                   mediaId,
                                   state,
                                   journal::Cause::None,
                                   1};
    }

    // Hands the tree over once while the storage refuses files of `size` bytes; the run's id.
    std::string RunRefusingSize(std::int64_t size) {
        // Sizes pick the file to refuse, so a test gives the one meant to fail a length of its
        // own.
        FakeMediaApi::Behaviour refused;
        refused.refusePutOfSize = size;
        api_.Set(refused);
        // A refused file does not make the hand-off itself fail: it returns success and the
        // failure is kept in the run.
        EXPECT_TRUE(handler_->handlePath(tree_.root(), kDrone));
        // Clears the refusal, so that a later resume or retry can succeed.
        api_.Set({});
        return handler_->GetRun()->ID;
    }

    FakeMediaApi api_;
    TempTree tree_;
    // The journal lives in a tree apart from the uploaded one, so its files are not part of the
    // scan.
    TempTree state_;
    // Initialised from state_, so it must stay declared after it.
    std::string journalPath_ = state_.Path("zovarez/journal.sqlite3");
    std::optional<file::JournalIdentity> identity_ = file::JournalIdentity{kEmail, kOrganization};
    std::shared_ptr<journal::Journal> journal_;
    std::shared_ptr<FileHandler> handler_;
    // Set before the hand-off starts, then called from upload workers, possibly at the same time;
    // what it changes needs its own lock.
    std::function<void(const kavlo::UploadItem&, kavlo::Step, const std::string&)> onStep_;
    base::Locked<std::map<std::string, std::string>> sentIDs_;  // by file name: the item's sentMediaID
};

TEST_F(JournalRunTest, EachFileMovesThroughTheJournalAsItsStepsSucceedAndEndsWithItsOutcome) {
    tree_.File("good.jpg", "abc");
    tree_.File("empty.jpg", "");
    tree_.File("refused.jpg", "12345");
    {
        FakeMediaApi::Behaviour refused;
        // Only refused.jpg has 5 bytes; good.jpg has 3.
        refused.refusePutOfSize = 5;
        api_.Set(refused);
    }
    std::mutex mutex;
    std::vector<std::string> seen;  // file, step, state on disk at that moment
    bool runOnDisk = false;
    onStep_ = [&](const kavlo::UploadItem& item, kavlo::Step step, const std::string& media) {
        const std::string name = std::filesystem::path(item.path).filename().string();
        // Following one file gives a fixed order of steps; those of the others could fall in
        // between.
        if (name != "good.jpg") return;
        if (step == kavlo::Step::Create) {
            // The run and its whole file list are on disk before its first file is taken: a kill now
            // leaves an offer that counts every file.
            const auto history = journal_->History(10);
            {
                std::lock_guard lock(mutex);
                // All three files count, the empty and the refused one included, since the list is
                // written before any upload begins.
                runOnDisk = history && history->size() == 1 && history->front().id.text() == handler_->GetRun()->ID &&
                            history->front().files == 3;
            }
            // Created is queued; sent must already be kept when the hook returns.
            journal_->Flush();
        }
        // For "create" the journal's record answers; for "PUT" the state may come from the mark,
        // when the journal has not caught up.
        const auto [state, kept] = Kept(handler_->GetRun()->ID, name);
        std::lock_guard lock(mutex);
        seen.push_back(std::string(kavlo::StepName(step)) + " " + std::string(journal::ToText(state)) + " " +
                       (kept == media ? "same-id" : "other-id"));
    };

    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    const auto run = handler_->GetRun().value();
    EXPECT_TRUE(run.Resumable);
    EXPECT_TRUE(runOnDisk);
    // The last entry still says sent, because uploaded is recorded after the hook of the complete
    // step.
    EXPECT_EQ(seen, (std::vector<std::string>{"create created same-id", "PUT sent same-id", "complete sent same-id"}));

    const auto files = ByPath(Files(run.ID));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files.at("good.jpg").state, FileState::Uploaded);
    EXPECT_TRUE(files.at("good.jpg").mediaId.has_value());
    EXPECT_EQ(files.at("empty.jpg").state, FileState::Skipped);
    EXPECT_EQ(files.at("refused.jpg").state, FileState::Failed);
    EXPECT_EQ(files.at("refused.jpg").cause, journal::Cause::Rejected);
    EXPECT_GE(files.at("refused.jpg").attempts, 1);
    for (const auto& [path, record] : files) {
        // Skipped and failed files keep their size and time as well, so the check covers all
        // three.
        EXPECT_EQ(record.size, static_cast<std::int64_t>(std::filesystem::file_size(tree_.Path(path)))) << path;
        EXPECT_EQ(record.mtimeNs, MtimeNs(tree_.Path(path))) << path;
    }
    auto history = journal_->History(10).value();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].id.text(), run.ID);
    // One failed file is enough for the whole run to be filed as failed, although good.jpg
    // arrived.
    EXPECT_EQ(history[0].state, journal::RunState::Failed);
    EXPECT_EQ(history[0].userEmail, kEmail);
    EXPECT_EQ(history[0].organization, kOrganization);
    EXPECT_EQ(history[0].drone, kDrone);
    EXPECT_EQ(history[0].topFolder, file::CleanPath(tree_.root()));  // forward slashes on Windows too
    EXPECT_TRUE(history[0].endedAt.has_value());
}

TEST_F(JournalRunTest, AFolderHandedOverAgainSkipsWhatArrivedUnlessUploadAgainIsAsked) {
    tree_.File("a.jpg", "aaa");
    tree_.File("sub/b.jpg", "bbbb");
    tree_.File("sub/c.jpg", "ccccc");
    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    ASSERT_EQ(api_.Completed().size(), 3u);

    // Nothing new: a finished run that sent nothing.
    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    auto again = handler_->GetRun().value();
    EXPECT_EQ(again.State, RunState::Finished);
    EXPECT_EQ(again.Total, 3);
    // Files skipped as already uploaded still count as handled, so progress reaches 3 of 3 without
    // a request.
    EXPECT_EQ(again.Current, 3);
    EXPECT_EQ(again.Skipped, 3);
    EXPECT_EQ(again.AlreadyUploaded, 3);
    auto outcome = handler_->GetRunOutcome(again.ID).value();
    EXPECT_EQ(outcome.Uploaded, 0);
    EXPECT_EQ(outcome.AlreadyUploaded, 3);
    // The list of skipped files leaves out those already uploaded; they appear as a number only.
    EXPECT_TRUE(outcome.Skipped.empty());
    EXPECT_EQ(api_.RequestsTo("POST", "/v1alpha1/media").size(), 3u + 3u);  // creates and completes of the first run only
    EXPECT_EQ(ByPath(Files(again.ID)).at("sub/b.jpg").cause, journal::Cause::AlreadyUploaded);

    // A changed file is sent; the others are not.
    {
        // Appending changes size and time, so the journal's record no longer fits the file.
        std::ofstream(tree_.Path("sub/c.jpg"), std::ios::app) << "more";
    }
    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    auto changed = handler_->GetRun().value();
    EXPECT_EQ(changed.AlreadyUploaded, 2);
    EXPECT_EQ(handler_->GetRunOutcome(changed.ID)->Uploaded, 1);
    // The 3 of the first run and the changed file. The later counts build on it: 4 + 3 = 7 after
    // the repeat, 7 + 3 = 10 for the other drone.
    EXPECT_EQ(api_.Completed().size(), 4u);

    // Asked to: everything again.
    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone, file::Repeat::UploadAgain));
    auto repeated = handler_->GetRun().value();
    EXPECT_EQ(repeated.AlreadyUploaded, 0);
    EXPECT_EQ(handler_->GetRunOutcome(repeated.ID)->Uploaded, 3);
    EXPECT_EQ(api_.Completed().size(), 7u);

    // Another drone's files are not the same files.
    ASSERT_TRUE(handler_->handlePath(tree_.root(), "0d7c1a2b-3e4f-4a5b-9c6d-7e8f9a0b1c2d"));
    EXPECT_EQ(handler_->GetRun()->AlreadyUploaded, 0);
    EXPECT_EQ(api_.Completed().size(), 10u);
}

TEST_F(JournalRunTest, AResumedRunCompletesStoredBytesSkipsWhatArrivedSendsTheRestAndKeepsItsFlights) {
    // The lengths run from 1 to 6 bytes, so a create request can be traced to its file by size
    // alone.
    tree_.File("arrived.jpg", "a");
    tree_.File("stored.jpg", "bb");
    tree_.File("changed.jpg", "ccc");
    tree_.File("queued.jpg", "dddd");
    tree_.File("sub/later.jpg", "eeeee");
    tree_.File("sub/new.jpg", "ffffff");  // not in the journal: appeared after the kill
    const std::string top = "0b9e3a57-3c1e-4d6f-8e0a-7d1f2c3b4a59";
    const std::string sub = "1c8f2b46-2d0e-4c5a-9f1b-6e0d1b2a3c48";
    // Two flights, one per folder, so that a file sent into the wrong one shows up.
    Interrupted("r-killed-1", {Record("r-killed-1", "arrived.jpg", FileState::Uploaded, top, "m-old-1"),
                               Record("r-killed-1", "stored.jpg", FileState::Sent, top, "m-old-2"),
                               Record("r-killed-1", "changed.jpg", FileState::Sent, top, "m-old-3", /*sizeDelta=*/1),
                               Record("r-killed-1", "queued.jpg", FileState::Queued, top),
                               Record("r-killed-1", "sub/later.jpg", FileState::Created, sub, "m-old-5")});

    const auto offer = handler_->GetResumeOffer().value();
    EXPECT_EQ(offer.ID, "r-killed-1");
    // The offer knows the five recorded files; sub/new.jpg is found when the resume scans the
    // folder.
    EXPECT_EQ(offer.Files, 5);
    EXPECT_EQ(offer.Uploaded, 1);
    EXPECT_FALSE(offer.Missing);

    // Resuming returns the id of the run it continued, here the old one, and an empty string when
    // it refuses.
    ASSERT_EQ(handler_->ResumeRun("r-killed-1"), "r-killed-1");
    const auto run = handler_->GetRun().value();
    EXPECT_EQ(run.ID, "r-killed-1");
    EXPECT_EQ(run.State, RunState::Finished);
    EXPECT_EQ(run.Total, 6);
    EXPECT_EQ(run.Current, 6);
    // Counts the whole run, arrived.jpg from the killed process included, not just this process's
    // five.
    EXPECT_EQ(handler_->GetRunOutcome("r-killed-1")->Uploaded, 6);

    // The stored bytes were only completed; the arrived file was not touched.
    EXPECT_EQ(sentIDs_.WithLocked([](auto& ids) { return ids; }),
              (std::map<std::string, std::string>{{"stored.jpg", "m-old-2"}, {"changed.jpg", ""}, {"queued.jpg", ""},
                                                  {"later.jpg", ""}, {"new.jpg", ""}}));
    const auto completedIDs = api_.Completed();
    const std::set<std::string> completed(completedIDs.begin(), completedIDs.end());
    EXPECT_TRUE(completed.contains("m-old-2"));
    EXPECT_FALSE(completed.contains("m-old-1"));
    // Every created file went to its folder's first flight.
    std::map<std::int64_t, std::string> flightBySize;
    // stored.jpg (2 bytes) and arrived.jpg (1 byte) had their entries before, so no create body
    // has these sizes.
    for (const auto& [id, body] : api_.CreateBodies()) flightBySize[body["size"].get<std::int64_t>()] = body["flightIdentifier"];
    // changed.jpg (3) is created anew, because its record says 4 bytes. sub/new.jpg (6) has no
    // record and joins the flight its folder already had.
    EXPECT_EQ(flightBySize, (std::map<std::int64_t, std::string>{{3, top}, {4, top}, {5, sub}, {6, sub}}));

    for (const auto& [path, record] : ByPath(Files("r-killed-1"))) EXPECT_EQ(record.state, FileState::Uploaded) << path;
    EXPECT_EQ(journal_->History(1).value().front().state, journal::RunState::Completed);
    // Once completed, the run is no longer offered.
    EXPECT_FALSE(handler_->GetResumeOffer().has_value());
}

// Handed over again instead of resumed, whether or not the pilot discarded the offer first.
class HandedOverAgainTest : public JournalRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HandedOverAgainTest, ANewHandOffCompletesWhatAnInterruptedRunStoredAndTakesItOver) {
    // Discarding changes how the old run is filed, not what is reused: the expectations are the
    // same for both values, up to the old run's state at the end.
    const bool discardFirst = GetParam();
    tree_.File("arrived.jpg", "a");
    tree_.File("stored.jpg", "bb");
    tree_.File("created.jpg", "ccc");
    tree_.File("queued.jpg", "dddd");
    tree_.File("marked.jpg", "eeeee");
    const std::string trace = "0b9e3a57-3c1e-4d6f-8e0a-7d1f2c3b4a59";
    Interrupted("r-killed", {Record("r-killed", "arrived.jpg", FileState::Uploaded, trace, "m-old-1"),
                             Record("r-killed", "stored.jpg", FileState::Sent, trace, "m-old-2"),
                             Record("r-killed", "created.jpg", FileState::Created, trace, "m-old-3"),
                             Record("r-killed", "queued.jpg", FileState::Queued, trace),
                             Record("r-killed", "marked.jpg", FileState::Created, trace, "m-old-5")});
    // Another process (the command-line tool) stored marked.jpg's bytes and was killed while this
    // journal was open: only its marks file knows.
    {
        // Writes a marks file of its own next to the open journal, whose record of marked.jpg
        // still says created.
        auto marks = journal::SentMarks::Create(journalPath_).value();
        ASSERT_TRUE(marks->Append(Record("r-killed", "marked.jpg", FileState::Sent, trace, "m-old-5")).has_value());
    }
    if (discardFirst) {
        ASSERT_TRUE(handler_->DiscardRun("r-killed"));
    }

    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    const auto run = handler_->GetRun().value();
    EXPECT_EQ(run.State, RunState::Finished);
    EXPECT_EQ(run.AlreadyUploaded, 1);
    // The four files that had not fully arrived: two needed only completing, two were sent whole.
    // arrived.jpg is the one already uploaded.
    EXPECT_EQ(handler_->GetRunOutcome(run.ID)->Uploaded, 4);
    // Stored bytes were completed under their entries; an entry without bytes was created anew.
    EXPECT_EQ(sentIDs_.WithLocked([](auto& ids) { return ids; }),
              (std::map<std::string, std::string>{
                  {"stored.jpg", "m-old-2"}, {"marked.jpg", "m-old-5"}, {"created.jpg", ""}, {"queued.jpg", ""}}));
    EXPECT_EQ(api_.CreateBodies().size(), 2u);  // created.jpg and queued.jpg
    // The folder stays one flight: the one its completed entries were created in.
    for (const auto& [id, body] : api_.CreateBodies()) EXPECT_EQ(body["flightIdentifier"], trace) << id;
    for (const auto& [path, record] : ByPath(Files(run.ID))) {
        // In the new run's own records the file that had arrived earlier is skipped, not uploaded.
        EXPECT_EQ(record.state, path == "arrived.jpg" ? FileState::Skipped : FileState::Uploaded) << path;
    }

    EXPECT_FALSE(handler_->GetResumeOffer().has_value());
    std::map<std::string, journal::RunState> states;
    for (const auto& entry : handler_->GetHistory()) {
        states.emplace(entry.Run.id.text(), entry.Run.state);
        // Neither run can be resumed or retried any more, so the history offers no action for
        // them.
        EXPECT_EQ(entry.Action, "") << entry.Run.id.text();
    }
    // A discarded run keeps that state even though the new run made use of its stored bytes.
    EXPECT_EQ(states.at("r-killed"), discardFirst ? journal::RunState::Discarded : journal::RunState::TakenOver);
    EXPECT_EQ(states.at(run.ID), journal::RunState::Completed);
}

// The generator names the cases, so a failure reads AfterDiscard or WithoutResuming instead of a
// number.
INSTANTIATE_TEST_SUITE_P(Choices, HandedOverAgainTest, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "AfterDiscard" : "WithoutResuming"; });

TEST_F(JournalRunTest, OffersAreTheUsersOwnAMissingFolderIsRefusedAndADiscardedRunStaysInTheHistory) {
    tree_.File("a.jpg", "a");
    const std::string trace = "0b9e3a57-3c1e-4d6f-8e0a-7d1f2c3b4a59";
    Interrupted("r-mine", {Record("r-mine", "a.jpg", FileState::Queued, trace)});

    // Same organization, other user: the email alone is enough to hide the offer and refuse resume
    // and discard. The run still shows in the history, without an action.
    identity_ = file::JournalIdentity{"someone@example.com", kOrganization};
    EXPECT_FALSE(handler_->GetResumeOffer().has_value());
    EXPECT_EQ(handler_->ResumeRun("r-mine"), "");
    EXPECT_FALSE(handler_->DiscardRun("r-mine"));
    EXPECT_EQ(handler_->GetHistory().at(0).Action, "");
    // With no identity there is nobody to offer the run to.
    identity_.reset();
    EXPECT_FALSE(handler_->GetResumeOffer().has_value());
    identity_ = file::JournalIdentity{kEmail, kOrganization};
    EXPECT_EQ(handler_->GetHistory().at(0).Action, "resume");

    const std::string moved = tree_.root() + "-moved";
    // Moves the whole folder away, so its recorded path leads nowhere while the journal stays
    // intact.
    std::filesystem::rename(tree_.root(), moved);
    const auto offer = handler_->GetResumeOffer().value();
    EXPECT_TRUE(offer.Missing);
    EXPECT_EQ(offer.Folder, tree_.root());
    EXPECT_EQ(offer.FolderName, std::filesystem::path(tree_.root()).filename().string());
    // The refused resume returns an empty id, yet the handler shows a failed run under the old
    // one, so the pages have a reason to display.
    EXPECT_EQ(handler_->ResumeRun("r-mine"), "");
    const auto failed = handler_->GetRun().value();
    EXPECT_EQ(failed.ID, "r-mine");
    EXPECT_EQ(failed.State, RunState::Failed);
    EXPECT_EQ(failed.Reason, file::reason::kFolderMissing);
    EXPECT_TRUE(api_.Requests().empty());
    // Puts the folder back where tree_ expects it.
    std::filesystem::rename(moved, tree_.root());

    // The failed attempt did not use the run up: it can still be discarded, though only once.
    EXPECT_TRUE(handler_->DiscardRun("r-mine"));
    EXPECT_FALSE(handler_->DiscardRun("r-mine"));
    EXPECT_FALSE(handler_->GetResumeOffer().has_value());
    const auto history = handler_->GetHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].Run.state, journal::RunState::Discarded);
    EXPECT_EQ(history[0].Action, "");

    // Discarded runs stay listed until the history is forgotten.
    EXPECT_TRUE(handler_->ForgetHistory());
    EXPECT_TRUE(handler_->GetHistory().empty());
}

TEST_F(JournalRunTest, AFailedRunIsRetriedFromTheHistoryUnderItsIdSendingOnlyWhatDidNotArrive) {
    tree_.File("a.jpg", "aaa");
    tree_.File("b.jpg", "bbbbb");
    // b.jpg is the one with 5 bytes, so it is refused and a.jpg arrives.
    const std::string id = RunRefusingSize(5);
    ASSERT_EQ(handler_->GetHistory().at(0).Action, "retry");

    ASSERT_EQ(handler_->ResumeRun(id), id);
    // One from each attempt: the outcome covers the run as a whole.
    EXPECT_EQ(handler_->GetRunOutcome(id)->Uploaded, 2);
    EXPECT_TRUE(handler_->GetRunOutcome(id)->Failed.empty());
    // One completion per file over both attempts shows that a.jpg was not sent a second time.
    EXPECT_EQ(api_.Completed().size(), 2u);
    EXPECT_EQ(handler_->GetHistory().at(0).Run.state, journal::RunState::Completed);
    EXPECT_EQ(handler_->GetHistory().at(0).Action, "");
}

TEST_F(JournalRunTest, ARunRetriedFromTheHistoryDoesNotSendAgainWhatTheNoticesRetrySentMeanwhile) {
    tree_.File("a.jpg", "aaa");
    tree_.File("b.jpg", "bbbbb");
    tree_.File("c.jpg", "cccccc");
    const std::string id = RunRefusingSize(5);
    // The notice's Retry is a run of its own; the first one stays failed in the journal.
    const std::string retry = handler_->RetryRun(id);
    ASSERT_FALSE(retry.empty());
    ASSERT_NE(retry, id);
    // a.jpg and c.jpg arrived in the first run, b.jpg in the retry.
    ASSERT_EQ(api_.Completed().size(), 3u);
    // Changed since: sent as new.
    {
        // c.jpg grows from 6 to 10 bytes, so the record of its arrival no longer fits.
        std::ofstream(tree_.Path("c.jpg"), std::ios::app) << "more";
    }

    // Looks a run up by id, because there are now two and their places in the history are not what
    // matters here. Gives nothing for an unknown id.
    const auto entryOf = [this](const std::string& run) -> std::optional<file::HistoryEntry> {
        for (auto& entry : handler_->GetHistory()) {
            if (entry.Run.id.text() == run) return entry;
        }
        return std::nullopt;
    };
    // The retry's success did not change the first run's record, so its action is still there to
    // be chosen.
    ASSERT_EQ(entryOf(id).value().Action, "retry");

    ASSERT_EQ(handler_->ResumeRun(id), id);
    const auto run = handler_->GetRun().value();
    EXPECT_EQ(run.State, RunState::Finished);
    EXPECT_EQ(run.Total, 3);
    EXPECT_EQ(run.Current, 3);
    // This is b.jpg, which failed in this run but arrived through the retry.
    EXPECT_EQ(run.AlreadyUploaded, 1);
    // a.jpg from the first attempt and c.jpg in its new form.
    EXPECT_EQ(handler_->GetRunOutcome(id)->Uploaded, 2);
    EXPECT_EQ(api_.Completed().size(), 4u);  // besides the first three, only the changed file
    EXPECT_EQ(ByPath(Files(id)).at("b.jpg").cause, journal::Cause::AlreadyUploaded);
    const auto entry = entryOf(id).value();
    EXPECT_EQ(entry.Run.state, journal::RunState::Completed);
    EXPECT_EQ(entry.Action, "");
}

TEST_F(JournalRunTest, AFolderHandedOverMeanwhileTakesTheInterruptedRunOverWhichThenCannotBeResumed) {
    tree_.File("stored.jpg", "aa");
    tree_.File("queued.jpg", "bbb");
    tree_.File("left.jpg", "cccc");
    const std::string trace = "0b9e3a57-3c1e-4d6f-8e0a-7d1f2c3b4a59";
    Interrupted("r-killed-2", {Record("r-killed-2", "stored.jpg", FileState::Sent, trace, "m-old-1"),
                               Record("r-killed-2", "queued.jpg", FileState::Queued, trace),
                               Record("r-killed-2", "left.jpg", FileState::Queued, trace)});
    // The same folder handed over meanwhile, with one file not there yet: the stored bytes are
    // completed, not sent again.
    std::filesystem::rename(tree_.Path("left.jpg"), state_.Path("left.jpg"));
    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    auto completedIDs = api_.Completed();
    ASSERT_EQ(completedIDs.size(), 2u);
    // The old entry is completed once, which shows that the stored bytes were reused and not
    // uploaded under a new id.
    EXPECT_EQ(std::count(completedIDs.begin(), completedIDs.end(), "m-old-1"), 1);
    EXPECT_EQ(api_.CreateBodies().size(), 1u);  // queued.jpg
    std::filesystem::rename(state_.Path("left.jpg"), tree_.Path("left.jpg"));

    // Taken over: neither offered nor resumable; the next hand-off sends only what is left.
    EXPECT_FALSE(handler_->GetResumeOffer().has_value());
    // Resuming now would work on files that belong to the newer run.
    EXPECT_EQ(handler_->ResumeRun("r-killed-2"), "");
    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    const auto run = handler_->GetRun().value();
    EXPECT_EQ(run.State, RunState::Finished);
    EXPECT_EQ(run.Total, 3);
    // stored.jpg and queued.jpg, both through the run that took over; left.jpg makes up the total
    // of 3.
    EXPECT_EQ(run.AlreadyUploaded, 2);
    completedIDs = api_.Completed();
    EXPECT_EQ(completedIDs.size(), 3u);  // left.jpg besides
    EXPECT_EQ(std::count(completedIDs.begin(), completedIDs.end(), "m-old-1"), 1);
    // The history is newest first, so back() is the oldest run, the interrupted one.
    EXPECT_EQ(journal_->History(8).value().back().state, journal::RunState::TakenOver);
}

// Each way the journal can be unusable; the upload goes on regardless.
struct Unusable {
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char* name;
    // Gets the journal's path after the fixture's own files are removed, and leaves there what the
    // next open has to cope with.
    std::function<void(const std::string& path)> prepare;
    // The mode the journal must report: off when it cannot be used at all, read-only when it may
    // be read but not written.
    journal::Mode mode;
};

class UnusableJournalTest : public JournalRunTest, public ::testing::WithParamInterface<Unusable> {};

TEST_P(UnusableJournalTest, NeverStopsAnUpload) {
    // The handler was given the same journal, so both go before the files are deleted.
    journal_.reset();
    handler_.reset();
    // SQLite keeps recent changes in the -wal file and an index of them in -shm; left behind, they
    // would be paired with the prepared file. Removing one that is not there is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(journalPath_ + suffix);
    GetParam().prepare(journalPath_);
    OpenJournal();
    ASSERT_EQ(journal_->status().mode, GetParam().mode) << journal_->status().reason;
    tree_.File("a.jpg", "aaa");
    tree_.File("b.jpg", "bbbb");
    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    const auto run = handler_->GetRun().value();
    EXPECT_EQ(run.State, RunState::Finished);
    // Nothing was written for this run, so a kill could not be made good, and resuming it by id is
    // refused below.
    EXPECT_FALSE(run.Resumable);
    EXPECT_EQ(handler_->GetRunOutcome(run.ID)->Uploaded, 2);
    EXPECT_EQ(handler_->ResumeRun(run.ID), "");
    // A journal that is off or read-only cannot be emptied, and the answer says so.
    EXPECT_FALSE(handler_->ForgetHistory());
    EXPECT_FALSE(handler_->GetResumeOffer().has_value());
}

// The third case puts a folder where the journal's file belongs, so that no database can be opened
// there.
INSTANTIATE_TEST_SUITE_P(
    Journals, UnusableJournalTest,
    ::testing::Values(
        Unusable{"Damaged",
                 [](const std::string& path) {
                     std::filesystem::create_directories(std::filesystem::path(path).parent_path());
                     // One letter repeated lacks the header an SQLite file starts with.
                     std::ofstream(path) << std::string(4096, 'x');
                     std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
                 },
                 journal::Mode::Off},
        Unusable{"NewerVersion",
                 [](const std::string& path) {
                     // Creates a proper journal and closes it at once, so the version number is
                     // the one thing wrong with it.
                     journal::Journal::Open(path).reset();
                     auto db = journal::sqlite::Open(path, journal::sqlite::Access::ReadWrite, 0).value();
                     // user_version is a number SQLite stores for the program's own use; 99 stands
                     // for a later layout than this program knows.
                     ASSERT_TRUE(journal::sqlite::Exec(db.get(), "PRAGMA user_version = 99").has_value());
                 },
                 journal::Mode::ReadOnly},
        Unusable{"RefusedPath",
                 [](const std::string& path) { std::filesystem::create_directories(path); },
                 journal::Mode::Off}),
    [](const ::testing::TestParamInfo<Unusable>& param) { return std::string(param.param.name); });

TEST_F(JournalRunTest, AJournalThatFailsMidRunTurnsOffAndTheRunGoesOn) {
    journal_.reset();
    handler_.reset();
    // A short wait for the lock lets the journal give up while the run is still going.
    OpenJournal({.busyTimeout = 20ms});
    for (int i = 0; i < 6; ++i) tree_.File("f" + std::to_string(i) + ".jpg", std::string(static_cast<std::size_t>(i + 1), 'x'));
    // Another program takes the write lock once the first file's bytes are stored, and keeps it.
    journal::sqlite::Connection other;
    // Several workers may finish their PUT together; one takes the lock and the others wait in
    // call_once until it is held.
    std::once_flag taken;
    onStep_ = [&](const kavlo::UploadItem&, kavlo::Step step, const std::string&) {
        if (step != kavlo::Step::Put) return;
        std::call_once(taken, [&] {
            // Waits out a batch the journal's writer may be committing right now.
            other = journal::sqlite::Open(journalPath_, journal::sqlite::Access::ReadWrite, 10000).value();
            // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
            // write. The connection lives outside the hook, so the lock outlasts it.
            ASSERT_TRUE(journal::sqlite::Exec(other.get(), "BEGIN IMMEDIATE").has_value());
        });
    };
    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    const auto run = handler_->GetRun().value();
    EXPECT_EQ(run.State, RunState::Finished);
    // Files finished before and after the lock was taken count alike.
    EXPECT_EQ(handler_->GetRunOutcome(run.ID)->Uploaded, 6);
    EXPECT_EQ(api_.Completed().size(), 6u);
    EXPECT_EQ(journal_->status().mode, journal::Mode::Off);
    // The run began with a working journal, but what followed is not recorded, so it no longer
    // counts as resumable.
    EXPECT_FALSE(run.Resumable);
    ASSERT_TRUE(journal::sqlite::Exec(other.get(), "ROLLBACK").has_value());
}

TEST_F(JournalRunTest, APilotWithNoOrganizationIsFiledUnderNoneAndSkipsAndResumesLikeAnyOther) {
    // An empty organization is a valid identity, unlike having no identity at all.
    identity_ = file::JournalIdentity{kEmail, ""};
    tree_.File("a.jpg", "aaa");
    tree_.File("sub/b.jpg", "bbbb");
    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    const auto first = handler_->GetRun().value();
    EXPECT_TRUE(first.Resumable);
    EXPECT_EQ(handler_->GetRunOutcome(first.ID)->Uploaded, 2);
    // The journal stores a fixed text in place of the empty name, and the records written by hand
    // below use the same one.
    EXPECT_EQ(journal_->History(1).value().front().organization, file::kJournalNoOrganization);

    // Handed over again without an organization: what arrived is skipped.
    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    EXPECT_EQ(handler_->GetRun()->AlreadyUploaded, 2);
    // For an organization the same folder is another upload.
    identity_ = file::JournalIdentity{kEmail, kOrganization};
    ASSERT_TRUE(handler_->handlePath(tree_.root(), kDrone));
    EXPECT_EQ(handler_->GetRun()->AlreadyUploaded, 0);
    // Two files without an organization and the same two for one; the hand-over in between added
    // nothing.
    EXPECT_EQ(api_.Completed().size(), 4u);

    // An interrupted run of no organization is offered to the pilot without one, and resumes.
    tree_.File("c.jpg", "ccccc");
    const std::string trace = "0b9e3a57-3c1e-4d6f-8e0a-7d1f2c3b4a59";
    Interrupted("r-own", {Record("r-own", "c.jpg", FileState::Queued, trace)}, file::kJournalNoOrganization);
    // The pilot is still signed in for an organization here, so a run filed under none is not
    // theirs to resume.
    EXPECT_FALSE(handler_->GetResumeOffer().has_value());
    identity_ = file::JournalIdentity{kEmail, ""};
    ASSERT_EQ(handler_->GetResumeOffer().value().ID, "r-own");
    EXPECT_EQ(handler_->GetHistory().at(0).Action, "resume");
    ASSERT_EQ(handler_->ResumeRun("r-own"), "r-own");
    EXPECT_EQ(handler_->GetRun()->State, RunState::Finished);
    // c.jpg alone: a.jpg and sub/b.jpg lie in the same folder but had arrived earlier without an
    // organization.
    EXPECT_EQ(handler_->GetRunOutcome("r-own")->Uploaded, 1);
}

TEST(JournalOff, WhyThereIsNoJournalGoesThroughTheLoggerAndToThePages) {
    shell::HeadlessShell headless;
    auto handler = std::make_shared<FileHandler>(nullptr);
    // Called before Setup, when there is no logger yet; the reason is kept and logged once Setup
    // brings the shell.
    handler->SetJournalOff("XDG_STATE_HOME is not an absolute path");
    ASSERT_TRUE(handler->Setup(shell::Context(headless)));
    EXPECT_EQ(headless.Logs(), (std::vector<shell::HeadlessShell::LogLine>{
                                   {shell::LogLevel::Error, "Upload journal is off: XDG_STATE_HOME is not an absolute path"}}));
    // Pages ask for the status and get the bare reason, without the prefix of the log line.
    const auto status = handler->JournalStatus();
    EXPECT_EQ(status.mode, journal::Mode::Off);
    EXPECT_EQ(status.reason, "XDG_STATE_HOME is not an absolute path");
}

}  // namespace
