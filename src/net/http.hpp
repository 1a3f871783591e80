#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace net {

struct Header {
    std::string name;
    std::string value;
};

// What to do with the reply body.
enum class ResponseBody {
    Keep,     // read into Response::body, at most maxResponseBytes
    Discard,  // received and dropped, whatever its length
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;                               // sent as is (may be empty: Content-Length 0)
    std::optional<std::filesystem::path> bodyFile;  // streamed instead of `body` when set
    // With bodyFile: the size the file must have when it is opened (the size announced for it
    // elsewhere); another size fails with FileChanged before anything is sent.
    std::optional<std::int64_t> bodyFileSize;
    std::size_t maxResponseBytes = 16u << 20;       // a longer reply body is an error
    std::stop_token stop;                           // cancels the transfer
    // Told the bytes of the body sent so far, from libcurl's progress calls on the sending thread
    // (often: keep it cheap).
    std::function<void(std::int64_t sent)> onUploadProgress;
    // With bodyFile: told once, on the sending thread, when the body's last byte has gone to the
    // connection and the reply is still awaited.
    std::function<void()> onBodySent;
    ResponseBody responseBody = ResponseBody::Keep;
    // There is no overall time-out (a large upload may take as long as it needs), but a dead
    // peer must not hold the caller forever: connecting may take this long at most...
    std::chrono::seconds connectTimeout{30};
    // ...and a transfer that moves no byte for this long fails. Zero switches either off.
    std::chrono::seconds stallTimeout{120};
};

struct Response {
    long status = 0;
    std::vector<Header> headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    [[nodiscard]] std::optional<std::string> HeaderValue(std::string_view name) const;
};

// Why a request ended without a reply.
enum class TransferFailure {
    NoReply,      // connection refused or reset, time-out, stalled transfer: another try may succeed
    FileChanged,  // the body file was changed while (or before) it was sent
    Local,        // invalid request, unreadable body file, over-long reply: the same try fails again
    Cancelled,    // the request's stop token
};

// Whether the service was reached at all: a refused connection says nothing about the request,
// only about the way to the service.
enum class Reach {
    Connected,    // a connection was made (or nothing was tried)
    Unreachable,  // the name did not resolve, the connection was refused, or connecting timed out
};

struct TransferError {
    TransferFailure failure = TransferFailure::Local;
    std::string message;  // names the method and the URL without its query
    Reach reach = Reach::Connected;
};

// Perform with the reason of a failure kept apart (for callers that retry). A file body is
// checked after its last byte: when its size, times, inode or device differ from when it was
// opened, the request fails with FileChanged, whatever the reply.
[[nodiscard]] tl::expected<Response, TransferError> Send(const Request& request);

// Sends one request and reads the whole reply. Transport failures (and cancellation, and an
// over-long reply) are errors; any HTTP status is a Response. Only http and https URLs are
// accepted; redirects are not followed. Error texts name the method and the URL without its query,
// which may carry a signature. Thread-safe; connections are reused between calls on the same thread.
[[nodiscard]] base::Result<Response> Perform(const Request& request);

// An HTTP method is a token (RFC 9110 section 5.6.2): nothing that could split a request line.
[[nodiscard]] bool ValidMethod(std::string_view method);
// A URL that libcurl parses, with the scheme http or https.
[[nodiscard]] base::Result<void> ValidateURL(const std::string& url);

// Closes the connections that the calling thread keeps open (a thread's end closes them as well).
void CloseThreadConnections();

}  // namespace net
