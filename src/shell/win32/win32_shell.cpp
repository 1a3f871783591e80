// The Shell of the real window on Windows: a Win32 window holding a WebView2 view. Everything that
// can be decided without the web view lives in page_channel, page_response and desktop_decisions.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <WebView2.h>

#include <future>
#include <memory>
#include <mutex>

#include "platform/windows_text.hpp"
#include "shell/logger.hpp"
#include "shell/page_assets.hpp"
#include "shell/tasks.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/desktop_decisions.hpp"
#include "shell/win32/embedded_pages.hpp"
#include "shell/win32/page_channel.hpp"
#include "shell/win32/page_response.hpp"
#include "shell/win32/runtime_scripts.hpp"
#include "shell/win32/ui_dispatcher.hpp"
#include "shell/window.hpp"

namespace shell::win32 {
namespace {

using platform::windows::Narrow;
using platform::windows::Wide;

// The pages' http origin: handled inside the web view, never sent to the network. A ".localhost"
// name counts as a secure context and would only ever resolve to this machine.
constexpr const char* kPageOrigin = "http://zovarez.localhost";
// Run also passes this name to FindWindowW to find the first copy's window, so copies that use
// different names cannot bring each other to the front.
constexpr const wchar_t* kWindowClass = L"ZOVARezWindow";
// LoadImageW looks the icon up in the executable's own resources by this number, so it has to
// match the id given there.
constexpr int kIconResource = 1;

// GetModuleFileNameW cuts a path that does not fit and returns the full buffer size, so only a
// length below the size counts as complete. A path of 300 characters fills the first 260, the
// buffer grows to 520, and the second call returns 300. The result is empty when the call fails.
std::filesystem::path ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// WebView2Loader.dll from the executable's own folder (never from the search path), freed at the end.
class Loader {
public:
    using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

    Loader() = default;
    // The destructor frees the module, so a copy would free it twice.
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;
    ~Loader() {
        if (module_ != nullptr) FreeLibrary(module_);
    }

    // True when the loader is there and finds an installed runtime.
    bool Load(const std::filesystem::path& folder) {
        const std::wstring path = (folder / L"WebView2Loader.dll").wstring();
        // The flag starts the search for the DLL's own dependencies in the DLL's folder instead of
        // the executable's, and is defined only for an absolute path.
        module_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (module_ == nullptr) return false;
        create_ = reinterpret_cast<CreateEnvironment>(
            reinterpret_cast<void*>(GetProcAddress(module_, "CreateCoreWebView2EnvironmentWithOptions")));
        const auto version = reinterpret_cast<AvailableVersion>(
            reinterpret_cast<void*>(GetProcAddress(module_, "GetAvailableCoreWebView2BrowserVersionString")));
        // A failure here leaves module_ set; the destructor still frees it.
        if (create_ == nullptr || version == nullptr) return false;
        // A null folder asks about the runtime installed on the machine. Only the presence of a
        // version matters here, not its value.
        CoTaskText found;
        return SUCCEEDED(version(nullptr, found.put())) && static_cast<bool>(found);
    }
    [[nodiscard]] CreateEnvironment create() const { return create_; }

private:
    HMODULE module_ = nullptr;
    CreateEnvironment create_ = nullptr;
};

// The web view as the page channel sees it. UI thread only.
class ViewPage final : public PageView {
public:
    // An empty reference detaches the page: Source then returns an empty string and PostText does
    // nothing.
    void Set(ComRef<ICoreWebView2> view) { view_ = std::move(view); }
    std::string Source() const override {
        CoTaskText source;
        if (!view_ || FAILED(view_->get_Source(source.put()))) return {};
        return Narrow(source.get());
    }
    void PostText(const std::string& text) override {
        if (view_) (void)view_->PostWebMessageAsString(Wide(text).c_str());
    }

private:
    ComRef<ICoreWebView2> view_;
};

// The folder dialog's answer for the waiting task. Destroyed unanswered (the window went away
// before the dialog opened), it answers "" as a cancelled dialog does.
struct DialogRequest {
    std::string title;
    std::promise<base::Result<std::string>> answer;
    // A promise throws when it is set twice, so this flag lets the destructor call Answer even
    // after ShowFolderDialog has answered.
    bool answered = false;
    void Answer(base::Result<std::string> result) {
        if (answered) return;
        answered = true;
        answer.set_value(std::move(result));
    }
    ~DialogRequest() { Answer(std::string()); }
};

// Ties the window, the web view and the page channel together on one UI thread, the one that calls
// Run. Work on the window or the view that other threads ask for goes through dispatcher_. The
// start is a chain of callbacks: Run creates the window, StartWebView asks for the environment,
// its handler asks for the controller, and OnController configures the view and navigates. Once
// the window exists, destroying it is how the shell ends Run, also after a failed start.
class Win32Shell final : public Shell {
public:
    // The other initialisers read options_ rather than the parameter, which has been moved from by
    // then. channel_ is given tasks_ and the shell, and its postToUi uses dispatcher_, so those
    // have to be declared before it: the order of the member declarations decides the order of
    // construction.
    explicit Win32Shell(WindowOptions options)
        : options_(std::move(options)),
          logger_(options_.logThreshold),
          channel_(options_.bindings, options_.pageOrigin,
                   {.shell = *this,
                    .tasks = tasks_,
                    .postToUi = [this](std::function<void()> function) { dispatcher_.Post(std::move(function)); }}) {}

