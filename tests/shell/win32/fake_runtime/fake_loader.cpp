// A stand-in for WebView2Loader.dll and the runtime behind it, for the shell's test under Wine:
// it answers the calls the shell makes the way the runtime documents them (asynchronously, on the
// UI thread), plays a page (loads, posts messages, drops files), and writes what the
// shell did, one line each, to the file named by ZOVAREZ_FAKE_WEBVIEW2_LOG.
#include <windows.h>

#include <shlwapi.h>

#include <WebView2.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "webview2_stubs.hpp"

namespace {

// Measures first, then converts. With a length of -1 the count includes the terminating zero: "ü"
// needs 3 bytes, so the string gets 2 characters and the second call's zero lands on the string's
// own terminator. Null text and a failed conversion both give an empty string.
std::string Narrow(const wchar_t* text) {
    if (text == nullptr) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

// The reverse of Narrow, with the same size arithmetic. The text is read up to its first zero
// byte, not to its size().
std::wstring Wide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
    if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), size);
    return wide;
}

// COM hands out strings that the caller frees with CoTaskMemFree, so they have to come from
// CoTaskMemAlloc and not from new. The extra character is the terminator, which the copy includes.
// Returns null when the allocation fails.
LPWSTR CoTaskCopy(const std::wstring& text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr) std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    return copy;
}

// Opens and closes the file for each line, so what is logged so far is on disk and the test can
// read it from the same process. Binary mode keeps "\n" as one byte, which the test's search for
// whole lines relies on. Without the variable nothing is logged.
void Log(const std::string& line) {
    char path[MAX_PATH];
    if (GetEnvironmentVariableA("ZOVAREZ_FAKE_WEBVIEW2_LOG", path, MAX_PATH) == 0) return;
    if (FILE* file = std::fopen(path, "ab")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// Runs functions later on this (the UI) thread, from its message loop, as the runtime's callbacks do.
std::deque<std::function<void()>> later;
// Starts one timer per queued function. A timer takes whatever is at the front of the queue, not
// the function it was started for, so functions run in the order they were queued whichever timer
// fires first. The callback is a plain function pointer and can capture nothing, hence the global
// queue.
void Later(std::function<void()> function) {
    later.push_back(std::move(function));
    SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR timer, DWORD) {
        // A Windows timer repeats until it is killed; this makes it fire once.
        KillTimer(nullptr, timer);
        if (later.empty()) return;
        // Taken off the queue before it runs, because the function may call Later itself and
        // change the queue.
        auto next = std::move(later.front());
        later.pop_front();
        next();
    });
}

