/*
 * Implements the Shell by forwarding each request to the part that handles it, and runs the
 * program from start to exit. Requests may come from tasks, so work that touches GTK is posted to
 * the GTK thread and looks the window up again there, as it may have closed. Run claims the
 * single-instance role, builds the window, connects its handlers, loads the page and enters the
 * main loop; afterwards it stops the tasks and releases those waiting for a dialog.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <memory>

#include "shell/gtk/bridge_relay.hpp"
#include "shell/gtk/close_guard.hpp"
#include "shell/gtk/compat.hpp"
#include "shell/gtk/file_drops.hpp"
#include "shell/gtk/folder_dialog.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/ui_thread.hpp"
#include "shell/gtk/web_window.hpp"
#include "shell/logger.hpp"
#include "shell/tasks.hpp"
#include "shell/window.hpp"

namespace shell::gtk {
namespace {

// The Shell of the real window: ties the window, the bridge relay, dialogs and drops together.
class GtkShell final : public Shell {
public:
    // options_ has to be the first member, because the others read it after the argument has been
    // moved from. The callbacks reach dialogs_ and drops_, which are constructed after the parts
    // that receive them, so they must not be called during construction.
    explicit GtkShell(WindowOptions options)
        : options_(std::move(options)),
          logger_(options_.logThreshold),
          window_(options_, {.domReady = [this] { OnDomReady(); }, .closed = [this] { dialogs_.WindowClosed(); }}),
          relay_(options_.bindings, options_.pageOrigin,
                 {.shell = *this,
                  .tasks = tasks_,
                  .window = window_,
                  .fileDrop = [this](bool enabled) { drops_.SetPageWantsDrops(enabled); }}),
          dialogs_(window_),
          drops_(relay_, tasks_) {}

    base::Result<void> Run();

    // Shell
    void Log(LogLevel level, std::string_view text) override { logger_.Write(level, text); }
    void Emit(std::string_view name, Values values) override { relay_.Emit(name, std::move(values)); }
    void Listen(std::string name, EventCallback callback) override {
        relay_.Listen(std::move(name), std::move(callback));
    }
    base::Result<std::string> OpenDirectoryDialog(std::string title) override {
        return dialogs_.Open(std::move(title));
    }
    void OnFileDrop(DropCallback callback) override { drops_.Add(std::move(callback)); }
    void OpenURL(std::string url) override;
    void OnCloseRequest(CloseCallback callback) override { closeGuard_.Set(std::move(callback)); }
    void Quit() override;
    void ClearWebsiteData(std::string origin) override;
    Environment GetEnvironment() const override { return options_.environment; }
    void Spawn(std::function<void(std::stop_token)> task) override { tasks_.Spawn(std::move(task)); }
    std::stop_token StopToken() const override { return tasks_.StopToken(); }

private:
    void OnDomReady();

    WindowOptions options_;
    StderrLogger logger_;
    TaskGroup tasks_;
    WebWindow window_;
    BridgeRelay relay_;
    FolderDialogs dialogs_;
    FileDrops drops_;
    CloseGuard closeGuard_;
    SingleInstance instance_;
};

void GtkShell::Quit() {
    PostToUi([this] {
        // Destroying the window skips delete-event: nothing is asked; its end quits the main loop.
        if (GtkWidget* window = window_.window()) gtk_widget_destroy(window);
    });
}

void GtkShell::OnDomReady() {
    if (!options_.onDomReady) return;
    // Runs on a task, where the program's callback may block, for example in OpenDirectoryDialog,
    // which would hang the GTK thread.
    tasks_.Spawn([this](std::stop_token) { options_.onDomReady(Context(*this)); });
}

void GtkShell::OpenURL(std::string url) {
    const GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
    const std::string lowered = scheme ? GCharPtr(g_ascii_strdown(scheme.get(), -1)).get() : "";
    if (lowered != "http" && lowered != "https") {
        Log(LogLevel::Error, "refusing to open a URL that is not http(s): " + url);
        return;
    }
    PostToUi([this, url = std::move(url)] {
        struct State {
            GtkShell* shell;
            std::string url;
        };
        // Asynchronous, so a slow launch does not freeze the window. The callback takes ownership
        // of the State and frees it on success and failure alike.
        g_app_info_launch_default_for_uri_async(
            url.c_str(), nullptr, nullptr,
            +[](GObject*, GAsyncResult* result, gpointer data) {
                const std::unique_ptr<State> state(static_cast<State*>(data));
                GErrorOut error;
                if (!g_app_info_launch_default_for_uri_finish(result, error.ptr())) {
                    state->shell->Log(LogLevel::Error, "failed to open " + state->url + ": " + error.message());
                }
            },
            new State{this, url});
    });
}

void GtkShell::ClearWebsiteData(std::string origin) {
    // Website data is named by host: the cookies of every port of that host go with it.
    PostToUi([this, origin = std::move(origin)] {
        WebKitWebView* view = window_.view();
        if (view == nullptr) return;
        struct State {
            GtkShell* shell;
            // A reference of its own: the window, and the view with it, may be destroyed while the
            // fetch is under way.
            Ref<WebKitWebsiteDataManager> manager;
            std::string host;
        };
        gchar* rawHost = nullptr;
        if (!g_uri_split(origin.c_str(), G_URI_FLAGS_NONE, nullptr, nullptr, &rawHost, nullptr, nullptr, nullptr, nullptr,
                         nullptr) ||
            rawHost == nullptr) {
            g_free(rawHost);
            Log(LogLevel::Error, "cannot clear the website data of " + origin);
            return;
        }
        const GCharPtr host(rawHost);
        auto* state = new State{this, Ref<WebKitWebsiteDataManager>::Retain(webkit_web_view_get_website_data_manager(view)),
                                host.get()};
        webkit_website_data_manager_fetch(
            state->manager.get(), WEBKIT_WEBSITE_DATA_ALL, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<State> owned(static_cast<State*>(data));
                GErrorOut error;
                // On failure the list is null, the loop finds nothing, and only the error is
                // logged at the end.
                GList* all = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.ptr());
                GList* matching = nullptr;
                for (GList* item = all; item != nullptr; item = item->next) {
                    auto* entry = static_cast<WebKitWebsiteData*>(item->data);
                    // Matches the whole name, so data of "a.example.com" stays when "example.com"
                    // is cleared. `matching` only borrows the entries that `all` owns.
                    if (owned->host == webkit_website_data_get_name(entry)) matching = g_list_prepend(matching, entry);
                }
                if (matching != nullptr) {
                    webkit_website_data_manager_remove(owned->manager.get(), WEBKIT_WEBSITE_DATA_ALL, matching, nullptr,
                                                       nullptr, nullptr);
                }
                // Frees the links alone; the next call releases the entries, which must stay alive
                // until the removal has been requested.
                g_list_free(matching);
                g_list_free_full(all, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
                if (error) owned->shell->Log(LogLevel::Error, "cannot read the website data: " + error.message());
            },
            state);
    });
}

// The order matters throughout: names before GTK starts, the instance claim before any window,
// handlers before the first page loads, and the clean-up only after the main loop. It returns when
// the window is gone, or early with success if another copy took over.
base::Result<void> GtkShell::Run() {
    // The window's class matches the desktop entry, so the launcher shows our icon for it.
    g_set_prgname(ExecutableName().c_str());
    g_set_application_name(options_.title.c_str());
    // Unlike gtk_init, this reports a missing display instead of ending the process.
    if (!gtk_init_check(nullptr, nullptr)) return base::Fail("cannot open display");
    // Before any window or server: a second copy only brings the first one's window to the front.
    std::string unchecked;
    const auto role = instance_.Claim(
        options_.applicationId,
        [this] {
            // Another copy may start before Create has run or after the window is gone; there is
            // then nothing to bring forward.
            if (GtkWidget* window = window_.window()) gtk_window_present(GTK_WINDOW(window));
        },
        unchecked);
    if (role == SingleInstance::Role::Handed) {
        Log(LogLevel::Info, "another copy is running: its window was brought to the front");
        return base::Ok();
    }
    // An empty applicationId gives no warning; otherwise `unchecked` supplies the reason for the
    // log.
    if (role == SingleInstance::Role::Alone && !options_.applicationId.empty()) {
        Log(LogLevel::Warning, "running without the one-copy check: " + unchecked);
    }
    // Made first because a web view takes its content manager when it is constructed. The guard
    // and the drop handlers need the finished widgets, and Open comes last so that the first page
    // finds everything connected.
    const auto content = relay_.CreateContentManager();
    window_.Create(content.get());
    closeGuard_.Attach(window_.window());
    // From here on a task may ask for a folder; before this, FolderDialogs::Open fails with "no
    // window".
    dialogs_.WindowOpened();
    drops_.Attach(window_.view());
    window_.Open(options_.startURL.value_or(options_.pageOrigin + "/"));
    gtk_main();
    // This only asks the tasks to stop. One blocked in a folder dialog waits on a future, not on
    // the stop token, and with the loop ended no response can arrive, so SettleAll has to wake it.
    tasks_.RequestStop();
    dialogs_.SettleAll();
    return base::Ok();
}

}  // namespace

base::Result<void> Run(WindowOptions options) {
    // Filled in before the shell is constructed, since the relay builds the origin into its
    // scripts in its constructor.
    if (options.pageOrigin.empty()) options.pageOrigin = kPageOrigin;
    // Lives for the rest of the process: tasks that still run when the window closes keep using it.
    static GtkShell* shell = nullptr;
    shell = new GtkShell(std::move(options));
    return shell->Run();
}

}  // namespace shell::gtk

namespace shell {

std::string_view PageOrigin() { return gtk::kPageOrigin; }
std::string_view Platform() { return "linux"; }
base::Result<void> RunWindow(WindowOptions options) { return gtk::Run(std::move(options)); }

}  // namespace shell
