#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <stop_token>
#include <string>

#include "file/file_handler.hpp"
#include "kavlo/fake_media_api.hpp"
#include "kavlo/media.hpp"
#include "shell/headless_shell.hpp"

namespace testing_support {

// A media client against the fake API whose retries wait no real time.
inline file::MediaUploadFunction UploadTo(const FakeMediaApi& api) {
    kavlo::Settings settings;
    settings.baseURL = api.URL();
    settings.newRequest = StubRequestBuilder("token", "");
    settings.retry.sleep = [](std::chrono::milliseconds, std::stop_token stop) { return !stop.stop_requested(); };
    auto client = std::make_shared<kavlo::Client>(std::move(settings));
    return [client](std::stop_token stop, const kavlo::UploadItem& item) { return client->MediaUpload(std::move(stop), item); };
}

// Hands root over to an API that refuses every PUT with 404; the error lines of the log, and
// whether every log line stayed one line.
struct RefusedUpload {
    std::multiset<std::string> errors;
    bool oneLineEach = true;
};
inline RefusedUpload UploadRefused(const std::string& root, const std::string& drone) {
    shell::HeadlessShell shell;
    FakeMediaApi api;
    file::FileHandler handler(UploadTo(api), shell::Context(shell));
    FakeMediaApi::Behaviour refuse;
    refuse.putStatus = 404;
    api.Set(refuse);
    RefusedUpload result;
    if (!handler.handlePath(root, drone)) return result;
    for (const auto& line : shell.Logs()) {
        result.oneLineEach = result.oneLineEach && line.text.find('\n') == std::string::npos;
        if (line.level == shell::LogLevel::Error) result.errors.insert(line.text);
    }
    return result;
}

}  // namespace testing_support
