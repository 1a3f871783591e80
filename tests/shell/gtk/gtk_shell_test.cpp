// The real window under a virtual display: pages in a WebKitGTK view talking to the native side.
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "app/app.hpp"
#include "build_paths.hpp"
#include "shell/gtk/ui_thread.hpp"
#include "support/temp_tree.hpp"
#include "support/test_server.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Private data, cache and browser settings for the whole test process, set before GTK starts.
struct IsolatedDesktop {
    testing_support::TempTree tree;
    fs::path root{tree.root()};
    fs::path browserLog;

    IsolatedDesktop() {
        browserLog = root / "browser.log";
        fs::create_directories(root / "data/applications");
        fs::create_directories(root / "config");
        fs::create_directories(root / "cache");
        const fs::path script = root / "fake-browser";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << browserLog.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(root / "data/applications/fake-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(root / "config/mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                                                     << "x-scheme-handler/https=fake-browser.desktop\n";
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    }
};
const IsolatedDesktop desktop;

void QuitSoon() {
    g_idle_add(+[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
}

// One window run: the App's methods plus a probe the test pages report to.
class Window {
public:
    explicit Window(std::vector<app::Runnable> runnables = {}) : state_(std::make_shared<State>(std::move(runnables))) {}

    // Called on the reporting page's task.
    std::function<void(const json& report, const shell::Context& ctx)> onReport;

    bool Run(const std::string& startURL, int timeoutSeconds = 30, std::string pageOrigin = shell::gtk::kPageOrigin) {
        shell::gtk::WindowOptions options;
        options.pageOrigin = std::move(pageOrigin);
        options.title = "ZOVARez";
        options.background = {27, 38, 54, 1};
        options.assets = {shell::gtk::Assets::Kind::Directory, gtk_test::kTestPages};
        options.environment = {"development", "linux"};
        options.logThreshold = shell::LogLevel::Debug;
        options.startURL = startURL;
        state_->uiThread = std::this_thread::get_id();
        state_->onReport = onReport;
        // The shell lives on after the run, as in the program, and a task it started may still call
        // in once this window is gone: every callback holds the state.
        options.onDomReady = [state = state_](const shell::Context& ctx) {
            if (std::this_thread::get_id() == state->uiThread) state->ranOnUiThread = true;
            {
                std::lock_guard lock(state->mutex);
                state->context = ctx;
                ++state->domReadyCalls;
            }
            state->contextSet.notify_all();
            state->application.OnDomReady(ctx);
        };
        for (shell::Binding binding : state_->application.Bindings()) {
            binding.invoke = [state = state_, invoke = std::move(binding.invoke)](const json& arguments) {
                return invoke(arguments);
            };
            options.bindings.push_back(std::move(binding));
        }
        options.bindings.push_back({"test.Probe.Report", 1, [state = state_](const json& arguments) -> base::Result<json> {
                                        if (std::this_thread::get_id() == state->uiThread) state->ranOnUiThread = true;
                                        const json report = arguments.at(0);
                                        shell::Context ctx;
                                        {
                                            // A page may report before its load finished.
                                            std::unique_lock lock(state->mutex);
                                            state->reports.push_back(report);
                                            state->contextSet.wait_for(lock, std::chrono::seconds(10),
                                                                       [&] { return state->context.Valid(); });
                                            ctx = state->context;
                                        }
                                        if (state->onReport) state->onReport(report, ctx);
                                        return json(nullptr);
                                    }});
        timedOut_ = false;
        const guint timer = g_timeout_add_seconds(
            static_cast<guint>(timeoutSeconds),
            +[](gpointer data) -> gboolean {
                static_cast<Window*>(data)->timedOut_ = true;
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            this);
        const auto result = shell::gtk::Run(std::move(options));
        if (!timedOut_) g_source_remove(timer);
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        return result && !timedOut_;
    }

    std::vector<json> Reports() {
        std::lock_guard lock(state_->mutex);
        return state_->reports;
    }
    // Bound calls and DOM-ready run on tasks of their own, never on the GTK thread.
    bool RanOnUiThread() const { return state_->ranOnUiThread; }
    int DomReadyCalls() {
        std::lock_guard lock(state_->mutex);
        return state_->domReadyCalls;
    }
    // Off the GTK thread: until `count` loads have finished (a page reports while it still loads).
    void WaitDomReadyCalls(int count) {
        std::unique_lock lock(state_->mutex);
        state_->contextSet.wait_for(lock, std::chrono::seconds(10), [&] { return state_->domReadyCalls >= count; });
    }

private:
    struct State {
        explicit State(std::vector<app::Runnable> runnables)
            : application(std::make_shared<oidc::OIDC>(oidc::Options{}), std::make_shared<file::FileHandler>(nullptr),
                          std::move(runnables)) {}
        app::App application;
        std::function<void(const json& report, const shell::Context& ctx)> onReport;
        std::mutex mutex;
        std::condition_variable contextSet;
        shell::Context context;
        std::vector<json> reports;
        int domReadyCalls = 0;
        std::thread::id uiThread;
        std::atomic<bool> ranOnUiThread{false};
    };
    std::shared_ptr<State> state_;
    std::atomic<bool> timedOut_{false};
};

TEST(GtkShellWindow, PageCallsOfAppAnswerTheExpectedJson) {
    Window window;
    window.onReport = [](const json&, const shell::Context&) { QuitSoon(); };
    ASSERT_TRUE(window.Run("app://zovarez/calls.html"));
    ASSERT_EQ(window.Reports().size(), 1u);
    const json results = window.Reports()[0];

    EXPECT_EQ(results["IsLoggedIn"], json::parse(R"({"Initialized":false,"Logged":false})"));
    for (const char* text : {"GetAccessToken", "GetUserEmail", "GetUserName"}) EXPECT_EQ(results[text], "") << text;
    for (const char* none : {"Logout", "SelectFolder", "GetRun"}) EXPECT_TRUE(results[none].is_null()) << none;
    EXPECT_EQ(results["IsUploading"], false);
    EXPECT_EQ(results["TotalMedia"], 0);
    EXPECT_EQ(results["CurrentMedia"], 0);
    EXPECT_EQ(results["FailedMedia"], 0);
    EXPECT_EQ(results["Reset"], true);
    EXPECT_EQ(results["ResetRun"], false);
    EXPECT_EQ(results["SetOrganizationUUID"], false);

    EXPECT_EQ(results["wrongCount"], "app.App.SetOrganizationUUID takes 1 argument(s), got 0");
    EXPECT_NE(results["wrongType"].get<std::string>().find("cannot decode"), std::string::npos);
    EXPECT_EQ(results["unknown"]["ok"], false);
    EXPECT_EQ(results["unknown"]["error"], "unknown method: app.App.DropDatabase");
    EXPECT_EQ(results["malformed"]["error"], "message values are not a list");
    EXPECT_EQ(results["oversized"]["error"], "message too large");
    EXPECT_EQ(results["runtimeKeys"], json::parse(R"(["app","runtime","test"])"));
    EXPECT_FALSE(window.RanOnUiThread());
}

TEST(GtkShellWindow, EventsGoBothWaysWithCountsAndUnlisten) {
    Window window;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<json> pongs;
    std::atomic<int> nativePings{0};
    std::optional<std::jthread> driver;

    window.onReport = [&](const json&, const shell::Context& ctx) {
        ctx.shell().Listen("PING", [&](const shell::Values&) { ++nativePings; });
        ctx.shell().Listen("PONG", [&](const shell::Values& values) {
            std::lock_guard lock(mutex);
            pongs.push_back(values);
            changed.notify_all();
        });
        driver.emplace([&, ctx] {
            const auto waitFor = [&](std::size_t count) {
                std::unique_lock lock(mutex);
                return changed.wait_for(lock, std::chrono::seconds(10), [&] { return pongs.size() >= count; });
            };
            ctx.shell().Emit("PING", json::array({"a", 1, {{"k", true}}}));
            waitFor(1);
            ctx.shell().Emit("GONE", json::array({1}));
            ctx.shell().Emit("PING", json::array({"b"}));
            waitFor(2);
            QuitSoon();
        });
    };
    ASSERT_TRUE(window.Run("app://zovarez/events.html"));
    driver.reset();

    ASSERT_EQ(pongs.size(), 2u);
    EXPECT_EQ(pongs[0], json::parse(R"([{"received":["a",1,{"k":true}],"seen":{"once":1,"all":1,"off":0}}])"));
    // The count-1 listener is gone, and so is the unlistened one.
    EXPECT_EQ(pongs[1], json::parse(R"([{"received":["b"],"seen":{"once":1,"all":2,"off":0}}])"));
    // A native emit also reaches native listeners.
    EXPECT_EQ(nativePings.load(), 2);
}

TEST(GtkShellWindow, DomReadyRunsTheStartUpTasksOnceAcrossReloads) {
    std::atomic<int> runs{0};
    Window window({[&](const shell::Context&) {
        ++runs;
        return base::Ok();
    }});
    window.onReport = [](const json&, const shell::Context&) {
        // Let the last load finish so its DOM-ready is counted too.
        g_timeout_add(500, +[](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
    };
    ASSERT_TRUE(window.Run("app://zovarez/reload.html"));
    ASSERT_EQ(window.Reports().size(), 1u);
    EXPECT_EQ(window.Reports()[0]["loads"], 4);
    EXPECT_GE(window.DomReadyCalls(), 4);
    EXPECT_EQ(runs.load(), 1);
}

TEST(GtkShellWindow, UnknownPathsServeTheIndexPageForClientSideRoutes) {
    Window window;
    window.onReport = [](const json&, const shell::Context&) { QuitSoon(); };
    ASSERT_TRUE(window.Run("app://zovarez/some/route"));
    ASSERT_EQ(window.Reports().size(), 1u);
    EXPECT_EQ(window.Reports()[0]["index"], "/some/route");
}

TEST(GtkShellWindow, AForeignPageCannotReachTheBridgeAndARedirectBringsThePagesBack) {
    std::mutex mutex;
    std::string foreignReport;
    testing_support::TestServer serving;
    httplib::Server& server = serving.server();
    server.Get("/foreign", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"(<!doctype html><html><body><script>
(async () => {
  const found = { zovarez: typeof window.zovarez,
                  handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.native) };
  // Speak the relay's protocol: nobody may answer on a foreign page.
  let answered = false;
  document.addEventListener('zovarez:from-native', () => { answered = true; });
  document.dispatchEvent(new CustomEvent('zovarez:to-native', { detail: JSON.stringify({ id: 1,
    message: { kind: 'call', name: 'test.Probe.Report', values: [{ foreign: true }] } }) }));
  await new Promise((resolve) => setTimeout(resolve, 500));
  found.answered = answered;
  await fetch('/report', { method: 'POST', body: JSON.stringify(found) });
  location.href = '/redirect';
})();
</script></body></html>)", "text/html");
    });
    server.Post("/report", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        foreignReport = request.body;
        response.status = 204;
    });
    server.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("app://zovarez/back.html", 302);
    });

