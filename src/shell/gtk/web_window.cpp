/*
 * Puts a WebKit view into a GTK window, serves the app scheme from the program's assets and
 * reports loads and closing through the two events. Create builds the window before the view,
 * because the view is added to it and the signal handlers use both; Open then loads a page and
 * shows the result. The handlers get a bare pointer to the object, so it must outlive the window
 * and the web context. Destroying the window clears both pointers, which is why code that runs
 * later tests them first.
 */
#include "shell/gtk/web_window.hpp"

#include <filesystem>
#include <vector>

#include "shell/gtk/asset_server.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/ui_thread.hpp"
#include "shell/page_assets.hpp"

namespace shell::gtk {
namespace {

constexpr const char* kScheme = "app";

}  // namespace

// Reads the kernel's link to the running binary, so a start through a symlink gives the target's
// name. The error_code form turns a failed read into the fallback name instead of an exception.
std::string ExecutableName() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("zovarez") : path.filename().string();
}

void WebWindow::Create(WebKitUserContentManager* content) {
    CreateWindow();
    CreateWebView(content);
}

void WebWindow::Open(const std::string& uri) {
    webkit_web_view_load_uri(view_, uri.c_str());
    gtk_widget_show_all(window_);
}

void WebWindow::CreateWindow() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);

    std::vector<Ref<GdkPixbuf>> icons;
    for (const auto& resource : options_.iconResources) {
        // A resource that cannot be loaded gives null and is skipped; the rest still count.
        if (auto icon = Ref<GdkPixbuf>::Adopt(gdk_pixbuf_new_from_resource(resource.c_str(), nullptr))) {
            icons.push_back(std::move(icon));
        }
    }
    if (!icons.empty()) {
        GListPtr list;  // GTK copies the list and takes references of its own
        // Prepending moves the list's head, hence the release and reset on each step. Walking
        // backwards keeps the order of iconResources: for A, B, C the list grows as C, then B C,
        // then A B C.
        for (auto icon = icons.rbegin(); icon != icons.rend(); ++icon) {
            list.reset(g_list_prepend(list.release(), icon->get()));
        }
        gtk_window_set_icon_list(GTK_WINDOW(window_), list.get());
    }

    const auto& bg = options_.background;
    const auto css = Ref<GtkCssProvider>::Adopt(gtk_css_provider_new());
    const std::string rule = "window { background-color: rgba(" + std::to_string(bg.red) + "," + std::to_string(bg.green) +
                             "," + std::to_string(bg.blue) + "," + std::to_string(bg.alpha / 255.0) + "); }";
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    Connect<void(GtkWidget*)>(
        window_, "destroy",
        [](GtkWidget*, WebWindow* self) {
            // Both pointers are cleared before the callback runs, so window() and view() already
            // return null inside it.
            self->window_ = nullptr;
            self->view_ = nullptr;
            self->events_.closed();
            gtk_main_quit();
        },
        this);

    if (!options_.developerFeatures) {
        // No reload, find, print or zoom keys: this is an application, not a browser.
        Connect<gboolean(GtkWidget*, GdkEventKey*)>(
            window_, "key-press-event", [](GtkWidget*, GdkEventKey* key) -> gboolean {
                // TRUE swallows the key and FALSE passes it on. F5 is swallowed with or without
                // modifiers, the others only together with Control, so a plain r still reaches a
                // text field. Letters are listed in both cases because Shift or Caps Lock changes
                // the key value.
                const bool control = (key->state & GDK_CONTROL_MASK) != 0;
                switch (key->keyval) {
                    case GDK_KEY_F5: return TRUE;
                    case GDK_KEY_r: case GDK_KEY_R: case GDK_KEY_f: case GDK_KEY_F: case GDK_KEY_g:
                    case GDK_KEY_G: case GDK_KEY_p: case GDK_KEY_P: case GDK_KEY_plus: case GDK_KEY_minus:
                    case GDK_KEY_equal: case GDK_KEY_0: case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract:
                        return control ? TRUE : FALSE;
                    default: return FALSE;
                }
            });
    }
}

