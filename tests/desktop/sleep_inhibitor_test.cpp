/*
 * Checks the sleep lock over real D-Bus traffic, without touching the machine's own logind.
 * FakeLogind starts a private bus, puts python3-dbusmock's logind on it and points
 * DBUS_SYSTEM_BUS_ADDRESS there, so it must exist before an inhibitor is used. The tests take a
 * lock directly or through a FileHandler run, then ask the mock over a separate connection which
 * locks it holds. The last test points the address at a missing socket to show that a run goes on
 * without a lock.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "desktop/sleep_inhibitor.hpp"
#include "file/file_handler.hpp"
#include "shell/headless_shell.hpp"
#include "support/temp_tree.hpp"

namespace {

using shell::LogLevel;

// A child process, ended and reaped with its scope.
class Child {
public:
    // Runs `argv` with `env` added to ours; with `readLine`, the first line it writes to its standard
    // output is kept in `line`.
    Child(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env, bool readLine = false) {
        int out[2] = {-1, -1};
        // If the pipe fails, no process is started: pid_ stays -1 and line stays empty.
        if (readLine && ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (readLine) {
                ::dup2(out[1], 1);
                ::close(out[0]);
                ::close(out[1]);
            }
            // Runs after the fork, so the variables reach the new program and leave the test's own
            // environment as it was.
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            // execvp wants a null-terminated array of mutable pointers. They point into argv, this
            // constructor's own copy, which lives until the program is replaced.
            std::vector<char*> args;
            for (auto& arg : argv) args.push_back(arg.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        if (!readLine) return;
        ::close(out[1]);
        // The stream takes over the read end and closes it when the constructor ends.
        std::unique_ptr<FILE, int (*)(FILE*)> stream(::fdopen(out[0], "r"), &std::fclose);
        char buffer[512] = {};
        // Blocks until the child has written a line or closed its output. The newline is stripped
        // below, since the line is used as a bus address.
        if (stream && std::fgets(buffer, sizeof buffer, stream.get()) != nullptr) line = buffer;
        while (!line.empty() && line.back() == '\n') line.pop_back();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        // pid_ is -1 when nothing was started, and kill with -1 would signal every process this
        // user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // Waiting for the child keeps it from staying behind as a zombie, and it has really ended
        // before the next member is torn down.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    std::string line;

private:
    pid_t pid_ = -1;
};

// Sets an environment variable for its scope and puts back what was there (or its absence).
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    // Empty when the variable was not set, which is different from being set to an empty text; the
    // destructor then unsets it.
    std::optional<std::string> old_;
};

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// A bus of our own that stands in for the system bus, with python3-dbusmock's logind on it.
class FakeLogind {
public:
    FakeLogind()
        : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, true),
          mock_({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"},
                {{"DBUS_SYSTEM_BUS_ADDRESS", daemon_.line}}),
          systemBus_("DBUS_SYSTEM_BUS_ADDRESS", daemon_.line) {
        // A connection of the test's own, apart from the one the inhibitor uses. As a client of a
        // message bus it must authenticate and register first, which these two flags ask for. On
        // failure it is null and Ready() stays false.
        connection_.reset(g_dbus_connection_new_for_address_sync(
            daemon_.line.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        if (connection_) ready_ = WaitForName();
    }

    [[nodiscard]] bool Ready() const { return ready_; }

    // (what, who, why, mode) of every inhibitor logind holds.
    [[nodiscard]] std::vector<std::tuple<std::string, std::string, std::string, std::string>> Inhibitors() const {
        std::vector<std::tuple<std::string, std::string, std::string, std::string>> listed;
        GVariant* reply = g_dbus_connection_call_sync(connection_.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                                      "org.freedesktop.login1.Manager", "ListInhibitors", nullptr,
                                                      G_VARIANT_TYPE("(a(ssssuu))"), G_DBUS_CALL_FLAGS_NONE, 10000,
                                                      nullptr, nullptr);
        if (reply == nullptr) return listed;
        GVariantIter* iter = nullptr;
        g_variant_get(reply, "(a(ssssuu))", &iter);
        // The "&s" formats lend pointers into the reply, so the texts are copied into the list
        // before the reply is released.
        const gchar *what, *who, *why, *mode;
        guint32 uid = 0, pid = 0;
        while (g_variant_iter_loop(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid)) {
            listed.emplace_back(what, who, why, mode);
        }
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return listed;
    }

    // True once logind lists no inhibitor: it learns of a closed descriptor on its own time.
    [[nodiscard]] bool AllReleased() const {
        // The steady clock keeps the ten-second limit right even if the system time is changed
        // meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Inhibitors().empty()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    // Until the mock owns its name: a watch on the bus, bounded by a time-out that only fails.
    bool WaitForName() {
        // The watch delivers its callbacks to the context that is the thread's default when it is
        // created, so the new one has to be pushed before the watch is set up.
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        struct State {
            bool appeared = false;
            bool timedOut = false;
        } state;
        // The callback also comes when the name is already owned, so it does not matter whether
        // the mock was faster than this call.
        const guint watch = g_bus_watch_name_on_connection(
            connection_.get(), "org.freedesktop.login1", G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<State*>(data)->appeared = true; },
            nullptr, &state, nullptr);
        // The loop below blocks inside each iteration. This source wakes it after 30 seconds if
        // the name never appears.
        GSource* timeout = g_timeout_source_new_seconds(30);
        g_source_set_callback(
            timeout, +[](gpointer data) -> gboolean {
                static_cast<State*>(data)->timedOut = true;
                return G_SOURCE_REMOVE;
            },
            &state, nullptr);
        g_source_attach(timeout, context);
        while (!state.appeared && !state.timedOut) g_main_context_iteration(context, TRUE);
        g_source_destroy(timeout);
        g_source_unref(timeout);
        // The watch and the timer both point at state on this stack frame, so they are removed
        // before the function returns.
        g_bus_unwatch_name(watch);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        return state.appeared;
    }

    // The order of these members matters. The mock and the variable need the address the daemon
    // printed, and destruction runs backwards: connection, variable, mock, and the daemon last.
    Child daemon_;
    Child mock_;
    ScopedEnv systemBus_;  // the program's side finds the stand-in as the system bus
    std::unique_ptr<GDBusConnection, GObjectUnref> connection_;
    bool ready_ = false;
};

// The one entry expected during an upload, in the order Inhibitors() returns it: what, who, why,
// mode.
const std::tuple<std::string, std::string, std::string, std::string> kOurs{"sleep:idle", "ZOVARez",
                                                                          "Uploading drone imagery", "block"};

TEST(SleepInhibitor, HoldsTheLockUntilDroppedThenReleasesIt) {
    FakeLogind logind;
    ASSERT_TRUE(logind.Ready()) << "dbus-daemon or python3-dbusmock missing (scripts/setup installs them)";
    shell::HeadlessShell headless;
    desktop::SleepInhibitor inhibitor;
    {
        // The returned object is the lock. It is held exactly as long as this scope keeps the
        // pointer.
        const auto held = inhibitor.Inhibit(shell::Context(headless));
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(logind.Inhibitors(), (std::vector{kOurs}));
    }
    EXPECT_TRUE(logind.AllReleased());
    // In the language the pages show.
    {
        // The same inhibitor is asked again after its first lock was released, this time with a
        // reason of its own.
        const auto held = inhibitor.Inhibit(shell::Context(headless), desktop::UploadReason(base::Language::Italian));
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(logind.Inhibitors(), (std::vector{std::tuple<std::string, std::string, std::string, std::string>{
                                           "sleep:idle", "ZOVARez", "Caricamento delle immagini del drone", "block"}}));
    }
}

TEST(SleepInhibitor, ARunHoldsTheLockFromItsStartToEveryEnd) {
    FakeLogind logind;
    ASSERT_TRUE(logind.Ready());
    shell::HeadlessShell headless;
    testing_support::TempTree tree;
    tree.File("flight/a.jpg", "abc");
    // A folder without any image, used below for a hand-off that cannot start.
    tree.File("nothing/readme.txt", "abc");
    desktop::SleepInhibitor inhibitor;
    // Filled from the upload callback without a mutex: flight holds a single image, so there is
    // one call, and the list is read after handlePath has returned.
    std::vector<std::size_t> heldDuringUpload;
    file::FileHandler handler(
        [&](std::stop_token, const kavlo::UploadItem&) -> kavlo::UploadResult {
            heldDuringUpload.push_back(logind.Inhibitors().size());
            return {};
        },
        shell::Context(headless));
    // The handler sees only a shared_ptr<void>. It needs to know nothing about the lock except
    // when to let go of it.
    handler.SetKeepAwake([&](const shell::Context& ctx) -> std::shared_ptr<void> { return inhibitor.Inhibit(ctx); });

    ASSERT_TRUE(handler.handlePath(tree.Path("flight"), "drone"));
    // One upload took place, and one lock was held while it ran.
    EXPECT_EQ(heldDuringUpload, (std::vector<std::size_t>{1}));
    EXPECT_TRUE(logind.AllReleased());

    // A hand-off that fails to start lets it go as well.
    EXPECT_FALSE(handler.handlePath(tree.Path("nothing"), "drone"));
    EXPECT_TRUE(logind.AllReleased());
}

TEST(SleepInhibitor, WithoutASystemBusTheRunGoesOnAndItIsSaidOnceAtInfo) {
    // No bus listens at this path, so connecting fails. The variable is set before the inhibitor
    // exists and put back when the test ends.
    const ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zovarez-test-bus");
    shell::HeadlessShell headless;
    testing_support::TempTree tree;
    tree.File("a.jpg", "abc");
    desktop::SleepInhibitor inhibitor;
    int uploads = 0;
    file::FileHandler handler(
        [&](std::stop_token, const kavlo::UploadItem&) -> kavlo::UploadResult {
            ++uploads;
            return {};
        },
        shell::Context(headless));
    handler.SetKeepAwake([&](const shell::Context& ctx) -> std::shared_ptr<void> { return inhibitor.Inhibit(ctx); });
    // Two runs of one file each make two uploads, and both must succeed without the lock.
    for (int run = 0; run < 2; ++run) ASSERT_TRUE(handler.handlePath(tree.root(), "drone"));
    EXPECT_EQ(uploads, 2);
    int infos = 0;
    for (const auto& line : headless.Logs()) {
        // Only the start of the text is compared, because the bus error that follows varies. Two
        // runs must give one such line, and none at error level.
        if (line.level == LogLevel::Info && line.text.starts_with("Cannot keep the machine awake during the upload: ")) ++infos;
        EXPECT_NE(line.level, LogLevel::Error) << line.text;
    }
    EXPECT_EQ(infos, 1);
}

}  // namespace
