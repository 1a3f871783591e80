/*
 * Stands in for the desktop in memory: what the program asks for is stored in one locked record,
 * and the test reads copies of it or acts as the user and the page. Callbacks are copied out of
 * the record and called after the lock is released, so they may call the shell again. Event
 * listeners run as tasks; the echo, drop and close callbacks run on the calling thread.
 */
#include "shell/headless_shell.hpp"

#include <algorithm>

namespace shell {

HeadlessShell::HeadlessShell(Environment environment) : environment_(std::move(environment)) {}

HeadlessShell::~HeadlessShell() {
    // The stop request comes first: a task that runs until it is told to stop would otherwise keep
    // the wait from ending.
    tasks_.RequestStop();
    tasks_.WaitIdle();
}

void HeadlessShell::Log(LogLevel level, std::string_view text) {
    auto echo = record_.WithLocked([&](Record& record) {
        if (record.recordLogs) record.logs.push_back({level, std::string(text)});
        return record.echo;
    });
    if (echo) echo(level, text);
}

void HeadlessShell::SetEcho(std::function<void(LogLevel, std::string_view)> echo) {
    record_.WithLocked([&](Record& record) { record.echo = std::move(echo); });
}

// Switching this off keeps the lines already stored, so Logs still returns them.
void HeadlessShell::SetRecordLogs(bool record) {
    record_.WithLocked([&](Record& recorded) { recorded.recordLogs = record; });
}

// The event is recorded before its listeners start, so a listener already finds it in Emitted.
void HeadlessShell::Emit(std::string_view name, Values values) {
    record_.WithLocked([&](Record& record) { record.emitted.push_back({std::string(name), values}); });
    RunListeners(name, values);
}

// Not recorded: Emitted shows what the program sent, not what the page sent.
void HeadlessShell::EmitFromPage(std::string_view name, Values values) { RunListeners(name, values); }

void HeadlessShell::RunListeners(std::string_view name, const Values& values) {
    for (auto& callback : listeners_.Of(name)) {
        // Each listener gets a task and a copy of the values of its own, so the caller's values
        // may go away at once. WaitIdle waits for these tasks too.
        tasks_.Spawn([callback = std::move(callback), values](std::stop_token) { callback(values); });
    }
}

void HeadlessShell::Listen(std::string name, EventCallback callback) {
    listeners_.Add(std::move(name), std::move(callback));
}

// The title is recorded even when no answer is left. With /a and /b queued, three calls return /a,
// /b and an empty string.
base::Result<std::string> HeadlessShell::OpenDirectoryDialog(std::string title) {
    return record_.WithLocked([&](Record& record) -> base::Result<std::string> {
        record.dialogTitles.push_back(std::move(title));
        if (record.dialogAnswers.empty()) return std::string();
        auto answer = std::move(record.dialogAnswers.front());
        record.dialogAnswers.pop_front();
        return answer;
    });
}

void HeadlessShell::OnCloseRequest(CloseCallback callback) {
    record_.WithLocked([&](Record& record) { record.closeCallback = std::move(callback); });
}

// A callback that returns true keeps the window open: nothing is marked closed and tasks go on.
// Otherwise the shell counts as closed and its tasks are asked to stop, without waiting for them.
// Quit does the same but does not ask the callback.
bool HeadlessShell::RequestClose() {
    auto callback = record_.WithLocked([](const Record& record) { return record.closeCallback; });
    if (callback && callback()) return false;
    record_.WithLocked([](Record& record) { record.closed = true; });
    tasks_.RequestStop();
    return true;
}

void HeadlessShell::Quit() {
    record_.WithLocked([](Record& record) { record.closed = true; });
    tasks_.RequestStop();
}

bool HeadlessShell::Closed() const {
    return record_.WithLocked([](const Record& record) { return record.closed; });
}

void HeadlessShell::QueueDialogAnswer(base::Result<std::string> answer) {
    record_.WithLocked([&](Record& record) { record.dialogAnswers.push_back(std::move(answer)); });
}

void HeadlessShell::OnFileDrop(DropCallback callback) {
    record_.WithLocked([&](Record& record) { record.dropCallbacks.push_back(std::move(callback)); });
}

void HeadlessShell::Drop(int x, int y, const std::vector<std::string>& paths) {
    // Works on a copy, so a callback registered during a drop first sees the next one.
    const auto callbacks = record_.WithLocked([](const Record& record) { return record.dropCallbacks; });
    for (auto& callback : callbacks) callback(x, y, paths);
}

void HeadlessShell::OpenURL(std::string url) {
    record_.WithLocked([&](Record& record) { record.openedURLs.push_back(std::move(url)); });
}

void HeadlessShell::ClearWebsiteData(std::string origin) {
    record_.WithLocked([&](Record& record) { record.clearedOrigins.push_back(std::move(origin)); });
}

std::vector<std::string> HeadlessShell::ClearedOrigins() const {
    return record_.WithLocked([](const Record& record) { return record.clearedOrigins; });
}

void HeadlessShell::SetBindings(std::vector<Binding> bindings) {
    record_.WithLocked([&](Record& record) { record.bridge.emplace(std::move(bindings)); });
}

base::Result<nlohmann::json> HeadlessShell::Call(std::string_view method, nlohmann::json arguments) {
    // Only the pointer is fetched under the lock, so a bound method can log or emit while it runs.
    // SetBindings replaces the bridge behind this pointer and must not run during a call.
    const Bridge* bridge =
        record_.WithLocked([](const Record& record) { return record.bridge ? &*record.bridge : nullptr; });
    if (bridge == nullptr) return base::Fail("no bound objects");
    return bridge->Call(method, arguments);
}

std::vector<HeadlessShell::LogLine> HeadlessShell::Logs() const {
    return record_.WithLocked([](const Record& record) { return record.logs; });
}

// Compares the whole text, not a part of it, and sees only lines that were recorded.
bool HeadlessShell::Logged(LogLevel level, std::string_view text) const {
    return record_.WithLocked([&](const Record& record) {
        return std::any_of(record.logs.begin(), record.logs.end(),
                           [&](const LogLine& line) { return line.level == level && line.text == text; });
    });
}

std::vector<HeadlessShell::Emission> HeadlessShell::Emitted() const {
    return record_.WithLocked([](const Record& record) { return record.emitted; });
}

std::vector<std::string> HeadlessShell::DialogTitles() const {
    return record_.WithLocked([](const Record& record) { return record.dialogTitles; });
}

std::vector<std::string> HeadlessShell::OpenedURLs() const {
    return record_.WithLocked([](const Record& record) { return record.openedURLs; });
}

}  // namespace shell