    Window window;
    window.onReport = [&window](const json&, const shell::Context&) {
        window.WaitDomReadyCalls(2);  // the foreign page's and the one back on our origin
        QuitSoon();
    };
    const bool ran = window.Run(serving.URL() + "/foreign");
    ASSERT_TRUE(ran);

    ASSERT_FALSE(foreignReport.empty());
    EXPECT_EQ(json::parse(foreignReport), json::parse(R"({"zovarez":"undefined","handler":"undefined","answered":false})"));
    // Only the page back on our origin reached the probe.
    ASSERT_EQ(window.Reports().size(), 1u);
    EXPECT_EQ(window.Reports()[0]["back"], "app://zovarez/back.html");
    EXPECT_GE(window.DomReadyCalls(), 2);
}

TEST(GtkShellWindow, AFailedLoadIsNoDomReady) {
    // A port that takes the connection and never answers.
    testing_support::StalledListener listener;
    Window window;
    g_timeout_add(3000, +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    window.Run(listener.URL() + "/");
    EXPECT_EQ(window.DomReadyCalls(), 0);
}

TEST(GtkShellWindow, ADevelopmentOriginGetsTheRuntimeAndTheSameHostOnAnotherPortDoesNot) {
    std::mutex mutex;
    std::string otherReport;
    testing_support::TestServer otherServer;
    testing_support::TestServer pagesServer;
    httplib::Server& other = otherServer.server();
    httplib::Server& pages = pagesServer.server();
    const int otherPort = otherServer.port();
    pages.Get("/", [otherPort](const httplib::Request&, httplib::Response& response) {
        response.set_content("<!doctype html><html><body><script>(async () => {"
                             "await window.zovarez.test.Probe.Report({ origin: location.origin });"
                             "location.href = 'http://127.0.0.1:" + std::to_string(otherPort) + "/';"
                             "})();</script></body></html>", "text/html");
    });
    other.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<!doctype html><html><body><script>"
                             "fetch('/report', { method: 'POST', body: typeof window.zovarez });"
                             "</script></body></html>", "text/html");
    });
    other.Post("/report", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            otherReport = request.body;
        }
        response.status = 204;
        QuitSoon();
    });

    const std::string origin = pagesServer.URL();
    Window window;
    const bool ran = window.Run(origin + "/", 30, origin);
    ASSERT_TRUE(ran);
    ASSERT_EQ(window.Reports().size(), 1u);
    EXPECT_EQ(window.Reports()[0]["origin"], origin);
    EXPECT_EQ(otherReport, "undefined");
}

