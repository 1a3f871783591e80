#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/locked.hpp"
#include "shell/bridge.hpp"
#include "shell/shell.hpp"
#include "shell/tasks.hpp"

namespace shell {

// The shell without a window, for tests and command-line tools. Records what the program asks of
// the desktop (log lines, emitted events, dialogs, opened URLs) and lets a test play the page's part.
class HeadlessShell final : public Shell {
public:
    struct LogLine {
        LogLevel level;
        std::string text;
        bool operator==(const LogLine&) const = default;
    };
    struct Emission {
        std::string name;
        Values values;
    };

    explicit HeadlessShell(Environment environment = {"development", "linux"});
    ~HeadlessShell() override;

    // Shell
    void Log(LogLevel level, std::string_view text) override;
    void Emit(std::string_view name, Values values) override;
    void Listen(std::string name, EventCallback callback) override;
    [[nodiscard]] base::Result<std::string> OpenDirectoryDialog(std::string title) override;
    void OnFileDrop(DropCallback callback) override;
    void OpenURL(std::string url) override;
    void OnCloseRequest(CloseCallback callback) override;
    void Quit() override;
    void ClearWebsiteData(std::string origin) override;
    [[nodiscard]] Environment GetEnvironment() const override { return environment_; }
    void Spawn(std::function<void(std::stop_token)> task) override { tasks_.Spawn(std::move(task)); }
    [[nodiscard]] std::stop_token StopToken() const override { return tasks_.StopToken(); }

    // Also copies every line to this logger (command-line tools); nullptr: capture only.
    void SetEcho(std::function<void(LogLevel, std::string_view)> echo);
    // Tools that run long stop keeping log lines (the echo still gets them).
    void SetRecordLogs(bool record);

    // The page's side.
    void EmitFromPage(std::string_view name, Values values);  // runs native listeners on tasks
    void Drop(int x, int y, const std::vector<std::string>& paths);
    // The user closes the window: true when it closed (no callback, or the callback let it go).
    bool RequestClose();
    void SetBindings(std::vector<Binding> bindings);
    [[nodiscard]] base::Result<nlohmann::json> Call(std::string_view method, nlohmann::json arguments = nlohmann::json::array());

    // Scripted dialog answers, used in order; with none left the dialog is cancelled ("").
    void QueueDialogAnswer(base::Result<std::string> answer);

    // What happened so far.
    [[nodiscard]] std::vector<LogLine> Logs() const;
    [[nodiscard]] bool Logged(LogLevel level, std::string_view text) const;
    [[nodiscard]] std::vector<Emission> Emitted() const;
    [[nodiscard]] std::vector<std::string> DialogTitles() const;
    [[nodiscard]] std::vector<std::string> OpenedURLs() const;
    // Closed by RequestClose or Quit.
    [[nodiscard]] bool Closed() const;
    // The origins ClearWebsiteData was asked for, in order.
    [[nodiscard]] std::vector<std::string> ClearedOrigins() const;

    // Blocks until every task started through this shell has finished.
    void WaitIdle() { tasks_.WaitIdle(); }
    void RequestStop() { tasks_.RequestStop(); }

private:
    void RunListeners(std::string_view name, const Values& values);

    struct Record {
        std::function<void(LogLevel, std::string_view)> echo;
        bool recordLogs = true;
        std::vector<LogLine> logs;
        std::vector<Emission> emitted;
        std::vector<DropCallback> dropCallbacks;
        CloseCallback closeCallback;
        bool closed = false;
        std::deque<base::Result<std::string>> dialogAnswers;
        std::vector<std::string> dialogTitles;
        std::vector<std::string> openedURLs;
        std::vector<std::string> clearedOrigins;
        std::optional<Bridge> bridge;
    };

    Environment environment_;
    NativeListeners listeners_;
    // Tasks of the program record what they ask while the test reads it and scripts answers.
    base::Locked<Record> record_;
    TaskGroup tasks_;  // last: its destructor joins tasks that still use the members above
};

}  // namespace shell
