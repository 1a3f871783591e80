#include "shell/gtk/gtk_shell.hpp"

#include <algorithm>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <sstream>

#include <unistd.h>

#include "shell/gtk/compat.hpp"
#include "shell/gtk/runtime_scripts.hpp"
#include "shell/logger.hpp"
#include "shell/tasks.hpp"

namespace shell::gtk {
namespace {

constexpr const char* kBridgeWorld = "zovarez-bridge";
constexpr const char* kScheme = "app";
constexpr const char* kHost = "zovarez";

// Runs `fn` on the GTK thread at its next idle moment; the one way onto that thread.
void PostToUi(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string ExecutableName() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("zovarez") : path.filename().string();
}

std::string_view MimeType(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},       {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},        {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},        {".webp", "image/webp"},    {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},     {".woff", "font/woff"},     {".ttf", "font/ttf"},
        {".txt", "text/plain"},       {".map", "application/json"}, {".wasm", "application/wasm"},
    };
    for (const auto& [extension, type] : kTypes) {
        if (path.size() >= extension.size() && path.substr(path.size() - extension.size()) == extension) return type;
    }
    return "application/octet-stream";
}

bool IsIndexPath(std::string_view path) {
    constexpr std::string_view kIndex = "/index.html";
    return path.empty() || path == "/" ||
           (path.size() >= kIndex.size() && path.substr(path.size() - kIndex.size()) == kIndex);
}

// A path with no "." or ".." segment and no empty segment stays inside the tree.
bool IsPlainPath(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

class GtkShell final : public Shell {
public:
    explicit GtkShell(WindowOptions options)
        : options_(std::move(options)),
          bridge_(options_.bindings),
          logger_(options_.logThreshold),
          runtimeScript_(BuildRuntimeScript(kRuntimeScript)),
          relayScript_(BuildRuntimeScript(kRelayScript)) {}

    base::Result<void> Run();

    // Shell
    void Log(LogLevel level, std::string_view text) override { logger_.Write(level, text); }
    void Emit(std::string_view name, Values values) override;
    void Listen(std::string name, EventCallback callback) override { listeners_.Add(std::move(name), std::move(callback)); }
    base::Result<std::string> OpenDirectoryDialog(std::string title) override;
    void OnFileDrop(DropCallback callback) override;
    void OpenURL(std::string url) override;
    Environment GetEnvironment() const override { return options_.environment; }
    void Spawn(std::function<void(std::stop_token)> task) override { tasks_.Spawn(std::move(task)); }
    std::stop_token StopToken() const override { return tasks_.StopToken(); }

private:
    std::string BuildRuntimeScript(const char* source) const;
    void CreateWindow();
    void CreateWebView();
    void RunNativeListeners(std::string_view name, const Values& values);
    void SendToPage(const nlohmann::json& message);
    void HandleMessage(JSCValue* value, WebKitScriptMessageReply* reply);
    void ServeAsset(WebKitURISchemeRequest* request);
    std::optional<GBytesPtr> LookupAsset(std::string_view path) const;
    void OnLoadChanged(WebKitLoadEvent event);
    gboolean OnDecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void OnDropReceived(GdkDragContext* context, GtkSelectionData* data, guint time);
    void SettleDialogs();

    WindowOptions options_;
    const Bridge bridge_;
    NativeListeners listeners_;
    StderrLogger logger_;
    const std::string runtimeScript_;
    const std::string relayScript_;
    TaskGroup tasks_;

    // GTK thread only.
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GObjectPtr<WebKitWebContext> context_;
    bool loadFailed_ = false;
    bool pageWantsDrops_ = false;
    int dropX_ = 0;
    int dropY_ = 0;

    std::mutex mutex_;  // guards the two lists below, touched by tasks and the GTK thread
    std::vector<DropCallback> dropCallbacks_;
    std::list<std::shared_ptr<std::promise<base::Result<std::string>>>> openDialogs_;
};

std::string GtkShell::BuildRuntimeScript(const char* source) const {
    nlohmann::json names = nlohmann::json::array();
    for (const auto& name : bridge_.MethodNames()) names.push_back(name);
    std::string script(source);
    const auto fill = [&script](const std::string& placeholder, const std::string& value) {
        for (auto at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder, at + value.size())) {
            script.replace(at, placeholder.size(), value);
        }
    };
    fill("__ZOVAREZ_METHODS__", names.dump(-1, ' ', true));
    fill("__ZOVAREZ_ORIGIN__", nlohmann::json(options_.pageOrigin).dump(-1, ' ', true));
    return script;
}

