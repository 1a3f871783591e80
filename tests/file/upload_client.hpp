#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

#include "file/file_handler.hpp"
#include "kavlo/fake_media_api.hpp"
#include "kavlo/media.hpp"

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

}  // namespace testing_support