    base::Result<void> Run();

    // Shell
    void Log(LogLevel level, std::string_view text) override { logger_.Write(level, text); }
    void Emit(std::string_view name, Values values) override { channel_.Emit(name, std::move(values)); }
    void Listen(std::string name, EventCallback callback) override {
        channel_.Listen(std::move(name), std::move(callback));
    }
    base::Result<std::string> OpenDirectoryDialog(std::string title) override;
    void OnFileDrop(DropCallback callback) override { channel_.AddDropCallback(std::move(callback)); }
    void OpenURL(std::string url) override;
    void OnCloseRequest(CloseCallback callback) override {
        const std::lock_guard lock(closeMutex_);
        close_ = std::move(callback);
    }
    // DestroyWindow works only on the thread that created the window, hence the post. The check
    // covers a second Quit in the same batch: the first one's WM_DESTROY has already set window_
    // to null.
    void Quit() override {
        dispatcher_.Post([this] {
            if (window_ != nullptr) DestroyWindow(window_);  // no WM_CLOSE: nothing is asked
        });
    }
    void ClearWebsiteData(std::string origin) override;
    Environment GetEnvironment() const override { return options_.environment; }
    void Spawn(std::function<void(std::stop_token)> task) override { tasks_.Spawn(std::move(task)); }
    std::stop_token StopToken() const override { return tasks_.StopToken(); }

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    [[nodiscard]] bool KeepOpen();
    base::Result<void> CreateMainWindow();
    void StartWebView(Loader& loader);
    HRESULT OnController(HRESULT result, ICoreWebView2Controller* controller);
    void ConfigureView();
    void ServeRequest(ICoreWebView2WebResourceRequestedEventArgs* args);
    void ReceiveMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
    void ShowFolderDialog(DialogRequest& request);
    void FailStart(const std::string& reason);
    void Resize();

    WindowOptions options_;
    StderrLogger logger_;
    TaskGroup tasks_;
    UiDispatcher dispatcher_;
    PageChannel channel_;
    // Set from a task while the UI thread may be asking.
    std::mutex closeMutex_;
    CloseCallback close_;

