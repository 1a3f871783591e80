#include "shell/headless_shell.hpp"

#include <algorithm>

namespace shell {

HeadlessShell::HeadlessShell(Environment environment) : environment_(std::move(environment)) {}

HeadlessShell::~HeadlessShell() {
    tasks_.RequestStop();
    tasks_.WaitIdle();
}

void HeadlessShell::Log(LogLevel level, std::string_view text) {
    std::function<void(LogLevel, std::string_view)> echo;
    {
        std::lock_guard lock(mutex_);
        if (recordLogs_) logs_.push_back({level, std::string(text)});
        echo = echo_;
    }
    if (echo) echo(level, text);
}

void HeadlessShell::SetEcho(std::function<void(LogLevel, std::string_view)> echo) {
    std::lock_guard lock(mutex_);
    echo_ = std::move(echo);
}

void HeadlessShell::SetRecordLogs(bool record) {
    std::lock_guard lock(mutex_);
    recordLogs_ = record;
}

void HeadlessShell::Emit(std::string_view name, Values values) {
    {
        std::lock_guard lock(mutex_);
        emitted_.push_back({std::string(name), values});
    }
    RunListeners(name, values);
}

void HeadlessShell::EmitFromPage(std::string_view name, Values values) { RunListeners(name, values); }

void HeadlessShell::RunListeners(std::string_view name, const Values& values) {
    for (auto& callback : listeners_.Of(name)) {
        tasks_.Spawn([callback = std::move(callback), values](std::stop_token) { callback(values); });
    }
}

void HeadlessShell::Listen(std::string name, EventCallback callback) {
    listeners_.Add(std::move(name), std::move(callback));
}

base::Result<std::string> HeadlessShell::OpenDirectoryDialog(std::string title) {
    std::lock_guard lock(mutex_);
    dialogTitles_.push_back(std::move(title));
    if (dialogAnswers_.empty()) return std::string();
    auto answer = std::move(dialogAnswers_.front());
    dialogAnswers_.pop_front();
    return answer;
}

void HeadlessShell::QueueDialogAnswer(base::Result<std::string> answer) {
    std::lock_guard lock(mutex_);
    dialogAnswers_.push_back(std::move(answer));
}

void HeadlessShell::OnFileDrop(DropCallback callback) {
    std::lock_guard lock(mutex_);
    dropCallbacks_.push_back(std::move(callback));
}

void HeadlessShell::Drop(int x, int y, const std::vector<std::string>& paths) {
    std::vector<DropCallback> callbacks;
    {
        std::lock_guard lock(mutex_);
        callbacks = dropCallbacks_;
    }
    for (auto& callback : callbacks) callback(x, y, paths);
}

void HeadlessShell::OpenURL(std::string url) {
    std::lock_guard lock(mutex_);
    openedURLs_.push_back(std::move(url));
}

void HeadlessShell::SetBindings(std::vector<Binding> bindings) {
    std::lock_guard lock(mutex_);
    bridge_.emplace(std::move(bindings));
}

base::Result<nlohmann::json> HeadlessShell::Call(std::string_view method, nlohmann::json arguments) {
    const Bridge* bridge = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!bridge_) return base::Fail("no bound objects");
        bridge = &*bridge_;
    }
    return bridge->Call(method, arguments);
}

std::vector<HeadlessShell::LogLine> HeadlessShell::Logs() const {
    std::lock_guard lock(mutex_);
    return logs_;
}

bool HeadlessShell::Logged(LogLevel level, std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(logs_.begin(), logs_.end(),
                       [&](const LogLine& line) { return line.level == level && line.text == text; });
}

std::vector<HeadlessShell::Emission> HeadlessShell::Emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

std::vector<std::string> HeadlessShell::DialogTitles() const {
    std::lock_guard lock(mutex_);
    return dialogTitles_;
}

std::vector<std::string> HeadlessShell::OpenedURLs() const {
    std::lock_guard lock(mutex_);
    return openedURLs_;
}

}  // namespace shell
