#include "desktop/sleep_inhibitor.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include "shell/headless_shell.hpp"

namespace {

// Windows keeps the machine awake through a power request where there is one (Windows 7 and later;
// Wine has none) and through the thread's execution state otherwise: either way an upload's hand-off
// gets a held inhibition, and dropping it gives the machine back its sleep.
TEST(SleepInhibitor, HoldsTheMachineAwakeUntilTheInhibitionIsDropped) {
    shell::HeadlessShell shell;
    desktop::SleepInhibitor inhibitor;
    {
        const auto held = inhibitor.Inhibit(shell::Context(shell));
        ASSERT_NE(held, nullptr);
        EXPECT_TRUE(shell.Logged(shell::LogLevel::Debug, "Keeping the machine awake during the upload"));
    }
    // What the thread asked for is gone with the inhibition.
    const EXECUTION_STATE before = ::SetThreadExecutionState(ES_CONTINUOUS);
    EXPECT_EQ(before & ES_SYSTEM_REQUIRED, 0u);
    // A second hand-off gets one again, also with the reason listed in the pages' language (wide
    // text for the power request's reason).
    EXPECT_NE(inhibitor.Inhibit(shell::Context(shell)), nullptr);
    EXPECT_NE(inhibitor.Inhibit(shell::Context(shell), desktop::UploadReason(base::Language::Italian)), nullptr);
    EXPECT_EQ(::SetThreadExecutionState(ES_CONTINUOUS) & ES_SYSTEM_REQUIRED, 0u);
}

}  // namespace
