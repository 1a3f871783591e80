#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

// The C99 formats (%zu, %lld) on every platform: GCC checks them as gnu_printf, since MinGW's own
// printf family serves them on Windows; clang knows them as printf.
#if defined(__clang__)
#define ZOVAREZ_PRINTF_FORMAT(string_index, first_checked) __attribute__((format(printf, string_index, first_checked)))
#else
#define ZOVAREZ_PRINTF_FORMAT(string_index, first_checked) __attribute__((format(gnu_printf, string_index, first_checked)))
#endif

namespace shell {

enum class LogLevel { Debug, Info, Warning, Error };

struct Environment {
    std::string buildType;  // "production" for a release build
    std::string platform;   // "linux"
};

// The values of one event emission, always a JSON array.
using Values = nlohmann::json;
using EventCallback = std::function<void(const Values& values)>;
using DropCallback = std::function<void(int x, int y, const std::vector<std::string>& paths)>;
// Asked when the user closes the window: true keeps it open (the callback tells the pages why).
using CloseCallback = std::function<bool()>;

// What everything below App may ask of the desktop shell. Implementations are thread-safe:
// every operation may be called from any task.
class Shell {
public:
    virtual ~Shell() = default;

    virtual void Log(LogLevel level, std::string_view text) = 0;

    // Reaches every page listener and every native listener of `name` (each on a task of its own).
    virtual void Emit(std::string_view name, Values values) = 0;
    // Registers a native listener; it runs on a new task for every emission, from either side.
    virtual void Listen(std::string name, EventCallback callback) = 0;

    // Modal folder dialog. Blocks the calling task until it closes: the absolute path, "" when
    // cancelled, or an error. Must not be called on the UI thread.
    [[nodiscard]] virtual base::Result<std::string> OpenDirectoryDialog(std::string title) = 0;

    // Registers a callback for files dropped on the window (window coordinates, absolute paths in order).
    virtual void OnFileDrop(DropCallback callback) = 0;

    // Opens an http(s) URL in the system browser; other schemes and failures are only logged.
    virtual void OpenURL(std::string url) = 0;

    // Registers the one close callback, replacing an earlier one. Without one the window closes at
    // once. The callback runs on the UI thread: it must not block.
    virtual void OnCloseRequest(CloseCallback callback) = 0;
    // Closes the window without asking and ends the shell's run.
    virtual void Quit() = 0;
    // Forgets what the web view keeps for `origin`'s host (cookies, storage, cache), so that a site's
    // session there ends. Returns at once; the clearing finishes later.
    virtual void ClearWebsiteData(std::string origin) = 0;

    [[nodiscard]] virtual Environment GetEnvironment() const = 0;

    // Runs `task` on a new task of the shell's own, handing it the shell's stop token.
    virtual void Spawn(std::function<void(std::stop_token)> task) = 0;

    // Requested when the shell's run ends.
    [[nodiscard]] virtual std::stop_token StopToken() const = 0;
};

// The shell's context: what start-up tasks and records keep to log, emit and cancel.
// Cheap to copy; the shell outlives every context.
class Context {
public:
    Context() = default;
    explicit Context(Shell& shell) : shell_(&shell) {}

    [[nodiscard]] bool Valid() const { return shell_ != nullptr; }
    [[nodiscard]] Shell& shell() const { return *shell_; }
    [[nodiscard]] std::stop_token StopToken() const { return shell_ ? shell_->StopToken() : std::stop_token{}; }

    void Debug(std::string_view text) const { Log(LogLevel::Debug, text); }
    void Info(std::string_view text) const { Log(LogLevel::Info, text); }
    void Warning(std::string_view text) const { Log(LogLevel::Warning, text); }
    void Error(std::string_view text) const { Log(LogLevel::Error, text); }

    void Debugf(const char* format, ...) const ZOVAREZ_PRINTF_FORMAT(2, 3);
    void Infof(const char* format, ...) const ZOVAREZ_PRINTF_FORMAT(2, 3);
    void Warningf(const char* format, ...) const ZOVAREZ_PRINTF_FORMAT(2, 3);
    void Errorf(const char* format, ...) const ZOVAREZ_PRINTF_FORMAT(2, 3);

    void Log(LogLevel level, std::string_view text) const {
        if (shell_ != nullptr) shell_->Log(level, text);
    }

private:
    Shell* shell_ = nullptr;
};

// printf-style formatting into a std::string.
[[nodiscard]] std::string Format(const char* format, ...) ZOVAREZ_PRINTF_FORMAT(1, 2);

}  // namespace shell