int RunCommand(const std::string& command) { return std::system(command.c_str()); }

TEST(GtkShellWindow, TheFolderDialogAnswersTheChosenPathAndEmptyWhenCancelled) {
    const fs::path chosen = desktop.root / "Flight folder 1";
    fs::create_directories(chosen / "inner");
    std::vector<base::Result<std::string>> answers;
    std::optional<std::jthread> driver;

    Window window;
    window.onReport = [&](const json&, const shell::Context& ctx) {
        driver.emplace([&, ctx] {
            // A freshly mapped dialog may miss the first keys (slow sanitized builds): repeat the
            // keys until it has answered.
            const auto drive = [](const std::string& keys, const std::atomic<bool>& answered) {
                for (int attempt = 0; attempt < 6 && !answered; ++attempt) {
                    RunCommand("id=$(xdotool search --sync --onlyvisible --name '^Select a folder$' | head -1); "
                               "sleep 1; xdotool windowfocus \"$id\"; sleep 0.3; " + keys);
                    for (int wait = 0; wait < 50 && !answered; ++wait) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                }
            };
            std::atomic<bool> answered{false};
            std::jthread pick([&] {
                drive("xdotool key ctrl+l; sleep 0.3; xdotool key ctrl+a; xdotool type --delay 40 '" + chosen.string() +
                          "'; sleep 0.3; xdotool key Delete; sleep 0.2; xdotool key Return",
                      answered);
            });
            answers.push_back(ctx.shell().OpenDirectoryDialog("Select a folder"));
            answered = true;
            pick.join();
            answered = false;
            std::jthread cancel([&] { drive("xdotool key Escape", answered); });
            answers.push_back(ctx.shell().OpenDirectoryDialog("Select a folder"));
            answered = true;
            cancel.join();
            QuitSoon();
        });
    };
    ASSERT_TRUE(window.Run("app://zovarez/index.html", 60));
    driver.reset();
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_TRUE(answers[0]) << answers[0].error().message;
    EXPECT_EQ(*answers[0], chosen.string());
    ASSERT_TRUE(answers[1]);
    EXPECT_EQ(*answers[1], "");
}