    // UI thread only.
    HWND window_ = nullptr;
    HBRUSH background_ = nullptr;
    ComRef<ICoreWebView2Environment> environment_;
    ComRef<ICoreWebView2Controller> controller_;
    ComRef<ICoreWebView2> view_;
    // channel_ holds a pointer to this object from ConfigureView until WM_DESTROY.
    ViewPage page_;
    // Built in ConfigureView, and only when the pages come from kPageOrigin; ServeRequest passes
    // it on for the response headers.
    std::string securityPolicy_;
    // The first failure of the asynchronous start. The callbacks cannot return it to Run, so it
    // waits here until the message loop has ended.
    std::optional<std::string> startError_;
};

// CreateWindowExW passes `this` along, and WM_NCCREATE is where it is picked up. Storing it there
// also sets window_ before CreateWindowExW returns, so Handle can rely on it during creation.
// Messages that come earlier, such as WM_GETMINMAXINFO, find no pointer and get the default
// handling.
LRESULT CALLBACK Win32Shell::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<Win32Shell*>(create->lpCreateParams)->window_ = window;
    }
    auto* self = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return self->Handle(window, message, wParam, lParam);
}

LRESULT Win32Shell::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case UiDispatcher::kMessage:
            dispatcher_.RunPending();
            return 0;
        case WM_SIZE:
            Resize();
            return 0;
        case WM_MOVE:
            // The bounds are relative to the window and stay the same in a move, so the web view
            // has to be told separately, for the sake of its dialogs and accessibility.
            if (controller_) (void)controller_->NotifyParentWindowPositionChanged();
            return 0;
        case WM_DPICHANGED: {
            // Windows suggests a rectangle that suits the new DPI. Moving the window there leads
            // to WM_SIZE when the size changes, and that in turn resizes the web view.
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_CLOSE:
            if (!KeepOpen()) DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            // The order matters. Detaching the dispatcher first drops the queue, which answers a
            // task that waits for an unopened folder dialog, and makes later posts vanish. The
            // channel lets go of page_ before page_ loses its view, and the controller is closed
            // while its reference is still held. With window_ null, callbacks that arrive late see
            // that the window is gone, and PostQuitMessage ends the loop in Run.
            dispatcher_.Attach(nullptr);
            channel_.SetView(nullptr);
            page_.Set({});
            if (controller_) (void)controller_->Close();
            view_.reset();
            controller_.reset();
            window_ = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

// True when the callback wants the window to stay; without a callback the window closes. The
// callback is copied and runs outside the lock, so it can call OnCloseRequest itself without
// locking closeMutex_ twice. It runs on the UI thread, so it must not wait for work posted there,
// as OpenDirectoryDialog does.
bool Win32Shell::KeepOpen() {
    CloseCallback callback;
    {
        const std::lock_guard lock(closeMutex_);
        callback = close_;
    }
    return callback && callback();
}

// Before the controller exists there is nothing to size; OnController calls this once to catch up
// on the WM_SIZE messages that were passed over.
void Win32Shell::Resize() {
    if (!controller_ || window_ == nullptr) return;
    RECT bounds{};
    GetClientRect(window_, &bounds);
    (void)controller_->put_Bounds(bounds);
}

// Shows the window filled with the background colour; the web view appears in it later, from
// OnController. On failure the caller gets the system's error text.
base::Result<void> Win32Shell::CreateMainWindow() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto& color = options_.background;
    background_ = CreateSolidBrush(RGB(color.red, color.green, color.blue));
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &Win32Shell::WindowProcedure;
    windowClass.hInstance = instance;
    // LR_SHARED leaves the icons to the system, so nothing destroys them here. Zero sizes with
    // LR_DEFAULTSIZE pick the system's large icon size; the small one has to be asked for by its
    // metrics.
    windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 0, 0,
                                                      LR_DEFAULTSIZE | LR_SHARED));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                        GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                        LR_SHARED));
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = background_;
    windowClass.lpszClassName = kWindowClass;
    if (RegisterClassExW(&windowClass) == 0) {
        return base::Fail("cannot register the window class: " + platform::windows::ErrorText(GetLastError()));
    }
    // The size is in pixels at 96 DPI: scaled to the screen's. GetDeviceCaps rather than
    // GetDpiForSystem, which Windows 7 and 8 lack (the manifest says the program runs there).
    int dpi = 96;
    if (HDC screen = GetDC(nullptr); screen != nullptr) {
        dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }
    // A width of 1000 on a screen at 144 DPI becomes 1000 * 144 / 96 = 1500 pixels. MulDiv keeps
    // the product in 64 bits and rounds to the nearest. CreateWindowExW takes the outer size, so
    // the title bar and borders are part of it.
    const int width = MulDiv(options_.width, dpi, 96);
    const int height = MulDiv(options_.height, dpi, 96);
    if (CreateWindowExW(0, kWindowClass, Wide(options_.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, width, height, nullptr, nullptr, instance, this) == nullptr) {
        return base::Fail("cannot create the window: " + platform::windows::ErrorText(GetLastError()));
    }
    // window_ was set during WM_NCCREATE. Posted functions are queued from here on; earlier ones
    // were dropped.
    dispatcher_.Attach(window_);
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    return base::Ok();
}