// The page's drop after it enabled drops, played when the test says its drop callback is in place
// (ZovarezFakePlayDrop, called from the shell's DOM-ready task): carried to the UI thread through a
// message-only window made there.
constexpr UINT kPlayDrop = WM_APP + 1;
HWND player = nullptr;
// Set by the page that Navigate plays and taken by PlayerProc; it holds a reference to the web
// view until it runs.
std::function<void()> pendingDrop;
LRESULT CALLBACK PlayerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kPlayDrop) {
        // The exchange empties pendingDrop before the call, so a drop is played once at most and a
        // message with nothing pending does nothing.
        if (auto play = std::exchange(pendingDrop, nullptr)) play();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
// A window's messages are handled on the thread that created it, so this has to be called on the
// UI thread, as Navigate does. Later navigations reuse the same window.
void MakePlayer() {
    if (player != nullptr) return;
    WNDCLASSW type{};
    type.lpfnWndProc = PlayerProc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"ZovarezFakePagePlayer";
    RegisterClassW(&type);
    player = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
}

// IUnknown for a stub: the interfaces it answers to are given at construction.
template <typename Stub>
class Fake : public Stub {
public:
    // List every interface version a caller may ask for: QueryInterface compares these ids alone
    // and does not look at what Stub derives from.
    explicit Fake(std::vector<IID> ids) : ids_(std::move(ids)) {}
    virtual ~Fake() = default;
    // One pointer serves all the ids, since the versions of a WebView2 interface derive from each
    // other in a single chain.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        bool known = IsEqualIID(riid, IID_IUnknown);
        for (const IID& id : ids_) known = known || IsEqualIID(riid, id);
        if (!known) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<Stub*>(this);
        // The pointer handed out carries its own reference, which the caller releases.
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // The count is copied first because references_ is gone after the delete. It is a plain
    // integer, so references to a stub have to be taken and released on one thread.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::vector<IID> ids_;
    // The creator's reference. Whoever calls new either releases it or passes it on through an out
    // parameter.
    ULONG references_ = 1;
};

class Settings final : public Fake<StubICoreWebView2Settings8> {
public:
    Settings() : Fake({IID_ICoreWebView2Settings, IID_ICoreWebView2Settings3, IID_ICoreWebView2Settings8}) {}
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override { return Put("AreDefaultContextMenusEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override { return Put("AreDevToolsEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override { return Put("IsStatusBarEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override { return Put("IsZoomControlEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override { return Put("AreBrowserAcceleratorKeysEnabled", value); }
    HRESULT STDMETHODCALLTYPE put_IsReputationCheckingRequired(BOOL value) override { return Put("IsReputationCheckingRequired", value); }

private:
    // Settings are logged, not stored: put_AreDevToolsEnabled(FALSE) writes "setting
    // AreDevToolsEnabled=0", the form the test looks for. Any nonzero value is written as 1.
    static HRESULT Put(const char* name, BOOL value) {
        Log(std::string("setting ") + name + "=" + (value ? "1" : "0"));
        return S_OK;
    }
};

class Response final : public Fake<StubICoreWebView2WebResourceResponse> {
public:
    // Reads the stream to its end here, so the response keeps no reference to it and Serve can
    // report the body's size later. Null content leaves the body empty.
    Response(IStream* content, int code, std::string phrase, std::string lines)
        : Fake({IID_ICoreWebView2WebResourceResponse}), status(code), reason(std::move(phrase)), headers(std::move(lines)) {
        if (content == nullptr) return;
        char buffer[4096];
        // Read also reports success at the end of the stream, so the loop needs the byte count to
        // stop: 5000 bytes arrive as 4096, then 904, then 0.
        ULONG read = 0;
        while (SUCCEEDED(content->Read(buffer, sizeof(buffer), &read)) && read > 0) body.append(buffer, read);
    }
    int status;
    std::string reason, headers, body;
};

class Request final : public Fake<StubICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::wstring uri) : Fake({IID_ICoreWebView2WebResourceRequest}), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = CoTaskCopy(uri_);
        return S_OK;
    }

private:
    std::wstring uri_;
};

class ResourceRequested final : public Fake<StubICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceRequested(const std::wstring& uri)
        : Fake({IID_ICoreWebView2WebResourceRequestedEventArgs}), request_(new Request(uri)) {}
    // Gives back the creator's reference to the request and the one put_Response took.
    ~ResourceRequested() override {
        request_->Release();
        if (response != nullptr) response->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        request_->AddRef();
        *request = request_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* given) override {
        // Serve reads the response after the handlers have returned, when the shell may already
        // have released its own reference.
        given->AddRef();
        // The cast holds only for responses made by this runtime's CreateWebResourceResponse.
        response = static_cast<Response*>(given);
        return S_OK;
    }
    Response* response = nullptr;

private:
    Request* request_;
};

class File final : public Fake<StubICoreWebView2File> {
public:
    explicit File(std::wstring path) : Fake({IID_ICoreWebView2File}), path_(std::move(path)) {}
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) override {
        *path = CoTaskCopy(path_);
        return S_OK;
    }

private:
    std::wstring path_;
};

