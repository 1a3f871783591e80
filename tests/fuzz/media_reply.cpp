// The media API's replies: the create reply's body, the entry id it names as the complete call's
// path, the presigned URL as the PUT's target, and a Retry-After header.
#include <string>

#include "input.hpp"
#include "kavlo/media.hpp"
#include "kavlo/retry.hpp"
#include "net/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(fuzz::Text(data, size));
    if (const auto reply = kavlo::DecodePresignedURL(body)) {
        if (const auto url = kavlo::CompleteURL("http://127.0.0.1:9", "v1alpha1", reply->ID)) {
            // An id that passed stays one segment of the service's own path.
            if (url->find("/media/" + reply->ID + "/upload") == std::string::npos || !net::ValidateURL(*url)) __builtin_trap();
        }
        (void)net::ValidateURL(reply->URL);
    }
    (void)kavlo::CompleteURL("http://127.0.0.1:9", "v1alpha1", body);
    (void)kavlo::RetryAfter(net::Response{503, {{"Retry-After", body}}, {}});
    return 0;
}