// Keeps the first reason, since one failure can lead to another, and destroys the window if there
// is one. That ends the message loop, after which Run returns the reason.
void Win32Shell::FailStart(const std::string& reason) {
    if (!startError_) startError_ = reason;
    if (window_ != nullptr) DestroyWindow(window_);
}

// Only asks for the web view; the answers arrive through the message loop that Run enters
// afterwards. The outer handler asks for the controller once the environment is there. The
// handlers capture `this` and no locals of this function, which may have returned by the time they
// run.
void Win32Shell::StartWebView(Loader& loader) {
    // The caller's data directory wins; otherwise the folder is derived from the roaming
    // application data and the executable's path. If Windows does not name the roaming folder, the
    // path stays empty and is passed below as null, which lets the web view use its default
    // folder.
    const std::filesystem::path profile = [&] {
        if (!options_.dataDirectory.empty()) return options_.dataDirectory;
        CoTaskText roaming;
        if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, roaming.put()))) return std::filesystem::path();
        return ProfileFolder(roaming.get(), ExecutablePath());
    }();
    const auto created = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                 ICoreWebView2Environment*>::Make(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            // The user may close the window while the web view starts, so window_ is checked along
            // with the result.
            if (FAILED(result) || environment == nullptr || window_ == nullptr) {
                FailStart("cannot start the web view: " + platform::windows::ErrorText(static_cast<DWORD>(result)));
                return S_OK;
            }
            // The callback's pointer is only lent for the call. The reference taken here keeps the
            // environment for the controller's creation and for ServeRequest, which creates its
            // responses with it.
            environment_ = ComRef<ICoreWebView2Environment>::Retain(environment);
            const auto controllerCreated = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                                   ICoreWebView2Controller*>::Make(
                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                [this](HRESULT done, ICoreWebView2Controller* controller) { return OnController(done, controller); });
            const HRESULT asked = environment_->CreateCoreWebView2Controller(window_, controllerCreated.get());
            if (FAILED(asked)) FailStart("cannot create the web view: " + platform::windows::ErrorText(static_cast<DWORD>(asked)));
            return S_OK;
        });
    const std::wstring profilePath = profile.wstring();
    const HRESULT asked =
        loader.create()(nullptr, profilePath.empty() ? nullptr : profilePath.c_str(), nullptr, created.get());
    if (FAILED(asked)) FailStart("cannot start the web view: " + platform::windows::ErrorText(static_cast<DWORD>(asked)));
}