TEST(GtkShellWindow, OpenURLReachesTheSystemBrowserOnlyForHttp) {
    fs::remove(desktop.browserLog);
    Window window;
    window.onReport = [](const json&, const shell::Context& ctx) {
        ctx.shell().OpenURL("file:///etc/passwd");
        ctx.shell().OpenURL("javascript:alert(1)");
        ctx.shell().OpenURL("https://example.test/a?b=1&c=%20");
        for (int i = 0; i < 100 && !fs::exists(desktop.browserLog); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        QuitSoon();
    };
    ASSERT_TRUE(window.Run("app://zovarez/index.html"));
    std::ifstream log(desktop.browserLog);
    std::stringstream opened;
    opened << log.rdbuf();
    EXPECT_EQ(opened.str(), "https://example.test/a?b=1&c=%20\n");
}

TEST(GtkShellWindow, ADropFromOutsideReachesTheNativeCallbackAndThePageTarget) {
    const fs::path folder = desktop.root / "Flüge 2024";
    const fs::path image = desktop.root / "a b.jpg";
    fs::create_directories(folder);
    std::ofstream(image) << "x";

    std::mutex mutex;
    std::vector<std::pair<std::pair<int, int>, std::vector<std::string>>> nativeDrops;
    std::optional<std::jthread> driver;
    Window window;
    window.onReport = [&](const json& report, const shell::Context& ctx) {
        if (report.contains("paths")) {
            QuitSoon();
            return;
        }
        ctx.shell().OnFileDrop([&](int x, int y, const std::vector<std::string>& paths) {
            std::lock_guard lock(mutex);
            nativeDrops.push_back({{x, y}, paths});
        });
        driver.emplace([&] {
            const std::string source = std::string(gtk_test::kDragSource) + " '" + folder.string() + "' '" +
                                       image.string() + "' & sleep 1.5; ";
            RunCommand(source +
                       "xdotool mousemove 1175 95 sleep 0.3 mousedown 1 sleep 0.2 mousemove 1150 100 sleep 0.2 "
                       "mousemove 1000 200 sleep 0.2 mousemove 600 300 sleep 0.2 mousemove 300 300 sleep 0.2 "
                       "mousemove 200 300 sleep 0.3 mouseup 1; sleep 0.5; pkill -f drag_source");
        });
    };
    ASSERT_TRUE(window.Run("app://zovarez/drop.html", 40));
    driver.reset();

    ASSERT_EQ(nativeDrops.size(), 1u);
    EXPECT_EQ(nativeDrops[0].second, (std::vector<std::string>{folder.string(), image.string()}));
    EXPECT_NEAR(nativeDrops[0].first.first, 200, 5);
    EXPECT_NEAR(nativeDrops[0].first.second, 300, 5);
    const auto reports = window.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1]["paths"], json({folder.string(), image.string()}));
    // The web view did not open the dropped file.
    EXPECT_EQ(reports[1]["href"], "app://zovarez/drop.html");
}