void GtkShell::Emit(std::string_view name, Values values) {
    if (!values.is_array()) values = Values::array({values});
    SendToPage({{"type", "event"}, {"name", name}, {"values", values}});
    RunNativeListeners(name, values);
}

void GtkShell::RunNativeListeners(std::string_view name, const Values& values) {
    for (auto& callback : listeners_.Of(name)) {
        tasks_.Spawn([callback = std::move(callback), values](std::stop_token) { callback(values); });
    }
}

void GtkShell::SendToPage(const nlohmann::json& message) {
    // The check runs inside the document, so a foreign page never sees our messages even if it
    // replaced ours between this call and the script's run.
    std::string script = "if (location.href.startsWith(" + nlohmann::json(options_.pageOrigin + "/").dump() +
                         ")) document.dispatchEvent(new CustomEvent('zovarez:from-native', {detail: " +
                         nlohmann::json(message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace))
                             .dump(-1, ' ', true) +
                         "}));";
    PostToUi([this, script = std::move(script)] {
        if (view_ == nullptr) return;
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

void GtkShell::HandleMessage(JSCValue* value, WebKitScriptMessageReply* reply) {
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "message is not text");
        return;
    }
    GCharPtr text(jsc_value_to_string(value));
    auto message = DecodePageMessage(text.get());
    if (!message) {
        Log(LogLevel::Warning, "bridge: " + message.error().message);
        webkit_script_message_reply_return_error_message(reply, message.error().message.c_str());
        return;
    }
    JSCContext* jsContext = jsc_value_get_context(value);
    const auto answer = [jsContext](WebKitScriptMessageReply* target, const base::Result<nlohmann::json>& result) {
        if (result) {
            const std::string json = result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            GObjectPtr<JSCValue> answerValue(jsc_value_new_string(jsContext, json.c_str()));
            webkit_script_message_reply_return_value(target, answerValue.get());
        } else {
            webkit_script_message_reply_return_error_message(target, result.error().message.c_str());
        }
    };

    switch (message->kind) {
        case PageMessage::Kind::Call: {
            // Runs on a task of its own; the reply goes back on the GTK thread.
            webkit_script_message_reply_ref(reply);
            g_object_ref(jsContext);
            tasks_.Spawn([this, name = message->name, values = message->values, reply, jsContext,
                          answer](std::stop_token) {
                auto result = bridge_.Call(name, values);
                PostToUi([reply, jsContext, answer, result = std::move(result)] {
                    answer(reply, result);
                    webkit_script_message_reply_unref(reply);
                    g_object_unref(jsContext);
                });
            });
            return;
        }
        case PageMessage::Kind::Emit:
            RunNativeListeners(message->name, message->values);
            break;
        case PageMessage::Kind::OpenURL:
            OpenURL(message->url);
            break;
        case PageMessage::Kind::FileDrop:
            pageWantsDrops_ = message->enabled;
            break;
    }
    answer(reply, nlohmann::json(nullptr));
}

