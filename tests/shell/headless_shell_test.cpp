#include "shell/headless_shell.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "support/latch.hpp"

namespace {

using nlohmann::json;

TEST(HeadlessShell, EmitReachesNativeListenersEachOnItsOwnTask) {
    shell::HeadlessShell headless;
    testing_support::Latch bothRan(2);
    std::atomic<int> calls{0};
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> ranOnCaller{false};
    for (int i = 0; i < 2; ++i) {
        headless.Listen("E", [&](const shell::Values& values) {
            if (std::this_thread::get_id() == caller) ranOnCaller = true;
            if (values == json::array({1, "a"})) ++calls;
            bothRan.count_down();
        });
    }
    headless.Emit("E", json::array({1, "a"}));
    bothRan.wait();
    EXPECT_EQ(calls.load(), 2);
    EXPECT_FALSE(ranOnCaller.load());
    ASSERT_EQ(headless.Emitted().size(), 1u);
    EXPECT_EQ(headless.Emitted()[0].name, "E");
}

TEST(HeadlessShell, AnswersDialogsFromTheScriptThenCancels) {
    shell::HeadlessShell headless;
    headless.QueueDialogAnswer(std::string("/tmp/a"));
    headless.QueueDialogAnswer(base::Fail("no display"));
    EXPECT_EQ(*headless.OpenDirectoryDialog("Select a folder"), "/tmp/a");
    EXPECT_EQ(headless.OpenDirectoryDialog("Select a folder").error().message, "no display");
    EXPECT_EQ(*headless.OpenDirectoryDialog("Select a folder"), "");
    EXPECT_EQ(headless.DialogTitles().size(), 3u);
}

}  // namespace
