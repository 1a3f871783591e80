#pragma once

#include <cstddef>
#include <filesystem>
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

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;                               // sent as is (may be empty: Content-Length 0)
    std::optional<std::filesystem::path> bodyFile;  // streamed instead of `body` when set
    std::size_t maxResponseBytes = 16u << 20;       // a longer reply body is an error
    std::stop_token stop;                           // cancels the transfer
};

struct Response {
    long status = 0;
    std::vector<Header> headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    [[nodiscard]] std::optional<std::string> HeaderValue(std::string_view name) const;
};

// Sends one request and reads the whole reply. Transport failures (and cancellation, and an
// over-long reply) are errors; any HTTP status is a Response. Thread-safe; connections may be
// reused between calls on the same thread.
[[nodiscard]] base::Result<Response> Perform(const Request& request);

}  // namespace net