std::optional<GBytesPtr> GtkShell::LookupAsset(std::string_view path) const {
    if (!IsPlainPath(path)) return std::nullopt;
    if (options_.assets.kind == Assets::Kind::Resource) {
        const std::string resource = options_.assets.location + std::string(path);
        GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
        if (bytes == nullptr) return std::nullopt;
        return GBytesPtr(bytes);
    }
    const std::filesystem::path file = std::filesystem::path(options_.assets.location) / std::string(path.substr(1));
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    std::string data = std::move(contents).str();
    return GBytesPtr(g_bytes_new(data.data(), data.size()));
}

void GtkShell::ServeAsset(WebKitURISchemeRequest* request) {
    GCharPtr host(g_uri_parse_scheme(webkit_uri_scheme_request_get_uri(request)));
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri.starts_with(std::string(kPageOrigin) + "/") && uri != kPageOrigin) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown origin"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }

    std::optional<GBytesPtr> bytes;
    std::string servedPath = path;
    if (!IsIndexPath(path)) bytes = LookupAsset(path);
    if (!bytes) {
        // The index page for "/", ".../index.html" and every client-side route.
        servedPath = "/index.html";
        bytes = LookupAsset(servedPath);
    }
    if (!bytes) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "page not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes->get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes->get()))));
    const std::string type(MimeType(servedPath));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void GtkShell::OnLoadChanged(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED) {
        loadFailed_ = false;
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED || loadFailed_) return;
    if (!options_.onDomReady) return;
    tasks_.Spawn([this](std::stop_token) { options_.onDomReady(Context(*this)); });
}

gboolean GtkShell::OnDecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const std::string target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // WebKit refuses an HTTP redirect into a custom scheme; follow it as a fresh load instead.
    if (webkit_navigation_action_is_redirect(action) && target.starts_with(std::string(kPageOrigin) + "/")) {
        webkit_policy_decision_ignore(decision);
        PostToUi([this, target] {
            if (view_ != nullptr) webkit_web_view_load_uri(view_, target.c_str());
        });
        return TRUE;
    }
    return FALSE;
}

void GtkShell::OnDropReceived(GdkDragContext* context, GtkSelectionData* data, guint time) {
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data); uris != nullptr) {
        for (gchar** uri = uris; *uri != nullptr; ++uri) {
            GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
            if (path) paths.emplace_back(path.get());
        }
        g_strfreev(uris);
    }
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (paths.empty() || !pageWantsDrops_) return;

    const int x = dropX_;
    const int y = dropY_;
    SendToPage({{"type", "drop"}, {"x", x}, {"y", y}, {"paths", paths}});
    std::vector<DropCallback> callbacks;
    {
        std::lock_guard lock(mutex_);
        callbacks = dropCallbacks_;
    }
    for (auto& callback : callbacks) {
        tasks_.Spawn([callback, x, y, paths](std::stop_token) { callback(x, y, paths); });
    }
}

void GtkShell::OnFileDrop(DropCallback callback) {
    std::lock_guard lock(mutex_);
    dropCallbacks_.push_back(std::move(callback));
}

base::Result<std::string> GtkShell::OpenDirectoryDialog(std::string title) {
    auto promise = std::make_shared<std::promise<base::Result<std::string>>>();
    auto answer = promise->get_future();
    {
        std::lock_guard lock(mutex_);
        if (window_ == nullptr) return base::Fail("no window");
        openDialogs_.push_back(promise);
    }
    PostToUi([this, title = std::move(title), promise] {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(window_),
                                                        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_file_chooser_set_create_folders(chooser, FALSE);
        gtk_file_chooser_set_show_hidden(chooser, FALSE);
        // Start in a real folder: "Recent" would leave Select insensitive.
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
        struct State {
            GtkShell* shell;
            std::shared_ptr<std::promise<base::Result<std::string>>> promise;
        };
        g_signal_connect_data(
            dialog, "response",
            G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                auto* state = static_cast<State*>(data);
                std::string path;
                if (response == GTK_RESPONSE_ACCEPT) {
                    GCharPtr chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self)));
                    if (chosen) path = chosen.get();
                }
                {
                    std::lock_guard lock(state->shell->mutex_);
                    auto& dialogs = state->shell->openDialogs_;
                    if (const auto it = std::find(dialogs.begin(), dialogs.end(), state->promise); it != dialogs.end()) {
                        dialogs.erase(it);
                        state->promise->set_value(path);
                    }
                }
                gtk_widget_destroy(GTK_WIDGET(self));
            }),
            new State{this, promise}, +[](gpointer data, GClosure*) { delete static_cast<State*>(data); },
            GConnectFlags{});
        gtk_widget_show(dialog);
    });
    return answer.get();
}

