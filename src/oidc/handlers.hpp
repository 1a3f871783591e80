#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace oidc {

// One request to the callback server, as the handlers see it.
struct CallbackRequest {
    std::string method;
    std::string path;  // decoded
    std::vector<std::pair<std::string, std::string>> query;  // decoded, repeated keys in order

    // The first value of the key, "" when absent.
    [[nodiscard]] std::string First(const std::string& key) const {
        for (const auto& [name, value] : query) {
            if (name == key) return value;
        }
        return {};
    }
};

struct CallbackReply {
    int status = 200;
    std::string location;  // for redirects
    std::string body;
    std::string contentType;
};

using CallbackHandler = std::function<CallbackReply(const CallbackRequest&)>;

}  // namespace oidc
