// The Windows shell against the fake WebView2 runtime beside this executable: what the shell asks
// of the web view and how it answers the page, end to end through Win32 and COM. Needs a display
// (scripts/check-windows-program runs it under Wine on a virtual one).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "shell/window.hpp"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(Win32Shell, DrivesTheWebViewAndAnswersThePageAsOnLinux) {
    const auto folder = std::filesystem::temp_directory_path() / ("zovarez-window-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "pages");
    std::ofstream(folder / "pages" / "index.html") << "<!doctype html><title>t</title>";
    const auto log = folder / "webview.log";
    SetEnvironmentVariableW(L"ZOVAREZ_FAKE_WEBVIEW2_LOG", log.wstring().c_str());

    std::mutex mutex;
    int domReady = 0;
    std::vector<std::tuple<int, int, std::vector<std::string>>> drops;
    shell::WindowOptions options;
    options.title = "ZOVARez";
    options.background = {27, 38, 54, 1};
    options.assets = {shell::Assets::Kind::Directory, (folder / "pages").string()};
    options.environment = {"production", std::string(shell::Platform())};
    options.dataDirectory = folder / "profile";
    options.services = {"http://127.0.0.1:9/graphql"};
    options.bindings = {{"app.App.Add", 2, [](const nlohmann::json& arguments) -> base::Result<nlohmann::json> {
                             return arguments[0].get<int>() + arguments[1].get<int>();
                         }}};
    int closeQuestions = 0;
    std::string dialogAnswer;
    options.applicationId = "com.kavlo.ZOVARez.window-test-" + std::to_string(GetCurrentProcessId());
    // A second copy under the same id: it hands over to this window and returns without one.
    auto second = options;
    second.onDomReady = nullptr;
    std::optional<base::Result<void>> secondCopy;
    options.onDomReady = [&](const shell::Context& context) {
        {
            const std::lock_guard lock(mutex);
            ++domReady;
        }
        // As during a run: the first close is refused, the second let through.
        context.shell().OnCloseRequest([&] {
            const std::lock_guard lock(mutex);
            return ++closeQuestions == 1;
        });
        context.shell().OnFileDrop([&, shell = &context.shell()](int x, int y, const std::vector<std::string>& paths) {
            {
                const std::lock_guard lock(mutex);
                drops.emplace_back(x, y, paths);
            }
            auto handedOver = shell::RunWindow(second);
            {
                const std::lock_guard lock(mutex);
                secondCopy = std::move(handedOver);
            }
            // The folder dialog opens over the window for this task, which waits; the user cancels.
            // Wine under load can take many seconds to show a first dialog: the user waits for it
            // as long as the task does (the thread is stopped once the dialog call returns).
            std::jthread user([](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    if (HWND dialog = FindWindowW(nullptr, L"Choose a folder")) {
                        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                        return;
                    }
                    Sleep(50);
                }
            });
            auto chosen = shell->OpenDirectoryDialog("Choose a folder");
            {
                const std::lock_guard lock(mutex);
                dialogAnswer = chosen ? "chosen: " + *chosen : "error: " + chosen.error().message;
            }
            // The user closes the window twice, the way the title bar's button does.
            HWND window = FindWindowW(L"ZOVARezWindow", L"ZOVARez");
            PostMessageW(window, WM_CLOSE, 0, 0);
            PostMessageW(window, WM_CLOSE, 0, 0);
        });
        // The DOM-ready work runs on a task, so the page cannot know when the drop callback is in
        // place: the fake page drops its files once told.
        using PlayDrop = void (*)();
        const auto playDrop = reinterpret_cast<PlayDrop>(
            GetProcAddress(GetModuleHandleW(L"WebView2Loader.dll"), "ZovarezFakePlayDrop"));
        ASSERT_NE(playDrop, nullptr);
        playDrop();
    };
    const auto result = shell::RunWindow(std::move(options));
    ASSERT_TRUE(result) << result.error().message;

    const std::string transcript = ReadAll(log);
    const auto has = [&transcript](const std::string& line) { return transcript.find(line + "\n") != std::string::npos; };
    EXPECT_TRUE(has("environment with the profile " + (folder / "profile").string())) << transcript;
    EXPECT_TRUE(has("controller for the window \"ZOVARez\"")) << transcript;
    for (const char* setting : {"AreDefaultContextMenusEnabled=0", "AreDevToolsEnabled=0", "IsStatusBarEnabled=0",
                                "IsZoomControlEnabled=0", "AreBrowserAcceleratorKeysEnabled=0", "IsReputationCheckingRequired=0"}) {
        EXPECT_TRUE(has(std::string("setting ") + setting)) << setting;
    }
    EXPECT_TRUE(has("background 255,27,38,54")) << transcript;
    EXPECT_TRUE(has("visible 1")) << transcript;
    EXPECT_NE(transcript.find("script "), std::string::npos);
    EXPECT_EQ(transcript.find("origin missing"), std::string::npos) << transcript;
    EXPECT_TRUE(has("filter http://zovarez.localhost/* all")) << transcript;
    EXPECT_TRUE(has("navigate http://zovarez.localhost/")) << transcript;

    // The pages from the folder, with the policy; a missing file gets the index; a foreign host is
    // never intercepted.
    const std::string policy = "Content-Security-Policy: ";
    EXPECT_NE(transcript.find("served http://zovarez.localhost/ 200 OK [Content-Type: text/html | " + policy), std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find("served http://zovarez.localhost/assets/missing.js?v=1 200 OK [Content-Type: text/html"),
              std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find("http://127.0.0.1:9"), std::string::npos) << "services in the policy";
    EXPECT_TRUE(has("not intercepted http://zovarez.localhost.evil/")) << transcript;

    // The page's call answered with the JSON of Linux; the foreign document's never; the drop after
    // registering reached the page and the native callback, the one before did not.
    EXPECT_TRUE(has(R"(posted {"id":1,"ok":true,"result":5,"type":"reply"})")) << transcript;
    EXPECT_EQ(transcript.find(R"("id":9)"), std::string::npos) << transcript;
    EXPECT_TRUE(has(R"(posted {"paths":["C:\\Flüge\\a.jpg","C:\\Flüge\\b"],"type":"drop","x":5,"y":6})")) << transcript;
    EXPECT_EQ(transcript.find("ignored"), std::string::npos) << transcript;
    EXPECT_TRUE(has("controller closed")) << transcript;

    const std::lock_guard lock(mutex);
    EXPECT_EQ(domReady, 1);
    EXPECT_EQ(closeQuestions, 2);
    EXPECT_EQ(dialogAnswer, "chosen: ");  // cancelled
    ASSERT_TRUE(secondCopy.has_value());
    EXPECT_TRUE(*secondCopy);
    EXPECT_EQ(transcript.find("environment with the profile"), transcript.rfind("environment with the profile"))
        << "the second copy started a web view of its own";
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], std::make_tuple(5, 6, std::vector<std::string>{"C:\\Flüge\\a.jpg", "C:\\Flüge\\b"}));
    std::filesystem::remove_all(folder);
}

}  // namespace