class Objects final : public Fake<StubICoreWebView2ObjectCollectionView> {
public:
    explicit Objects(std::vector<std::wstring> paths) : Fake({IID_ICoreWebView2ObjectCollectionView}), paths_(std::move(paths)) {}
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
        *count = static_cast<UINT32>(paths_.size());
        return S_OK;
    }
    // Makes a new File on each call and passes its first reference to the caller. The index has to
    // be below get_Count.
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, IUnknown** value) override {
        *value = new File(paths_.at(index));
        return S_OK;
    }

private:
    std::vector<std::wstring> paths_;
};

// Handlers receive the first version of the interface and reach the dropped files by querying for
// the second, so both ids are listed.
class MessageReceived final : public Fake<StubICoreWebView2WebMessageReceivedEventArgs2> {
public:
    MessageReceived(std::wstring source, std::wstring text, std::vector<std::wstring> files)
        : Fake({IID_ICoreWebView2WebMessageReceivedEventArgs, IID_ICoreWebView2WebMessageReceivedEventArgs2}),
          source_(std::move(source)), text_(std::move(text)), files_(std::move(files)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = CoTaskCopy(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        *text = CoTaskCopy(text_);
        return S_OK;
    }
    // A message without files gets an empty collection with a count of 0, not null.
    HRESULT STDMETHODCALLTYPE get_AdditionalObjects(ICoreWebView2ObjectCollectionView** objects) override {
        *objects = new Objects(files_);
        return S_OK;
    }

private:
    std::wstring source_, text_;
    std::vector<std::wstring> files_;
};

class NavigationCompleted final : public Fake<StubICoreWebView2NavigationCompletedEventArgs> {
public:
    NavigationCompleted() : Fake({IID_ICoreWebView2NavigationCompletedEventArgs}) {}
    // Reports success whatever came of the requests that Serve played before it.
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
        *success = TRUE;
        return S_OK;
    }
};

// Handlers the shell registered, by event.
template <typename Handler>
class Registrations {
public:
    ~Registrations() {
        for (auto& [token, handler] : handlers_) handler->Release();
    }
    // Keeps a reference for as long as the handler is registered. Tokens count up from 1, so a
    // zeroed token matches no handler, and the map's order is the order of registration.
    HRESULT Add(Handler* handler, EventRegistrationToken* token) {
        handler->AddRef();
        token->value = next_;
        handlers_[next_++] = handler;
        return S_OK;
    }
    HRESULT Remove(EventRegistrationToken token) {
        if (auto found = handlers_.find(token.value); found != handlers_.end()) {
            found->second->Release();
            handlers_.erase(found);
        }
        return S_OK;
    }
    // Calls the handlers in the order they were added. The arguments are only lent: a handler that
    // keeps one past the call has to take its own reference.
    template <typename... Args>
    void Fire(Args... args) {
        for (auto& [token, handler] : handlers_) handler->Invoke(args...);
    }

private:
    std::map<INT64, Handler*> handlers_;
    INT64 next_ = 1;
};

class Environment;

