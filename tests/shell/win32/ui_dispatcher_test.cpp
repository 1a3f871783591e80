/*
 * Tests UiDispatcher against a real window and message queue. Attach tells the dispatcher its
 * window, Post queues a function and wakes that window, and the window procedure answers the
 * wake-up with RunPending on the thread that pumps. PumpUntil plays the message loop, so nothing
 * posted runs before a test calls it.
 */
#include "shell/win32/ui_dispatcher.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace shell::win32 {
namespace {

// A message-only window whose procedure hands kMessage to the dispatcher, pumped by the test thread.
class DispatcherWindow {
public:
    explicit DispatcherWindow(UiDispatcher& dispatcher) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        // A window procedure is a plain function pointer, so the lambda can capture nothing and
        // finds the dispatcher through the window's user data. That is still null for the messages
        // sent during creation, which go to the default procedure.
        windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            auto* target = reinterpret_cast<UiDispatcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (message == UiDispatcher::kMessage && target != nullptr) {
                target->RunPending();
                return 0;
            }
            return DefWindowProcW(window, message, wParam, lParam);
        };
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"ZOVARezDispatcherTest";
        // The result is not checked: a second registration of the name in one process fails, but
        // the class remains usable, and creating the window shows whether it is there.
        RegisterClassExW(&windowClass);
        window_ = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
        if (window_ != nullptr) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&dispatcher));
    }
    ~DispatcherWindow() {
        // Windows lets only the thread that created a window destroy it.
        if (window_ != nullptr) DestroyWindow(window_);
    }
    [[nodiscard]] HWND get() const { return window_; }

    // Handles messages until `done` or a time-out.
    bool PumpUntil(const std::function<bool()>& done, ULONGLONG milliseconds = 10000) {
        const ULONGLONG deadline = GetTickCount64() + milliseconds;
        MSG message;
        while (!done() && GetTickCount64() < deadline) {
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            // Sleeps until a message arrives, but at most 50 ms, so that `done` and the deadline
            // are looked at again even when the queue stays quiet.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
        return done();
    }

private:
    HWND window_ = nullptr;
};

TEST(UiDispatcher, FunctionsPostedFromTasksRunOnTheWindowsThreadInOrder) {
    UiDispatcher dispatcher;
    DispatcherWindow window(dispatcher);
    if (window.get() == nullptr) GTEST_SKIP() << "no window can be made here";
    dispatcher.Attach(window.get());

    const DWORD uiThread = GetCurrentThreadId();
    // No lock is needed: only functions run by the dispatcher write here, and those run on the
    // test thread.
    std::vector<int> order;
    std::vector<DWORD> threads;
    {
        // The jthread joins at the end of this block, so all 100 posts are made before pumping
        // begins.
        std::jthread task([&] {
            for (int index = 0; index < 100; ++index) {
                dispatcher.Post([&, index] {
                    order.push_back(index);
                    threads.push_back(GetCurrentThreadId());
                    // A function may post again: it runs in a later turn, not inside this one.
                    if (index == 99) dispatcher.Post([&] { order.push_back(100); });
                });
            }
        });
    }
    // 100 functions from the task and the one posted by the last of them.
    ASSERT_TRUE(window.PumpUntil([&] { return order.size() == 101; }));
    for (int index = 0; index <= 100; ++index) EXPECT_EQ(order[static_cast<std::size_t>(index)], index);
    for (const DWORD thread : threads) EXPECT_EQ(thread, uiThread);
}

TEST(UiDispatcher, OnceTheWindowIsGonePostedFunctionsAreDroppedNotRun) {
    UiDispatcher dispatcher;
    DispatcherWindow window(dispatcher);
    if (window.get() == nullptr) GTEST_SKIP() << "no window can be made here";
    dispatcher.Attach(window.get());

    bool ran = false;
    // The posted function holds a second reference. A count of 1 at the end proves that it was
    // destroyed, not merely left waiting.
    auto owned = std::make_shared<int>(1);
    dispatcher.Post([&ran, owned] { ran = true; });
    dispatcher.Attach(nullptr);  // the window's end: what waited is let go
    dispatcher.Post([&ran] { ran = true; });
    // The condition is never met, so this pumps for the full 200 ms.
    window.PumpUntil([] { return false; }, 200);  // the wake-up message posted before still arrives
    EXPECT_FALSE(ran);
    EXPECT_EQ(owned.use_count(), 1);
}

}  // namespace
}  // namespace shell::win32