// The program's window among the toplevels (WebKit may keep others).
GtkWindow* ProgramWindow() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = windows; item != nullptr; item = item->next) {
        const gchar* title = gtk_window_get_title(GTK_WINDOW(item->data));
        if (title != nullptr && std::string_view(title) == "ZOVARez") found = GTK_WINDOW(item->data);
    }
    g_list_free(windows);
    return found;
}

TEST(GtkShellWindow, ClosingAsksTheCallbackWhichMayKeepTheWindowAndQuitClosesWithoutAsking) {
    std::atomic<int> asked{0};
    std::atomic<bool> stillOpen{false};
    std::atomic<bool> timedOut{false};
    std::once_flag once;
    shell::gtk::WindowOptions options;
    options.title = "ZOVARez";
    options.assets = {shell::gtk::Assets::Kind::Directory, gtk_test::kTestPages};
    options.environment = {"development", "linux"};
    options.startURL = "app://zovarez/index.html";
    options.onDomReady = [&](const shell::Context& ctx) {
        std::call_once(once, [&] {
            ctx.shell().OnCloseRequest([&] {
                ++asked;
                return true;  // a run is under way: the pages will ask
            });
            shell::Shell* shell = &ctx.shell();
            // The user's close (GTK sends delete-event from an idle of its own, ahead of ours), then
            // a look at the window, then the pages' Quit.
            shell::gtk::PostToUi([&, shell] {
                if (GtkWindow* window = ProgramWindow()) gtk_window_close(window);
                shell::gtk::PostToUi([&, shell] {
                    stillOpen = ProgramWindow() != nullptr;
                    shell->Quit();
                });
            });
        });
    };
    const guint timer = g_timeout_add_seconds(
        30, +[](gpointer data) -> gboolean {
            static_cast<std::atomic<bool>*>(data)->store(true);
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        &timedOut);
    ASSERT_TRUE(shell::gtk::Run(std::move(options)));
    if (!timedOut) g_source_remove(timer);
    EXPECT_FALSE(timedOut.load());
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(stillOpen.load());
}

}  // namespace