// The last step of the start. ConfigureView runs before Navigate so that the request filter and
// the event handlers are registered when the first page loads. Failures go through FailStart
// rather than the return value, which only the web view receives.
HRESULT Win32Shell::OnController(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr || window_ == nullptr) {
        FailStart("cannot create the web view: " + platform::windows::ErrorText(static_cast<DWORD>(result)));
        return S_OK;
    }
    controller_ = ComRef<ICoreWebView2Controller>::Retain(controller);
    if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) {
        FailStart("cannot reach the web view");
        return S_OK;
    }
    ConfigureView();
    Resize();
    (void)controller_->put_IsVisible(TRUE);
    const std::string start = options_.startURL.value_or(options_.pageOrigin + "/");
    (void)view_->Navigate(Wide(start).c_str());
    return S_OK;
}

// Called by OnController before the first navigation. The handlers made below are temporaries on
// this side; they live on because the web view takes its own references to them.
void Win32Shell::ConfigureView() {
    const bool developer = options_.developerFeatures;
    ComRef<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
        (void)settings->put_AreDefaultContextMenusEnabled(developer ? TRUE : FALSE);
        (void)settings->put_AreDevToolsEnabled(developer ? TRUE : FALSE);
        (void)settings->put_IsStatusBarEnabled(FALSE);
        (void)settings->put_IsZoomControlEnabled(FALSE);
        // Newer settings live in extended interfaces. A runtime too old to have one returns
        // nothing here, and its default stays in force.
        if (auto keys = settings.As<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
            (void)keys->put_AreBrowserAcceleratorKeysEnabled(developer ? TRUE : FALSE);
        }
        if (auto reputation = settings.As<ICoreWebView2Settings8>(IID_ICoreWebView2Settings8)) {
            (void)reputation->put_IsReputationCheckingRequired(FALSE);  // SmartScreen
        }
    }
    // Any alpha above zero shows opaque; zero would make the view transparent.
    if (auto controller2 = controller_.As<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
        const auto& color = options_.background;
        (void)controller2->put_DefaultBackgroundColor(
            COREWEBVIEW2_COLOR{static_cast<BYTE>(color.alpha == 0 ? 0 : 255), color.red, color.green, color.blue});
    }

    const auto methods = channel_.MethodNames();
    using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
    // Both scripts run in every new document ahead of the page's own scripts, in child frames too,
    // so a reload or a later navigation needs no further step here.
    for (const char* source : {kRuntimeScript, kRelayScript}) {
        const std::wstring script = Wide(FillScript(source, methods, options_.pageOrigin));
        (void)view_->AddScriptToExecuteOnDocumentCreated(
            script.c_str(), ScriptAdded::Make(IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                              [this](HRESULT result, LPCWSTR) {
                                                  if (FAILED(result)) Log(LogLevel::Error, "cannot add the page runtime");
                                                  return S_OK;
                                              })
                                .get());
    }

    // Each registration overwrites the token, which would be needed only to remove a handler; none
    // is removed one by one.
    EventRegistrationToken token{};
    // With another page origin, such as a development server, no filter is set and the web view
    // loads the pages by itself. The policy is built before the handler is added because
    // ServeRequest reads it.
    if (options_.pageOrigin == kPageOrigin) {
        securityPolicy_ = ContentSecurityPolicy(options_.services);
        (void)view_->AddWebResourceRequestedFilter(Wide(std::string(kPageOrigin) + "/*").c_str(),
                                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        (void)view_->add_WebResourceRequested(
            Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                    ICoreWebView2WebResourceRequestedEventArgs*>::Make(IID_ICoreWebView2WebResourceRequestedEventHandler,
                                                                       [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                                                                           ServeRequest(args);
                                                                           return S_OK;
                                                                       })
                .get(),
            &token);
    }
    (void)view_->add_WebMessageReceived(
        Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>::Make(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                ReceiveMessage(args);
                return S_OK;
            })
            .get(),
        &token);
    // DOM-ready after every navigation that completed: first load, reload, a foreign page.
    (void)view_->add_NavigationCompleted(
        Handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>::Make(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                // The callback runs as a task rather than here, so it can wait for calls such as
                // OpenDirectoryDialog that need the UI thread to be free. A failed navigation does
                // not start it.
                BOOL success = FALSE;
                if (args != nullptr && SUCCEEDED(args->get_IsSuccess(&success)) && success && options_.onDomReady) {
                    tasks_.Spawn([this](std::stop_token) { options_.onDomReady(Context(*this)); });
                }
                return S_OK;
            })
            .get(),
        &token);
    // No second window: this is an application, not a browser.
    (void)view_->add_NewWindowRequested(
        Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>::Make(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                // Handled, with no new window supplied, means that no window opens and the request
                // ends there.
                if (args != nullptr) (void)args->put_Handled(TRUE);
                return S_OK;
            })
            .get(),
        &token);
    (void)view_->add_WindowCloseRequested(
        Handler<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>::Make(
            IID_ICoreWebView2WindowCloseRequestedEventHandler,
            [this](ICoreWebView2*, IUnknown*) {
                // The page asked to close, as with window.close(). Unlike WM_CLOSE, this does not
                // ask KeepOpen.
                if (window_ != nullptr) DestroyWindow(window_);
                return S_OK;
            })
            .get(),
        &token);

    // page_ gets its view before the channel learns of page_, so that anything the channel sends
    // from then on has somewhere to go.
    page_.Set(view_);
    channel_.SetView(&page_);
}