void GtkShell::SettleDialogs() {
    std::lock_guard lock(mutex_);
    for (auto& promise : openDialogs_) promise->set_value(std::string());
    openDialogs_.clear();
}

void GtkShell::OpenURL(std::string url) {
    GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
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
        g_app_info_launch_default_for_uri_async(
            url.c_str(), nullptr, nullptr,
            +[](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<State> state(static_cast<State*>(data));
                GErrorOut error;
                if (!g_app_info_launch_default_for_uri_finish(result, error.ptr())) {
                    state->shell->Log(LogLevel::Error, "failed to open " + state->url + ": " + error.message());
                }
            },
            new State{this, url});
    });
}

void GtkShell::CreateWindow() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);

    GList* icons = nullptr;
    for (const auto& resource : options_.iconResources) {
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(resource.c_str(), nullptr)) icons = g_list_append(icons, icon);
    }
    if (icons != nullptr) {
        gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
        g_list_free_full(icons, g_object_unref);
    }

    const auto& bg = options_.background;
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    const std::string rule = "window { background-color: rgba(" + std::to_string(bg.red) + "," + std::to_string(bg.green) +
                             "," + std::to_string(bg.blue) + "," + std::to_string(bg.alpha / 255.0) + "); }";
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<GtkShell*>(data);
                         {
                             std::lock_guard lock(self->mutex_);
                             self->window_ = nullptr;
                         }
                         self->view_ = nullptr;
                         gtk_main_quit();
                     }),
                     this);

    if (!options_.developerFeatures) {
        // No reload, find, print or zoom keys: this is an application, not a browser.
        g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer) -> gboolean {
                             const bool control = (key->state & GDK_CONTROL_MASK) != 0;
                             switch (key->keyval) {
                                 case GDK_KEY_F5: return TRUE;
                                 case GDK_KEY_r: case GDK_KEY_R: case GDK_KEY_f: case GDK_KEY_F: case GDK_KEY_g:
                                 case GDK_KEY_G: case GDK_KEY_p: case GDK_KEY_P: case GDK_KEY_plus: case GDK_KEY_minus:
                                 case GDK_KEY_equal: case GDK_KEY_0: case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract:
                                     return control ? TRUE : FALSE;
                                 default: return FALSE;
                             }
                         }),
                         nullptr);
    }
}

