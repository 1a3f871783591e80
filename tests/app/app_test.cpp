/*
 * Tests the app's start-up tasks, its bound methods, the JSON the pages read, and what resetting
 * and closing do during a run. Page calls go through HeadlessShell: a test hands it
 * application.Bindings(), calls methods by their full "app.App." name, then looks at its logs,
 * emitted events and closed state. Records supplies the session and file handler that App is built
 * on, and a test that needs a real run replaces the handler before it builds App. HeldUpload then
 * keeps that run under way until the test releases or cancels it. The JSON tests need no shell,
 * since they compare the text ToJson yields.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>
#include <condition_variable>
#include <mutex>

#include "shell/headless_shell.hpp"
#include "support/latch.hpp"
#include "support/temp_tree.hpp"

namespace {

using nlohmann::json;
using shell::HeadlessShell;
using shell::LogLevel;

// The two records App holds, never started: no provider is reached and nothing is uploaded.
struct Records {
    // Default options suffice because the tests here never sign in; the methods then answer as
    // they do without a session.
    std::shared_ptr<oidc::OIDC> session = std::make_shared<oidc::OIDC>(oidc::Options{});
    // The null upload function is enough while no run starts. A test that starts one must assign a
    // new handler here before building App, as App receives the pointer in its constructor.
    std::shared_ptr<file::FileHandler> files = std::make_shared<file::FileHandler>(nullptr);
};

TEST(OnDomReady, RunsTheTasksOnceInOrderAcrossLaterCalls) {
    HeadlessShell headless;
    std::vector<int> order;
    Records records;
    // The tasks write to order by reference, so order has to be declared before the App that keeps
    // them.
    app::App application(records.session, records.files, {[&](const shell::Context&) { order.push_back(1); return base::Ok(); },
                          [&](const shell::Context&) { order.push_back(2); return base::Ok(); }});
    const shell::Context ctx(headless);
    // Three calls stand for a page loaded three times. The tasks belong to the first one only, so
    // order ends as {1, 2} and not as six entries.
    for (int reload = 0; reload < 3; ++reload) application.OnDomReady(ctx);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(OnDomReady, LogsAFailedTaskAndStillRunsTheNext) {
    HeadlessShell headless;
    bool secondRan = false;
    Records records;
    // The failure is a returned error, not an exception. Its message must reach the log unchanged,
    // and the second task must still get its turn.
    app::App application(records.session, records.files, {[](const shell::Context&) -> base::Result<void> { return base::Fail("discovery failed"); },
                          [&](const shell::Context&) {
                              secondRan = true;
                              return base::Ok();
                          }});
    application.OnDomReady(shell::Context(headless));
    EXPECT_TRUE(secondRan);
    // The whole log is compared, so the task that succeeded must not have added a line of its own.
    EXPECT_EQ(headless.Logs(), (std::vector<HeadlessShell::LogLine>{{LogLevel::Error, "discovery failed"}}));
}

TEST(OnDomReady, AnOverlappingCallReturnsOnlyAfterTheTasksFinished) {
    HeadlessShell headless;
    testing_support::Latch firstTaskStarted(1);
    std::promise<void> releaseFirstTask;
    std::atomic<int> runs{0};
    std::atomic<bool> tasksFinished{false};
    Records records;
    // The first task reports that it has begun and then blocks on the promise. This holds start-up
    // half done for as long as the test needs to make an overlapping call.
    app::App application(records.session, records.files, {[&](const shell::Context&) {
                              ++runs;
                              firstTaskStarted.count_down();
                              // A promise gives out its future once; if the task ran again,
                              // get_future would throw instead of waiting.
                              releaseFirstTask.get_future().wait();
                              return base::Ok();
                          },
                          [&](const shell::Context&) {
                              tasksFinished = true;
                              return base::Ok();
                          }});
    const shell::Context ctx(headless);
    std::jthread first([&] { application.OnDomReady(ctx); });
    // Without this wait the second thread could enter OnDomReady first and run the tasks itself,
    // and there would be no overlap to test.
    firstTaskStarted.wait();

    std::atomic<bool> secondReturned{false};
    // A plain bool is enough: the second thread writes it, and this thread reads it only after
    // second.join().
    bool finishedWhenSecondReturned = false;
    std::jthread second([&] {
        application.OnDomReady(ctx);
        // Sampled right after the call returns, so it tells whether the last task was already done
        // at that moment, not merely by the end of the test.
        finishedWhenSecondReturned = tasksFinished.load();
        secondReturned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // give the second call a chance to return early
    // This has to be an EXPECT. An ASSERT would leave the function with the promise unset, and the
    // jthread destructors would then join a task that waits forever.
    EXPECT_FALSE(secondReturned.load());
    releaseFirstTask.set_value();
    first.join();
    second.join();
    EXPECT_TRUE(finishedWhenSecondReturned);
    // The second call waited for the first one's tasks and did not run them again.
    EXPECT_EQ(runs.load(), 1);
}

// Before the start-up tasks have created the records, every method answers its empty value.
TEST(AppBeforeStartUp, EveryMethodAnswersTheNoRecordValue) {
    HeadlessShell headless;
    Records records;
    // No tasks are given and OnDomReady is not called, so the app stays in the state it has
    // straight after construction.
    app::App application(records.session, records.files, {});
    headless.SetBindings(application.Bindings());

    // The methods that take no argument. Texts answer "", counts 0 and records null, but Reset
    // answers true even with nothing to reset, and the history is an empty array, so a page can
    // loop over it without a null check.
    const std::vector<std::pair<std::string, json>> expected{
        {"IsLoggedIn", json::parse(R"({"Initialized":false,"Logged":false})")},
        {"Logout", nullptr},
        {"GetAccessToken", ""},
        {"IsReconnecting", false},
        {"GetUserEmail", ""},
        {"GetUserName", ""},
        {"GetSignInURL", ""},
        {"GetSignInError", ""},
        {"GetSignInRetry", 0},
        {"RetrySignIn", false},
        {"IsUploading", false},
        {"TotalMedia", 0},
        {"CurrentMedia", 0},
        {"FailedMedia", 0},
        {"Reset", true},
        {"GetRun", nullptr},
        {"GetResumeOffer", nullptr},
        {"GetHistory", json::array()},
        {"ForgetHistory", false},
        {"GetJournalStatus", json::parse(R"({"mode":"off","reason":"no journal"})")},
        {"SelectFolder", nullptr},
        {"Quit", nullptr},
    };
    for (const auto& [method, answer] : expected) {
        const auto result = headless.Call("app.App." + method);
        // A refused call ends the test here, because the result holds no value to compare; a wrong
        // answer below only marks the method as failed and the loop goes on.
        ASSERT_TRUE(result) << method << ": " << result.error().message;
        EXPECT_EQ(*result, answer) << method;
    }
    // These take a run's id. No run exists, so "r-1" matches nothing, and the answer has to be an
    // empty value rather than an error.
    const std::vector<std::pair<std::string, json>> byRun{
        {"GetRunOutcome", nullptr},
        {"ResetRun", false},
        {"CancelRun", false},
        {"RetryRun", ""},
        {"ResumeRun", ""},
        {"DiscardRun", false},
    };
    for (const auto& [method, answer] : byRun) {
        const auto result = headless.Call("app.App." + method, json::array({"r-1"}));
        ASSERT_TRUE(result) << method << ": " << result.error().message;
        EXPECT_EQ(*result, answer) << method;
    }
    // Quit was among the calls above, yet the window is still open. OnDomReady has not run here;
    // the AppClose test calls it before Quit and does see the window close.
    EXPECT_FALSE(headless.Closed());
    // Called apart from the tables because its argument is an organization's UUID, not a run's id.
    // The answer false says that nothing was stored.
    const auto stored = headless.Call("app.App.SetOrganizationUUID", json::array({"0b9c7c1e-3f1a-4e8e-9d2a-1c2b3d4e5f60"}));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, false);
    // SelectFolder was called above too, and without start-up it must return null without opening
    // a dialog.
    EXPECT_TRUE(headless.DialogTitles().empty());
    EXPECT_TRUE(headless.Emitted().empty());
}

TEST(AppBindings, IsLoggedInKeepsTheFieldOrder) {
    // Comparing the dumped text fixes the spelling and order of the keys. The two fields get
    // different values, so a swap would show.
    EXPECT_EQ(app::ToJson(app::LoggedResponse{true, false}).dump(), R"({"Initialized":true,"Logged":false})");
}

TEST(AppBindings, RejectWrongArgumentsWithAText) {
    HeadlessShell headless;
    Records records;
    app::App application(records.session, records.files, {});
    headless.SetBindings(application.Bindings());
    struct Case {
        const char* method;
        json arguments;
    };
    // The cases cover too many arguments, too few, a wrong type (number, object, null), an unknown
    // method, and arguments that are not an array at all. Even Reset, which takes none, must
    // refuse an extra id instead of ignoring it.
    for (const auto& [method, arguments] : std::vector<Case>{
             {"app.App.IsLoggedIn", json::array({1})},
             {"app.App.SetOrganizationUUID", json::array()},
             {"app.App.SetOrganizationUUID", json::array({"a", "b"})},
             {"app.App.SetOrganizationUUID", json::array({42})},
             {"app.App.SetOrganizationUUID", json::array({json::object()})},
             {"app.App.Missing", json::array()},
             {"app.App.Reset", json::object()},
             {"app.App.Reset", json::array({"r-1"})},
             {"app.App.ResetRun", json::array()},
             {"app.App.CancelRun", json::array({1})},
             {"app.App.RetryRun", json::array({nullptr})},
             {"app.App.GetRunOutcome", json::array({"r-1", "r-2"})},
         }) {
        const auto result = headless.Call(method, arguments);
        ASSERT_FALSE(result) << method << " " << arguments.dump();
        // The wording is left free; the pages only need some text to go with the refusal.
        EXPECT_FALSE(result.error().message.empty());
    }
}

// The eleven methods the pages were written against keep their names and arguments; others are additions.
TEST(AppBindings, TheBoundMethodsKeepTheirShapes) {
    // Bindings() can be read without a shell, so names and argument counts are checked without
    // calling anything.
    Records records;
    app::App application(records.session, records.files, {});
    std::map<std::string, std::size_t> arity;
    for (const auto& binding : application.Bindings()) arity[binding.name] = binding.arity;
    const std::vector<std::pair<std::string, std::size_t>> expected{
        {"IsLoggedIn", 0},  {"Logout", 0},      {"SetOrganizationUUID", 1}, {"GetAccessToken", 0},
        {"GetUserEmail", 0}, {"GetUserName", 0}, {"IsUploading", 0},         {"TotalMedia", 0},
        {"CurrentMedia", 0}, {"Reset", 0},       {"SelectFolder", 0},         {"GetCheck", 0},
        {"CancelCheck", 0},
    };
    for (const auto& [method, arguments] : expected) {
        // The name is looked up first because operator[] would insert a missing one with the value
        // 0, and a lost method without arguments would then pass the next check.
        ASSERT_TRUE(arity.contains("app.App." + method)) << method;
        EXPECT_EQ(arity["app.App." + method], arguments) << method;
    }
    // This covers the added methods as well: whatever is bound takes at most one argument.
    for (const auto& [name, arguments] : arity) EXPECT_LE(arguments, 1u) << name;
}

TEST(AppRun, ARunAndItsOutcomeKeepTheKeysAndOrderThePagesRead) {
    // Only some fields are set. The others must still appear with their defaults, such as
    // "current":0 and "lastRefusal":"", so the pages can rely on the keys being there.
    file::RunView run;
    run.ID = "r-1";
    run.State = file::RunState::Paused;
    run.Folder = "F1";
    run.Total = 3;
    run.AlreadyUploaded = 1;
    run.Resumable = true;
    EXPECT_EQ(app::ToJson(run).dump(),
              R"({"id":"r-1","state":"paused","reason":"","detail":"","folder":"F1","total":3,"current":0,"failed":0,)"
              R"("skipped":0,"totalBytes":0,"sentBytes":0,"refusals":0,"lastRefusal":"","alreadyUploaded":1,"resumable":true})");
    file::RunOutcome outcome;
    outcome.ID = "r-1";
    outcome.State = file::RunState::Cancelled;
    outcome.Folder = "F1";
    // A skipped entry holds a path, a descriptive text and a kind. The JSON reason comes from the
    // kind, so "empty file" is left out and SkipKind::Empty appears as "empty".
    outcome.Skipped = {{"a/empty.jpg", "empty file", file::SkipKind::Empty},
                       {"link.jpg", "unsupported entry (symbolic link)", file::SkipKind::Unsupported},
                       {"locked", "unreadable folder: Permission denied", file::SkipKind::Unreadable}};
    // A failure keeps its five values in this order: path, step, cause, code, status. The second
    // one had no upload step and no status code, which gives "" and 0 rather than missing keys.
    outcome.Failed = {{"a/b.jpg", "PUT", "unexpected status code: 403", "status", 403},
                      {"gone.jpg", "", "stat gone.jpg: No such file", "unreadable", 0}};
    outcome.NotUploaded = 2;
    outcome.AlreadyUploaded = 4;
    EXPECT_EQ(app::ToJson(outcome).dump(),
              R"({"id":"r-1","state":"cancelled","folder":"F1","total":0,"uploaded":0,"skipped":[)"
              R"({"path":"a/empty.jpg","reason":"empty"},{"path":"link.jpg","reason":"unsupported"},)"
              R"({"path":"locked","reason":"unreadable"}],"failed":[)"
              R"({"path":"a/b.jpg","step":"PUT","cause":"unexpected status code: 403","code":"status","status":403},)"
              R"({"path":"gone.jpg","step":"","cause":"stat gone.jpg: No such file","code":"unreadable","status":0}],)"
              R"("notUploaded":2,"alreadyUploaded":4})");
}

TEST(AppCheck, TheCheckKeepsTheKeysThePagesReadWithFlightsInTheOrderFlown) {
    // A status without a report still lists its arrays and the four problem kinds with zero
    // counts, so the pages need no special case before the first check.
    EXPECT_EQ(app::ToJson(imagecheck::CheckStatus{}).dump(),
              R"({"state":"none","folder":"","checked":0,"total":0,"error":"","flights":[],"problems":[],"problemFiles":0,)"
              R"("problemCounts":{"no-position":0,"no-time":0,"damaged":0,"duplicate":0}})");

    const auto image = [](std::string path, std::optional<imagecheck::Position> position, std::optional<imagecheck::CaptureTime> time,
                          std::vector<imagecheck::Problem> problems = {}) {
        imagecheck::Image made;
        made.path = std::move(path);
        made.metadata.position = position;
        made.metadata.captureTime = std::move(time);
        made.problems = std::move(problems);
        return made;
    };
    auto report = std::make_shared<imagecheck::Report>();
    // The images are deliberately out of time order: b.jpg was taken at 2000 and a.jpg at 1000.
    // The positions must come out by capture time, a's [45.0,9.0] before b's [45.5,9.5]. c.jpg has
    // no position and adds no point, but its time still sets the flight's end to "T3".
    report->flights.push_back({"/s/top", {image("/s/top/b.jpg", imagecheck::Position{45.5, 9.5, 100.0}, imagecheck::CaptureTime{2000, "T2"}),
                                          image("/s/top/a.jpg", imagecheck::Position{45.0, 9.0, 100.0}, imagecheck::CaptureTime{1000, "T1"}),
                                          image("/s/top/c.jpg", std::nullopt, imagecheck::CaptureTime{3000, "T3"},
                                                {{imagecheck::ProblemKind::NoPosition, ""}})}});
    // Neither image has a capture time, so start and end are null. e.jpg still gives the point
    // [1.0,2.0], as its missing third value does not matter there.
    report->flights.push_back({"/s/top/north", {image("/s/top/north/d.jpg", std::nullopt, std::nullopt,
                                                      {{imagecheck::ProblemKind::Damaged, "no-end-marker"}}),
                                                image("/s/top/north/e.jpg", imagecheck::Position{1, 2, std::nullopt}, std::nullopt,
                                                      {{imagecheck::ProblemKind::Duplicate, "/s/top/a.jpg"}})}});
    // The folder is the base for the paths in the JSON. The flight at "/s/top" gets the path ""
    // but keeps the name "top", d.jpg becomes "north/d.jpg", and the duplicate's detail
    // "/s/top/a.jpg" becomes "a.jpg".
    imagecheck::CheckStatus status{"/s/top", imagecheck::CheckState::Done, 5, 5, "", report};
    // Two of the five images have no problem and are not listed under problems. The other three
    // have one each, which gives problemFiles 3 and a count of 1 for three of the four kinds.
    EXPECT_EQ(app::ToJson(status).dump(),
              R"({"state":"done","folder":"/s/top","checked":5,"total":5,"error":"","flights":[)"
              R"({"path":"","name":"top","images":3,"problems":1,"start":"T1","end":"T3","positions":[[45.0,9.0],[45.5,9.5]]},)"
              R"({"path":"north","name":"north","images":2,"problems":2,"start":null,"end":null,"positions":[[1.0,2.0]]}],)"
              R"("problems":[{"path":"c.jpg","problems":[{"kind":"no-position","detail":""}]},)"
              R"({"path":"north/d.jpg","problems":[{"kind":"damaged","detail":"no-end-marker"}]},)"
              R"({"path":"north/e.jpg","problems":[{"kind":"duplicate","detail":"a.jpg"}]}],"problemFiles":3,)"
              R"("problemCounts":{"no-position":1,"no-time":0,"damaged":1,"duplicate":1}})");
}

TEST(AppJournal, TheOfferTheHistoryAndTheStatusKeepTheKeysAndOrderThePagesRead) {
    EXPECT_EQ(app::ToJson(file::ResumeOffer{"r-1", "/home/p/survey", "survey", "d-1", 5, 2, true}).dump(),
              R"({"id":"r-1","folder":"/home/p/survey","folderName":"survey","drone":"d-1","files":5,"uploaded":2,"missing":true})");
    // The run has a start but no end, so startedAt is 1000, in milliseconds, and endedAt is null.
    // The last four numbers are files, uploaded, skipped and failed. The e-mail address must not
    // appear in the JSON.
    journal::RunSummary run{journal::RunId::Parse("r-2").value(), "p@example.com", "o-1", "d-1", "/home/p/survey",
                            journal::RunState::Cancelled, journal::Clock::time_point(std::chrono::milliseconds(1000)),
                            std::nullopt, 4, 1, 1, 0};
    EXPECT_EQ(app::ToJson(file::HistoryEntry{run, "survey", "retry"}).dump(),
              R"({"id":"r-2","folder":"/home/p/survey","folderName":"survey","drone":"d-1","organization":"o-1",)"
              R"("startedAt":1000,"endedAt":null,"files":4,"uploaded":1,"skipped":1,"failed":0,"state":"cancelled","action":"retry"})");
    // Once an end is set, the same field turns from null into a number of milliseconds.
    run.endedAt = journal::Clock::time_point(std::chrono::milliseconds(2500));
    EXPECT_EQ(app::ToJson(file::HistoryEntry{run, "survey", ""})["endedAt"], 2500);
    // With the journal on there is nothing to explain, so the reason is dropped even when the
    // status carries one; the other two modes pass it on.
    EXPECT_EQ(app::ToJson(journal::Status{journal::Mode::On, "ignored"}).dump(), R"({"mode":"on","reason":""})");
    EXPECT_EQ(app::ToJson(journal::Status{journal::Mode::ReadOnly, "newer"}).dump(), R"({"mode":"read-only","reason":"newer"})");
    EXPECT_EQ(app::ToJson(journal::Status{journal::Mode::Off, "damaged"}).dump(), R"({"mode":"off","reason":"damaged"})");
}

// An upload that waits until the test lets it go, or until it is cancelled.
struct HeldUpload {
    // Guards started and released, which the test thread and the upload workers share.
    std::mutex mutex;
    // The _any variant is needed for the wait that takes a stop token. Both directions use this
    // one variable: workers wait for released, the test for started.
    std::condition_variable_any changed;
    bool started = false;
    bool released = false;

    // The function keeps a pointer to this object, which therefore has to outlive the handler. The
    // tests declare it before their Records for that reason.
    file::MediaUploadFunction Function() {
        return [this](std::stop_token stop, const kavlo::UploadItem&) -> kavlo::UploadResult {
            std::unique_lock lock(mutex);
            started = true;
            changed.notify_all();
            // The wait returns false only when stop is requested while released is still false,
            // and the upload then reports itself cancelled. After Release, later uploads pass
            // straight through.
            if (!changed.wait(lock, stop, [&] { return released; })) {
                return tl::unexpected(kavlo::UploadError{kavlo::Step::Put, kavlo::Failure::Cancelled, "cancelled", 1});
            }
            return {};
        };
    }
    void WaitStarted() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started; });
    }
    void Release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        // Several workers may be waiting at once, so waking just one could leave the others
        // blocked.
        changed.notify_all();
    }
};

TEST(AppReset, WithoutArgumentsEndsAFinishedRunAndLeavesARunUnderWayAlone) {
    testing_support::TempTree tree;
    tree.File("a.jpg", "abc");
    tree.File("b.jpg", "defg");
    HeadlessShell headless;
    HeldUpload upload;
    Records records;
    records.files = std::make_shared<file::FileHandler>(upload.Function(), shell::Context(headless));
    app::App application(records.session, records.files, {});
    headless.SetBindings(application.Bindings());

    // handlePath returns only when the run has ended, so it needs a thread of its own while this
    // one makes calls in the middle of the run.
    auto run = std::async(std::launch::async, [&] { return records.files->handlePath(tree.root(), "drone"); });
    upload.WaitStarted();
    // Reset answers true although it changes nothing here: the next two lines find the run still
    // uploading, with its total of two files.
    EXPECT_EQ(headless.Call("app.App.Reset").value(), true);
    EXPECT_EQ(headless.Call("app.App.IsUploading").value(), true);
    EXPECT_EQ(headless.Call("app.App.TotalMedia").value(), 2);

    upload.Release();
    // The counters are final only after handlePath has returned, so this comes before they are
    // read.
    ASSERT_TRUE(run.get());
    // A finished run keeps its figures until Reset, which is how the pages can still show the
    // result.
    EXPECT_EQ(headless.Call("app.App.CurrentMedia").value(), 2);
    EXPECT_EQ(headless.Call("app.App.Reset").value(), true);
    for (const auto& [method, answer] : std::vector<std::pair<std::string, json>>{
             {"IsUploading", false}, {"TotalMedia", 0}, {"CurrentMedia", 0}, {"GetRun", nullptr}}) {
        EXPECT_EQ(headless.Call("app.App." + method).value(), answer) << method;
    }
    EXPECT_EQ(headless.Call("app.App.Reset").value(), true);  // nothing left: still true
}

TEST(AppClose, TheWindowClosesAtOnceWithoutARunAndAsksThePagesDuringOne) {
    testing_support::TempTree tree;
    tree.File("a.jpg", "abc");
    HeadlessShell headless;
    HeldUpload upload;
    Records records;
    records.files = std::make_shared<file::FileHandler>(upload.Function(), shell::Context(headless));
    app::App application(records.session, records.files, {});
    // There are no tasks to run, but the call still matters: in the test without it, Quit leaves
    // the window open.
    application.OnDomReady(shell::Context(headless));
    headless.SetBindings(application.Bindings());

    auto run = std::async(std::launch::async, [&] { return records.files->handlePath(tree.root(), "drone"); });
    upload.WaitStarted();
    // False means the shell must not close yet. The decision passes to the pages through a single
    // event, and the run goes on meanwhile.
    EXPECT_FALSE(headless.RequestClose());
    EXPECT_FALSE(headless.Closed());
    const auto emitted = headless.Emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].name, app::kCloseRequested);

    // The pages confirmed: the run is cancelled, its workers end, then the window closes.
    ASSERT_TRUE(headless.Call("app.App.Quit"));
    // Quit cancels the run but does not remove its record, so its state can still be read.
    EXPECT_EQ(records.files->GetRun()->State, file::RunState::Cancelled);
    EXPECT_TRUE(headless.Closed());
    // A cancelled run still counts as a successful hand-off. That get() returns before Release
    // shows that the stop request ended the upload.
    EXPECT_TRUE(run.get());
    upload.Release();

    // A second app with no run under way: the window may close at once, and the pages are not
    // asked.
    HeadlessShell idle;
    Records quiet;
    app::App calm(quiet.session, quiet.files, {});
    calm.OnDomReady(shell::Context(idle));
    EXPECT_TRUE(idle.RequestClose());
    EXPECT_TRUE(idle.Emitted().empty());
}

}  // namespace
