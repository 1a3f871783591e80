#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/result.hpp"
#include "kavlo/link.hpp"
#include "kavlo/retry.hpp"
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
    // Transient failures of each step are tried again under this policy.
    RetryPolicy retry;
};

// The three steps of an upload.
enum class Step { Create, Put, Complete };
// "create", "PUT", "complete": as log lines name them.
[[nodiscard]] const char* StepName(Step step);

// The run's turns to send bytes: an upload holds one for each PUT and none for its API calls, so that
// another file's create or complete can go out while this one's bytes are on the wire.
class PutTurn {
public:
    virtual ~PutTurn() = default;
    // Before each try of a PUT; false when `stop` ended the wait (no turn is then held).
    [[nodiscard]] virtual bool Begin(std::stop_token stop) = 0;
    // When a PUT's body has gone out in full and its reply is awaited: the turn may serve the next
    // PUT meanwhile. At most once per try, before its End.
    virtual void BodySent() {}
    // After each try of a PUT, whatever its outcome.
    virtual void End() = 0;
};

// One file to upload, as the workers hand it over.
struct UploadItem {
    std::string path;
    std::string contentType;
    std::string extension;  // with or without the leading dot
    std::int64_t size = 0;
    std::string droneUUID;
    std::string traceID;  // the flight's identifier
    // The run's link, told of replies and of failed connections; without one, a failed connection
    // is an ordinary failed attempt.
    LinkWatch* link = nullptr;
    // Told the bytes of the file's body sent so far by the current PUT (a retried PUT starts again
    // at zero), on the calling thread.
    std::function<void(std::int64_t sent)> onSent = {};
    // Told each step that succeeded, with the entry's id, on the calling thread before the next step
    // starts: a record that must be kept before the next request goes out is written here.
    std::function<void(Step done, const std::string& mediaID)> onStep = {};
    // The entry that already holds this file's bytes (a resumed upload): only completed; a file whose
    // entry cannot be completed any more is uploaded afresh.
    std::string sentMediaID = {};
    // Where each PUT waits for its turn; without one, PUTs go out at once.
    PutTurn* turn = nullptr;
};

enum class Failure {
    Transient,  // the attempts were spent on failures that another run may not meet
    Permanent,  // the same request would fail again (refused, invalid, the file is gone)
    Cancelled,  // the stop token
    Unreachable,  // the service could not be reached for longer than the run waits for it
};

// The message of a file failed because the service stayed out of reach.
inline constexpr const char* kServiceUnreachable = "service unreachable";

// Why a file was not uploaded.
struct UploadError {
    Step step = Step::Create;
    Failure failure = Failure::Permanent;
    std::string message;  // the last attempt's error
    int attempts = 1;     // attempts made, all steps together
    long status = 0;      // the last reply's HTTP status; 0 when none came
};
using UploadResult = tl::expected<void, UploadError>;

// The reply of the create call.
struct presignedURL {
    std::string URL;  // "url"
    std::string ID;   // "id"
};

namespace detail {
struct StepFailure;
}  // namespace detail

// Client of the media API. Keeps no state besides its settings: any number of threads may call it
// at once (each thread sends over connections of its own).
class Client {
public:
    explicit Client(Settings settings) : settings_(std::move(settings)) {}

    // Uploads one file in three steps: create the media entry, PUT the bytes to the presigned URL,
    // complete the entry. Transient failures (no reply, 408, 429, 5xx) are tried again under the
    // retry policy: create only when nothing can have been created, the PUT on the same URL, once
    // on a fresh entry after a 403, and the complete call. A file that changed while it was sent is
    // sent again, on a fresh entry when its size changed. Other failures end the file at once. A stop
    // request ends a transfer or a wait promptly and fails the file. A try that cannot connect is
    // handed to the item's link, which may hold it until the service answers again.
    [[nodiscard]] UploadResult MediaUpload(std::stop_token stop, const UploadItem& item) const;

    [[nodiscard]] const Settings& settings() const { return settings_; }

private:
    using StepFailure = detail::StepFailure;
    template <typename T>
    using StepResult = tl::expected<T, StepFailure>;

    // The three steps, one request each.
    [[nodiscard]] StepResult<presignedURL> getPresignedURL(const std::string& contentType, const std::string& extension,
                                                           std::int64_t size, const std::string& droneUUID,
                                                           const std::string& traceID, std::stop_token stop) const;
    [[nodiscard]] StepResult<void> uploadPresigned(const presignedURL& presigned, const std::string& path,
                                                   const std::string& contentType, std::int64_t size,
                                                   const std::function<void(std::int64_t)>& onSent,
                                                   const std::function<void()>& onBodySent, std::stop_token stop) const;
    [[nodiscard]] StepResult<void> completePresigned(const std::string& id, std::stop_token stop) const;
    [[nodiscard]] tl::expected<net::Response, net::TransferError> send(net::Request request, net::ResponseBody body,
                                                                       std::stop_token stop) const;

    Settings settings_;
};

// The create call's reply body: a JSON object whose "url" and "id" are texts (missing or null: empty).
[[nodiscard]] base::Result<presignedURL> DecodePresignedURL(const std::string& text);

// The complete call's URL for the entry `id` that a create reply named. The id is one path segment:
// anything that could leave it ("..", "/", "?", "%") is refused, so a reply cannot aim the
// authorised call at another path of the service.
[[nodiscard]] base::Result<std::string> CompleteURL(const std::string& baseURL, const std::string& version,
                                                    const std::string& id);

// The compact create body, keys in the order the media API documents.
[[nodiscard]] base::Result<std::string> CreateBody(const std::string& contentType, const std::string& extension,
                                                   std::int64_t size, const std::string& droneUUID,
                                                   const std::string& traceID);

}  // namespace kavlo