void GtkShell::CreateWebView() {
    const std::string name = ExecutableName();
    const std::filesystem::path dataDirectory =
        options_.dataDirectory.empty() ? std::filesystem::path(g_get_user_data_dir()) / name : options_.dataDirectory;
    const std::filesystem::path cache =
        options_.cacheDirectory.empty() ? std::filesystem::path(g_get_user_cache_dir()) / name : options_.cacheDirectory;
    GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", dataDirectory.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));

    webkit_web_context_register_uri_scheme(
        context_.get(), kScheme,
        +[](WebKitURISchemeRequest* request, gpointer data) { static_cast<GtkShell*>(data)->ServeAsset(request); }, this,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // "scheme://host/*": WebKit's patterns take no port, so the scripts check the exact origin.
    std::string allowed = options_.pageOrigin;
    if (const auto hostStart = allowed.find("://"); hostStart != std::string::npos) {
        if (const auto port = allowed.find(':', hostStart + 3); port != std::string::npos) allowed.resize(port);
    }
    allowed += "/*";
    const gchar* const allow[] = {allowed.c_str(), nullptr};
    WebKitUserScript* runtime =
        webkit_user_script_new(runtimeScript_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    WebKitUserScript* relay = webkit_user_script_new_for_world(relayScript_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                               kBridgeWorld, allow, nullptr);
    webkit_user_content_manager_add_script(content.get(), runtime);
    webkit_user_content_manager_add_script(content.get(), relay);
    webkit_user_script_unref(runtime);
    webkit_user_script_unref(relay);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "native", kBridgeWorld);
    g_signal_connect(content.get(), "script-message-with-reply-received::native",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) -> gboolean {
                         static_cast<GtkShell*>(data)->HandleMessage(value, reply);
                         return TRUE;
                     }),
                     this);

    const bool automated = options_.automation == Automation::On;
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                         content.get(), "is-controlled-by-automation", automated ? TRUE : FALSE,
                                         nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, options_.developerFeatures ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    const auto& bg = options_.background;
    // Any alpha below full but above zero shows opaque; zero would make the view transparent.
    const GdkRGBA color{bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0, bg.alpha == 0 ? 0.0 : 1.0};
    webkit_web_view_set_background_color(view_, &color);

    if (!options_.developerFeatures) {
        g_signal_connect(view_, "context-menu", G_CALLBACK(+[]() -> gboolean { return TRUE; }), nullptr);
    }
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         static_cast<GtkShell*>(data)->OnLoadChanged(event);
                     }),
                     this);
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) -> gboolean {
                         static_cast<GtkShell*>(data)->loadFailed_ = true;
                         return FALSE;
                     }),
                     this);
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) -> gboolean {
                         return static_cast<GtkShell*>(data)->OnDecidePolicy(decision, type);
                     }),
                     this);
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto* self = static_cast<GtkShell*>(data);
                         if (self->window_ != nullptr) gtk_widget_destroy(self->window_);
                     }),
                     this);

    // Drops from outside the window go to the program, never to the web view (which would open
    // the file). Drags inside the page keep working.
    g_signal_connect(view_, "drag-motion",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) -> gboolean {
                         if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
                         gdk_drag_status(context, GDK_ACTION_COPY, time);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view_, "drag-drop",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                    gpointer data) -> gboolean {
                         if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
                         auto* self = static_cast<GtkShell*>(data);
                         self->dropX_ = x;
                         self->dropY_ = y;
                         gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(view_, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                    guint, guint time, gpointer data) {
                         if (gtk_drag_get_source_widget(context) != nullptr) return;
                         g_signal_stop_emission_by_name(widget, "drag-data-received");
                         static_cast<GtkShell*>(data)->OnDropReceived(context, selection, time);
                     }),
                     this);

    if (automated) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        g_signal_connect(context_.get(), "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "zovarez");
                             webkit_application_info_set_version(info, 0, 0, 5);
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer inner) -> WebKitWebView* {
                                                  return static_cast<GtkShell*>(inner)->view_;
                                              }),
                                              data);
                         }),
                         this);
    }

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

base::Result<void> GtkShell::Run() {
    // The window's class matches the desktop entry, so the launcher shows our icon for it.
    g_set_prgname(ExecutableName().c_str());
    g_set_application_name(options_.title.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return base::Fail("cannot open display");
    CreateWindow();
    CreateWebView();
    const std::string start = options_.startURL.value_or(options_.pageOrigin + "/");
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_show_all(window_);
    gtk_main();
    tasks_.RequestStop();
    SettleDialogs();
    return base::Ok();
}

}  // namespace

base::Result<void> Run(WindowOptions options) {
    // Lives for the rest of the process: tasks that still run when the window closes keep using it.
    static GtkShell* shell = nullptr;
    shell = new GtkShell(std::move(options));
    return shell->Run();
}

}  // namespace shell::gtk