// ConfigureView registers this only when options_.pageOrigin equals kPageOrigin, so the constant
// can stand for the origin below. The answer is made within the event, on the UI thread, so a slow
// read of a folder asset holds up the window.
void Win32Shell::ServeRequest(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComRef<ICoreWebView2WebResourceRequest> request;
    CoTaskText uri;
    if (args == nullptr || FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put()))) {
        return;
    }
    const Assets& assets = options_.assets;
    // Picks the source by the kind of assets: files under assets.location, or the embedded pages.
    // An absent page gives nullopt, which leaves the choice of answer to ServePageRequest.
    const auto lookup = [&assets](std::string_view path) -> std::optional<std::string> {
        if (assets.kind == Assets::Kind::Directory) return ReadFolderAsset(assets.location, path);
        const auto page = EmbeddedPage(path);
        return page ? std::optional<std::string>(std::string(*page)) : std::nullopt;
    };
    const PageResponse response = ServePageRequest(Narrow(uri.get()), kPageOrigin, lookup, securityPolicy_);
    // SHCreateMemStream copies the bytes, so the stream does not depend on response, and returns
    // one reference, which body takes over. It returns null on failure, which the test below
    // catches.
    ComRef<IStream> body;
    *body.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                    static_cast<UINT>(response.body.size()));
    ComRef<ICoreWebView2WebResourceResponse> answer;
    if (!body || FAILED(environment_->CreateWebResourceResponse(body.get(), response.status, Wide(response.reason).c_str(),
                                                                Wide(response.headers).c_str(), answer.put()))) {
        Log(LogLevel::Error, "cannot answer a request for a page");
        return;
    }
    (void)args->put_Response(answer.get());
}

// Collects the text of a message and the paths of its dropped files, then hands both to the
// channel with the URI of the sending page. A message that was not posted as a string makes
// TryGetWebMessageAsString fail and is dropped with a warning.
void Win32Shell::ReceiveMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoTaskText source;
    CoTaskText text;
    if (args == nullptr || FAILED(args->get_Source(source.put())) || FAILED(args->TryGetWebMessageAsString(text.put()))) {
        Log(LogLevel::Warning, "bridge: message is not text");
        return;
    }
    // Dropped files travel beside the message; their paths are read here.
    std::vector<std::string> paths;
    // The attached objects need a newer interface. If the runtime lacks it, count stays 0 and the
    // message still goes on, without paths.
    const auto withObjects =
        ComRef<ICoreWebView2WebMessageReceivedEventArgs>::Retain(args).As<ICoreWebView2WebMessageReceivedEventArgs2>(
            IID_ICoreWebView2WebMessageReceivedEventArgs2);
    ComRef<ICoreWebView2ObjectCollectionView> objects;
    UINT32 count = 0;
    if (withObjects && SUCCEEDED(withObjects->get_AdditionalObjects(objects.put())) && objects &&
        SUCCEEDED(objects->get_Count(&count))) {
        for (UINT32 index = 0; index < count; ++index) {
            ComRef<IUnknown> object;
            // Objects that cannot be read or are not files are passed over: of three objects with
            // the second not a file, paths gets two entries, so its indexes need not match the
            // collection's.
            if (FAILED(objects->GetValueAtIndex(index, object.put()))) continue;
            const auto file = object.As<ICoreWebView2File>(IID_ICoreWebView2File);
            CoTaskText path;
            if (file && SUCCEEDED(file->get_Path(path.put())) && path) paths.push_back(Narrow(path.get()));
        }
    }
    channel_.Receive(Narrow(source.get()), Narrow(text.get()), paths);
}

