// The provider's discovery document and token endpoint reply: the input is the reply body of both.
#include <chrono>
#include <stop_token>
#include <string>

#include "input.hpp"
#include "oidc/discovery.hpp"
#include "oidc/token_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(fuzz::Text(data, size));
    // Builds a transport that ignores the request and answers with the input. The status is
    // captured by value because it is a parameter gone once the outer lambda returns, while body
    // outlives every call.
    const auto reply = [&body](long status) {
        return [&body, status](const net::Request&) { return base::Result<net::Response>(net::Response{status, {}, body}); };
    };
    (void)oidc::Discover("http://127.0.0.1:9/realms/test", reply(200), std::stop_token());

    // A fixed time keeps a saved input's result the same on each replay.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    for (const long status : {200L, 400L, 401L}) {
        (void)oidc::ParseTokenResponse(net::Response{status, {{"Content-Type", "application/json"}}, body}, now);
    }
    (void)oidc::ParseTokenResponse(net::Response{200, {{"Content-Type", "application/x-www-form-urlencoded"}}, body}, now);
    return 0;
}
