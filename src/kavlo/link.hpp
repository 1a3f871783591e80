#pragma once

#include <stop_token>
#include <string>

namespace kavlo {

// What a try that could not connect to the service does next.
enum class LinkVerdict {
    Retry,      // the service answers again: the same step at once, the failed try costing no attempt
    Count,      // other requests still reach the service: an ordinary failed attempt
    GiveUp,     // the service stayed unreachable past the run's limit: the file fails
    Cancelled,  // the run was stopped while it waited
};

// The run's view of the way to the service, told by the client of every reply and of every try
// that could not connect. One per worker; implementations are shared by the run's workers and
// must be thread-safe.
class LinkWatch {
public:
    virtual ~LinkWatch() = default;
    // A request is about to go out.
    virtual void Sending() = 0;
    // A request got a reply, whatever its status: the service is there.
    virtual void Reached() = 0;
    // A request could not connect (`cause` names the request without its query). Blocks while the
    // run waits for the service to come back.
    [[nodiscard]] virtual LinkVerdict Unreachable(const std::string& cause, std::stop_token stop) = 0;
};

}  // namespace kavlo