// Call this from a task, never from the UI thread: it blocks until the request is answered, and
// would stop the very loop that runs the posted function. If the window is gone, or goes before
// the dialog opens, dropping the function releases the last reference to the request, whose
// destructor answers "".
base::Result<std::string> Win32Shell::OpenDirectoryDialog(std::string title) {
    // std::function needs a copyable callable and a promise cannot be copied, so the request is
    // shared.
    auto request = std::make_shared<DialogRequest>();
    request->title = std::move(title);
    // Taken before the post, since request is moved into the lambda below.
    auto answer = request->answer.get_future();
    dispatcher_.Post([this, request = std::move(request)] { ShowFolderDialog(*request); });
    return answer.get();
}

// Runs on the UI thread. From Show on, each step runs only if the one before succeeded, so result
// holds the first failure, a cancelled dialog included. FolderDialogResult turns it into the
// answer, with a null path if none was obtained.
void Win32Shell::ShowFolderDialog(DialogRequest& request) {
    ComRef<IFileOpenDialog> dialog;
    HRESULT result = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                      reinterpret_cast<void**>(dialog.put()));
    CoTaskText path;
    if (SUCCEEDED(result)) {
        // The dialog's default options are read first and kept. FOS_FORCEFILESYSTEM admits only
        // items with a file system path, the form GetDisplayName asks for below.
        FILEOPENDIALOGOPTIONS flags = 0;
        (void)dialog->GetOptions(&flags);
        (void)dialog->SetOptions(flags | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
        (void)dialog->SetTitle(Wide(request.title).c_str());
        // Show returns only when the dialog closes, but it runs a message loop of its own, so the
        // window still paints and kMessage is still handled meanwhile.
        result = dialog->Show(window_);
        ComRef<IShellItem> item;
        if (SUCCEEDED(result)) result = dialog->GetResult(item.put());
        if (SUCCEEDED(result)) result = item->GetDisplayName(SIGDN_FILESYSPATH, path.put());
    }
    request.Answer(FolderDialogResult(result, path ? path.get() : nullptr));
}

