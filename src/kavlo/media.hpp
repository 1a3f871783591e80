#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/result.hpp"
#include "net/http.hpp"

namespace kavlo {

inline constexpr const char* kAPIVersion = "v1alpha1";

// Builds an authorised JSON request (method, URL, optional body): the session's NewRequest in the
// program, a fixed token in zovarez-upload.
using RequestBuilder =
    std::function<base::Result<net::Request>(std::string method, std::string url, std::optional<std::string> body)>;

struct Settings {
    std::string baseURL;  // scheme and host of the media API, without a trailing "/"
    std::string version = kAPIVersion;
    RequestBuilder newRequest;
    // Per-request limits of the transport (no overall time-out; see net::Request).
    std::chrono::seconds connectTimeout{30};
    std::chrono::seconds stallTimeout{120};
};

// One file to upload, as the workers hand it over.
struct UploadItem {
    std::string path;
    std::string contentType;
    std::string extension;  // with or without the leading dot
    std::int64_t size = 0;
    std::string droneUUID;
    std::string traceID;  // the flight's identifier
};

// The reply of the create call.
struct presignedURL {
    std::string URL;  // "url"
    std::string ID;   // "id"
};

// Client of the media API. Keeps no state besides its settings: any number of threads may call it
// at once (each thread sends over connections of its own).
class Client {
public:
    explicit Client(Settings settings) : settings_(std::move(settings)) {}

    // Uploads one file in three steps: create the media entry, PUT the bytes to the presigned URL,
    // complete the entry. The first failing step's error is returned unchanged. A stop request ends
    // the step under way promptly (a transfer is aborted) and fails the file.
    [[nodiscard]] base::Result<void> MediaUpload(std::stop_token stop, const UploadItem& item) const;

    // The three steps, one request each.
    [[nodiscard]] base::Result<presignedURL> getPresignedURL(const std::string& contentType, const std::string& extension,
                                                             std::int64_t size, const std::string& droneUUID,
                                                             const std::string& traceID, std::stop_token stop = {}) const;
    [[nodiscard]] base::Result<void> uploadPresigned(const presignedURL& presigned, const std::string& path,
                                                     const std::string& contentType, std::int64_t size,
                                                     std::stop_token stop = {}) const;
    [[nodiscard]] base::Result<void> completePresigned(const std::string& id, std::stop_token stop = {}) const;

    [[nodiscard]] const Settings& settings() const { return settings_; }

private:
    [[nodiscard]] base::Result<net::Response> send(net::Request request, net::ResponseBody body,
                                                   std::stop_token stop) const;

    Settings settings_;
};

// The compact create body, keys in the order the media API documents.
[[nodiscard]] base::Result<std::string> CreateBody(const std::string& contentType, const std::string& extension,
                                                   std::int64_t size, const std::string& droneUUID,
                                                   const std::string& traceID);

}  // namespace kavlo
