#include "app/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "shell/headless_shell.hpp"

namespace {

using nlohmann::json;
using shell::HeadlessShell;
using shell::LogLevel;

// The two records App holds, never started: no provider is reached and nothing is uploaded.
struct Records {
    std::shared_ptr<oidc::OIDC> session = std::make_shared<oidc::OIDC>(oidc::Options{});
    std::shared_ptr<file::FileHandler> files = std::make_shared<file::FileHandler>(nullptr);
};

TEST(OnDomReady, RunsTheTasksOnceInOrderAcrossLaterCalls) {
    HeadlessShell headless;
    std::vector<int> order;
    Records records;
    app::App application(records.session, records.files, {[&](const shell::Context&) { order.push_back(1); return base::Ok(); },
                          [&](const shell::Context&) { order.push_back(2); return base::Ok(); }});
    const shell::Context ctx(headless);
    for (int reload = 0; reload < 3; ++reload) application.OnDomReady(ctx);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(OnDomReady, LogsAFailedTaskAndStillRunsTheNext) {
    HeadlessShell headless;
    bool secondRan = false;
    Records records;
    app::App application(records.session, records.files, {[](const shell::Context&) -> base::Result<void> { return base::Fail("discovery failed"); },
                          [&](const shell::Context&) {
                              secondRan = true;
                              return base::Ok();
                          }});
    application.OnDomReady(shell::Context(headless));
    EXPECT_TRUE(secondRan);
    EXPECT_EQ(headless.Logs(), (std::vector<HeadlessShell::LogLine>{{LogLevel::Error, "discovery failed"}}));
}

TEST(OnDomReady, AnOverlappingCallReturnsOnlyAfterTheTasksFinished) {
    HeadlessShell headless;
    std::latch firstTaskStarted(1);
    std::promise<void> releaseFirstTask;
    std::atomic<int> runs{0};
    std::atomic<bool> tasksFinished{false};
    Records records;
    app::App application(records.session, records.files, {[&](const shell::Context&) {
                              ++runs;
                              firstTaskStarted.count_down();
                              releaseFirstTask.get_future().wait();
                              return base::Ok();
                          },
                          [&](const shell::Context&) {
                              tasksFinished = true;
                              return base::Ok();
                          }});
    const shell::Context ctx(headless);
    std::jthread first([&] { application.OnDomReady(ctx); });
    firstTaskStarted.wait();

    std::atomic<bool> secondReturned{false};
    bool finishedWhenSecondReturned = false;
    std::jthread second([&] {
        application.OnDomReady(ctx);
        finishedWhenSecondReturned = tasksFinished.load();
        secondReturned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // give the second call a chance to return early
    EXPECT_FALSE(secondReturned.load());
    releaseFirstTask.set_value();
    first.join();
    second.join();
    EXPECT_TRUE(finishedWhenSecondReturned);
    EXPECT_EQ(runs.load(), 1);
}

// Before the start-up tasks have created the records, every method answers its empty value.
TEST(AppBeforeStartUp, EveryMethodAnswersTheNoRecordValue) {
    HeadlessShell headless;
    Records records;
    app::App application(records.session, records.files, {});
    headless.SetBindings(application.Bindings());

    const std::vector<std::pair<std::string, json>> expected{
        {"IsLoggedIn", json::parse(R"({"Initialized":false,"Logged":false})")},
        {"Logout", nullptr},
        {"GetAccessToken", ""},
        {"IsReconnecting", false},
        {"GetUserEmail", ""},
        {"GetUserName", ""},
        {"GetSignInURL", ""},
        {"GetSignInError", ""},
        {"IsUploading", false},
        {"TotalMedia", 0},
        {"CurrentMedia", 0},
        {"FailedMedia", 0},
        {"IsPaused", false},
        {"Reset", true},
        {"SelectFolder", nullptr},
    };
    for (const auto& [method, answer] : expected) {
        const auto result = headless.Call("app.App." + method);
        ASSERT_TRUE(result) << method << ": " << result.error().message;
        EXPECT_EQ(*result, answer) << method;
    }
    const auto stored = headless.Call("app.App.SetOrganizationUUID", json::array({"0b9c7c1e-3f1a-4e8e-9d2a-1c2b3d4e5f60"}));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, false);
    EXPECT_TRUE(headless.DialogTitles().empty());
    EXPECT_TRUE(headless.Emitted().empty());
}

TEST(AppBindings, IsLoggedInKeepsTheFieldOrder) {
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
    for (const auto& [method, arguments] : std::vector<Case>{
             {"app.App.IsLoggedIn", json::array({1})},
             {"app.App.SetOrganizationUUID", json::array()},
             {"app.App.SetOrganizationUUID", json::array({"a", "b"})},
             {"app.App.SetOrganizationUUID", json::array({42})},
             {"app.App.SetOrganizationUUID", json::array({json::object()})},
             {"app.App.Missing", json::array()},
             {"app.App.Reset", json::object()},
         }) {
        const auto result = headless.Call(method, arguments);
        ASSERT_FALSE(result) << method << " " << arguments.dump();
        EXPECT_FALSE(result.error().message.empty());
    }
}

}  // namespace