// The check runs at once on the caller's thread, ahead of the post. It matters because
// ShellExecuteW with "open" starts programs and opens files just as it opens web addresses.
void Win32Shell::OpenURL(std::string url) {
    if (!IsWebUrl(url)) {
        Log(LogLevel::Error, "refusing to open a URL that is not http(s): " + url);
        return;
    }
    dispatcher_.Post([this, url = std::move(url)] {
        // The returned HINSTANCE is not a real handle but a number: above 32 means success,
        // anything else is an error code.
        const auto opened = reinterpret_cast<INT_PTR>(
            ShellExecuteW(window_, L"open", Wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (opened <= 32) Log(LogLevel::Error, "failed to open " + url);
    });
}

// The caller gets no result. Without a view, before the start is complete or after the window is
// gone, the request is dropped; a failure is only logged. The completion handler runs later, so it
// keeps its own copy of origin for that message.
void Win32Shell::ClearWebsiteData(std::string origin) {
    dispatcher_.Post([this, origin = std::move(origin)] {
        if (!view_) return;
        const std::string parameters = nlohmann::json{{"origin", OriginOf(origin)}, {"storageTypes", "all"}}.dump();
        using Done = Handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler, HRESULT, LPCWSTR>;
        (void)view_->CallDevToolsProtocolMethod(
            L"Storage.clearDataForOrigin", Wide(parameters).c_str(),
            Done::Make(IID_ICoreWebView2CallDevToolsProtocolMethodCompletedHandler, [this, origin](HRESULT result, LPCWSTR) {
                if (FAILED(result)) Log(LogLevel::Error, "cannot clear the website data of " + origin);
                return S_OK;
            }).get());
    });
}

// Blocks until the window is gone and returns the start's failure, if there was one. The order of
// the locals matters: they are destroyed in reverse, so the loader frees its DLL before the
// apartment ends COM.
base::Result<void> Win32Shell::Run() {
    const ComApartment apartment;
    if (FAILED(apartment.result())) return base::Fail("cannot start COM");

    Loader loader;
    if (!loader.Load(ExecutablePath().parent_path())) {
        // As on a fresh Windows without the runtime: say what is missing and where it is had.
        if (MessageBoxW(nullptr, kRuntimeMissingNotice, Wide(options_.title).c_str(), MB_YESNO | MB_ICONERROR) == IDYES) {
            (void)ShellExecuteW(nullptr, L"open", kRuntimePage, nullptr, nullptr, SW_SHOWNORMAL);
        }
        return base::Fail(kRuntimeMissing);
    }

    // One copy per user session: a later one brings the first one's window to the front.
    platform::windows::Handle instance;
    if (!options_.applicationId.empty()) {
        // The mutex is created without being owned, as its existence alone is the signal. The
        // handle stays open until Run returns, so copies started in the meantime can find it.
        instance = platform::windows::Handle(CreateMutexW(nullptr, FALSE, InstanceMutexName(options_.applicationId).c_str()));
        const auto role = DecideInstance(instance.valid() ? instance.get() : nullptr, GetLastError());
        if (role == InstanceRole::Second) {
            if (HWND first = FindWindowW(kWindowClass, nullptr); first != nullptr) {
                // SetForegroundWindow does not restore a minimised window, so that is done first.
                if (IsIconic(first)) ShowWindow(first, SW_RESTORE);
                SetForegroundWindow(first);
            }
            Log(LogLevel::Info, "another copy is running: its window was brought to the front");
            return base::Ok();
        }
        if (role == InstanceRole::Alone) {
            Log(LogLevel::Warning, "running without the one-copy check: " + platform::windows::ErrorText(GetLastError()));
        }
    }

    if (auto created = CreateMainWindow(); !created) return created;
    StartWebView(loader);
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Asks the tasks to stop through their stop tokens. One that is slow to notice can still use
    // the shell afterwards, so the shell object has to outlive Run.
    tasks_.RequestStop();
    environment_.reset();  // before COM ends with the apartment
    if (background_ != nullptr) DeleteObject(background_);
    // A failed start destroys the window and so leaves the loop in the normal way; the stored
    // reason tells it from a window the user closed.
    if (startError_) return base::Fail(*startError_);
    return base::Ok();
}

}  // namespace
}  // namespace shell::win32

namespace shell {

std::string_view PageOrigin() { return win32::kPageOrigin; }
std::string_view Platform() { return "windows"; }

base::Result<void> RunWindow(WindowOptions options) {
    // An empty origin selects the built-in one and, with it, the request handling that
    // ConfigureView sets up for that origin.
    if (options.pageOrigin.empty()) options.pageOrigin = win32::kPageOrigin;
    // Lives for the rest of the process: tasks that still run when the window closes keep using it.
    static win32::Win32Shell* shell = nullptr;
    shell = new win32::Win32Shell(std::move(options));
    return shell->Run();
}

}  // namespace shell