class WebView final : public Fake<StubICoreWebView2> {
public:
    explicit WebView(Environment* environment) : Fake({IID_ICoreWebView2}), environment_(environment) {}
    // A new object each time is enough, as Settings holds no state that a second caller could
    // miss.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        *settings = new Settings();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        *uri = CoTaskCopy(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        // Logs the script's size and whether it contains the page's origin in quotes, not the
        // script itself. The test fails if "origin missing" turns up.
        const std::string text = Narrow(script);
        Log("script " + std::to_string(text.size()) + " bytes, origin " +
            (text.find("\"http://zovarez.localhost\"") != std::string::npos ? "filled" : "missing"));
        if (handler != nullptr) {
            // The caller may release the handler as soon as this call returns, before the queued
            // function runs; the reference bridges that gap.
            handler->AddRef();
            Later([handler] {
                handler->Invoke(S_OK, L"script");
                handler->Release();
            });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        filters_.push_back(uri);
        Log("filter " + Narrow(uri) + (context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ? " all" : " some"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return resources_.Add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return messages_.Add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        return navigations_.Add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return newWindows_.Add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return closes_.Add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        Log("posted " + Narrow(text));
        return S_OK;
    }

private:
    void Serve(const std::wstring& uri);
    // Plays one message from the page. The source is a parameter, separate from source_, so that a
    // message can also come from a foreign document.
    void Post(const std::wstring& source, const std::string& text, std::vector<std::wstring> files = {}) {
        auto* args = new MessageReceived(source, Wide(text), std::move(files));
        messages_.Fire(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
        args->Release();
    }

    Environment* environment_;
    // What get_Source answers until the function queued by Navigate runs.
    std::wstring source_ = L"about:blank";
    std::vector<std::wstring> filters_;
    Registrations<ICoreWebView2WebResourceRequestedEventHandler> resources_;
    Registrations<ICoreWebView2WebMessageReceivedEventHandler> messages_;
    Registrations<ICoreWebView2NavigationCompletedEventHandler> navigations_;
    Registrations<ICoreWebView2NewWindowRequestedEventHandler> newWindows_;
    Registrations<ICoreWebView2WindowCloseRequestedEventHandler> closes_;
};

class Controller final : public Fake<StubICoreWebView2Controller2> {
public:
    explicit Controller(Environment* environment)
        : Fake({IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2}), view_(new WebView(environment)) {}
    ~Controller() override { view_->Release(); }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        view_->AddRef();
        *view = view_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        // Only the first size is logged, as width x height; later resizes leave no line.
        if (!sized_) Log("bounds " + std::to_string(bounds.right - bounds.left) + "x" + std::to_string(bounds.bottom - bounds.top));
        sized_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        Log(std::string("visible ") + (visible ? "1" : "0"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    // Only leaves a line. The view lives on until its last reference is released, and a pending
    // drop may hold one.
    HRESULT STDMETHODCALLTYPE Close() override {
        Log("controller closed");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
        // Alpha comes first: the test's colour 27, 38, 54 with full opacity is logged as
        // "255,27,38,54".
        Log("background " + std::to_string(color.A) + "," + std::to_string(color.R) + "," + std::to_string(color.G) + "," +
            std::to_string(color.B));
        return S_OK;
    }

private:
    WebView* view_;
    bool sized_ = false;
};

class Environment final : public Fake<StubICoreWebView2Environment> {
public:
    Environment() : Fake({IID_ICoreWebView2Environment}) {}
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        // The title shows in the log which window asked; the buffer cuts it at 63 characters.
        wchar_t title[64] = {};
        GetWindowTextW(parent, title, 64);
        Log("controller for the window \"" + Narrow(title) + "\"");
        handler->AddRef();
        // The queued function uses this environment as well as the handler, so both are kept alive
        // until it has run.
        AddRef();
        Later([this, handler] {
            auto* controller = new Controller(this);
            handler->Invoke(S_OK, controller);
            // Drops the creator's reference. The controller survives only if the handler took one
            // of its own during Invoke.
            controller->Release();
            handler->Release();
            Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        *response = new Response(content, status, Narrow(reason), Narrow(headers));
        return S_OK;
    }
};

// Returns before anything has loaded; the page is played later from the message loop. The address
// is copied because the caller's buffer need not outlive the call, and the view holds a reference
// to itself until the queued function ends.
HRESULT WebView::Navigate(LPCWSTR uri) {
    Log("navigate " + Narrow(uri));
    const std::wstring target = uri;
    AddRef();
    MakePlayer();
    Later([this, target] {
        // Set before any handler runs, so that a handler asking get_Source sees the new page.
        source_ = target;
        Serve(target);
        // Appending works because the shell navigates to an address ending in a slash. The test
        // expects the index page for this absent file, with status 200.
        Serve(target + L"assets/missing.js?v=1");
        Serve(L"http://zovarez.localhost.evil/");
        auto* completed = new NavigationCompleted();
        navigations_.Fire(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NavigationCompletedEventArgs*>(completed));
        completed->Release();
        // The page: a foreign document's call, our own call, a drop before and after registering.
        Post(L"https://evil.test/", R"({"id":9,"message":{"kind":"call","name":"app.App.Add","values":[1,1]}})");
        // The test expects this call answered with 5, and no reply carrying the id 9 of the
        // foreign call above.
        Post(source_, R"({"id":1,"message":{"kind":"call","name":"app.App.Add","values":[2,3]}})");
        // Comes before the page enables drops, so this path must not appear anywhere in the log.
        Post(source_, R"({"drop":{"x":1,"y":1}})", {L"C:\\ignored.jpg"});
        Post(source_, R"({"id":2,"message":{"kind":"fileDrop","enabled":true}})");
        // A second reference, for the pending drop, which may be played long after this function
        // has released the first.
        AddRef();
        // Set last, after drops are enabled. PlayerProc runs on this same thread, so a play
        // message posted meanwhile waits in the queue until this function returns to the message
        // loop. The test expects x = 5.5 to arrive as 5.
        pendingDrop = [this] {
            Post(source_, R"({"drop":{"x":5.5,"y":6}})", {L"C:\\Flüge\\a.jpg", L"C:\\Flüge\\b"});
            Release();
        };
        Release();
    });
    return S_OK;
}

// Plays one request: matches it against the filters, lets the shell's handlers answer, and logs
// the result. The response is read straight after Fire, so a handler has to set it before it
// returns.
void WebView::Serve(const std::wstring& uri) {
    bool filtered = false;
    for (const auto& filter : filters_) {
        // Compares only the part before the first '*', anchored at the start of the address. A
        // filter without a '*' is used whole, still as a prefix.
        const std::wstring prefix = filter.substr(0, filter.find(L'*'));
        filtered = filtered || uri.rfind(prefix, 0) == 0;
    }
    if (!filtered) {
        Log("not intercepted " + Narrow(uri.c_str()));
        return;
    }
    auto* args = new ResourceRequested(uri);
    resources_.Fire(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
    if (args->response == nullptr) {
        Log("no response for " + Narrow(uri.c_str()));
    } else {
        std::string headers = args->response->headers;
        // Keeps a response on one log line: "Content-Type: text/html\r\nContent-Security-Policy:
        // ..." becomes "Content-Type: text/html | Content-Security-Policy: ...". The replacement
        // contains no line break, so searching from the start again comes to an end.
        for (auto at = headers.find("\r\n"); at != std::string::npos; at = headers.find("\r\n")) headers.replace(at, 2, " | ");
        Log("served " + Narrow(uri.c_str()) + " " + std::to_string(args->response->status) + " " + args->response->reason +
            " [" + headers + "] " + std::to_string(args->response->body.size()) + " bytes");
    }
    args->Release();
}

}  // namespace

// C linkage keeps the name plain for the test's GetProcAddress. It can be called from any thread,
// since it only posts a message and returns before the drop is played. Navigate must have made the
// player window first.
extern "C" void ZovarezFakePlayDrop() { PostMessageW(player, kPlayDrop, 0, 0); }

// Success with a version string is how the loader reports an installed runtime. The caller frees
// the string.
STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    *version = CoTaskCopy(L"0.0.0.0 fake");
    return S_OK;
}

STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions*,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Written once per environment, so the test can tell from a single such line that the second
    // copy started no web view.
    Log("environment with the profile " + Narrow(userDataFolder));
    handler->AddRef();
    Later([handler] {
        auto* environment = new Environment();
        handler->Invoke(S_OK, environment);
        // As with the controller, the handler has to take its own reference during Invoke to keep
        // the environment.
        environment->Release();
        handler->Release();
    });
    return S_OK;
}