void WebWindow::CreateWebView(WebKitUserContentManager* content) {
    // Built once, before the scheme handler below can read it; a later change to the services does
    // not alter the policy.
    securityPolicy_ = ContentSecurityPolicy(options_.services);
    const std::string name = ExecutableName();
    // An empty option falls back to a folder named after the executable in the user's data
    // directory; the cache below follows the same pattern.
    const std::filesystem::path dataDirectory =
        options_.dataDirectory.empty() ? std::filesystem::path(g_get_user_data_dir()) / name : options_.dataDirectory;
    const std::filesystem::path cache =
        options_.cacheDirectory.empty() ? std::filesystem::path(g_get_user_cache_dir()) / name : options_.cacheDirectory;
    // The context keeps its own reference to the manager, so the local one may end with this
    // method.
    const auto manager = Ref<WebKitWebsiteDataManager>::Adopt(webkit_website_data_manager_new(
        "base-data-directory", dataDirectory.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    context_ = Ref<WebKitWebContext>::Adopt(webkit_web_context_new_with_website_data_manager(manager.get()));

    // The handler is a plain C callback: the unary plus turns the lambda into a function pointer,
    // and the object travels as user data. No destroy function is given because the context does
    // not own the object.
    webkit_web_context_register_uri_scheme(
        context_.get(), kScheme,
        +[](WebKitURISchemeRequest* request, gpointer data) {
            const auto* self = static_cast<WebWindow*>(data);
            ServeAsset(request, self->options_.assets, self->securityPolicy_);
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    // Secure makes WebKit treat the pages like https ones rather than as insecure content;
    // CORS-enabled lets the scheme take part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    const bool automated = options_.automation == Automation::On;
    // These three properties can be set only at construction, so the context, the content manager
    // and the automation flag must be ready by now.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                         content, "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, options_.developerFeatures ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    // Colour channels are scaled from 0 to 255 down to the 0 to 1 of GdkRGBA, so 51 becomes 0.2.
    const auto& bg = options_.background;
    // Any alpha below full but above zero shows opaque; zero would make the view transparent.
    const GdkRGBA color{bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0, bg.alpha == 0 ? 0.0 : 1.0};
    webkit_web_view_set_background_color(view_, &color);

    if (!options_.developerFeatures) {
        Connect<ContextMenuSignal>(view_, "context-menu",
                                   [](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*) -> gboolean {
                                       return TRUE;
                                   });
    }
    Connect<void(WebKitWebView*, WebKitLoadEvent)>(
        view_, "load-changed",
        [](WebKitWebView*, WebKitLoadEvent event, WebWindow* self) { self->OnLoadChanged(event); }, this);
    // WebKit reports a failed load as finished too, so the flag is what tells OnLoadChanged the
    // two apart. FALSE leaves WebKit's own error page in place.
    Connect<gboolean(WebKitWebView*, WebKitLoadEvent, gchar*, GError*)>(
        view_, "load-failed",
        [](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, WebWindow* self) -> gboolean {
            self->loadFailed_ = true;
            return FALSE;
        },
        this);
    Connect<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
        view_, "decide-policy",
        [](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, WebWindow* self) -> gboolean {
            return self->OnDecidePolicy(decision, type);
        },
        this);
    // Emitted when a script closes the page. Destroying the window leads to the destroy handler
    // above, so this way of closing also reports the event and ends the main loop.
    Connect<void(WebKitWebView*)>(
        view_, "close",
        [](WebKitWebView*, WebWindow* self) {
            if (self->window_ != nullptr) gtk_widget_destroy(self->window_);
        },
        this);

    if (automated) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        Connect<void(WebKitWebContext*, WebKitAutomationSession*)>(
            context_.get(), "automation-started",
            [](WebKitWebContext*, WebKitAutomationSession* session, WebWindow* self) {
                const auto info = Ref<WebKitApplicationInfo>::Adopt(webkit_application_info_new());
                webkit_application_info_set_name(info.get(), "zovarez");
                webkit_application_info_set_version(info.get(), 0, 0, 5);
                webkit_automation_session_set_application_info(session, info.get());
                // The automation session gets the existing view instead of a new one, so a driver
                // works on the program's real window. That view must have been created with the
                // automation flag on.
                Connect<WebKitWebView*(WebKitAutomationSession*)>(
                    session, "create-web-view", [](WebKitAutomationSession*, WebWindow* inner) { return inner->view_; },
                    self);
            },
            this);
    }

    // A new widget has a floating reference, which the container takes over; from here the window
    // owns the view.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

// Runs domReady once for each load that finishes without failing, so a second navigation reports
// it again. The sequence started, failed, finished reports nothing, and the next start clears the
// flag.
void WebWindow::OnLoadChanged(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED) {
        loadFailed_ = false;
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED || loadFailed_) return;
    events_.domReady();
}

gboolean WebWindow::OnDecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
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
        // The load is posted so that it starts after this decision has been completed. The window
        // may close in between, hence the test for null, and the target is captured by value
        // because the local string is gone by then.
        PostToUi([this, target] {
            if (view_ != nullptr) webkit_web_view_load_uri(view_, target.c_str());
        });
        return TRUE;
    }
    return FALSE;
}

}  // namespace shell::gtk
