#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "support/temp_tree.hpp"

namespace testing_support {

struct LocalCloudOptions {
    std::optional<int> callbackPort;    // the program's callback port the provider accepts; none: the settings'
    std::optional<int> accessTokenTTL;  // seconds; none: the cloud's default
};

// The local cloud (cloud/) on free ports with a state folder of its own: started by Start() with
// cloud/up, stopped on scope exit with cloud/down.
class LocalCloud {
public:
    // True when the cloud can run here: cloud/setup has installed its packages and node is on PATH.
    [[nodiscard]] static bool Installed();

    explicit LocalCloud(LocalCloudOptions options = {});
    LocalCloud(const LocalCloud&) = delete;
    LocalCloud& operator=(const LocalCloud&) = delete;
    ~LocalCloud();

    // Returns once every listener answers; on an error, cloud/up has said why on standard error.
    [[nodiscard]] base::Result<void> Start();

    // A URL of the running cloud by name ("issuer", "graphql", "api", "storage"; "" when absent).
    [[nodiscard]] std::string URL(const std::string& name) const;
    [[nodiscard]] std::string Issuer() const { return URL("issuer"); }
    [[nodiscard]] std::string GraphQL() const { return URL("graphql"); }
    [[nodiscard]] std::string State() const { return state_.root(); }
    [[nodiscard]] std::string Log() const;

    // Signs the test pilot in through the provider's pages, as the cloud's own tests do.
    [[nodiscard]] std::optional<std::string> AccessToken() const;
    // The media entries that arrived.
    [[nodiscard]] std::vector<nlohmann::json> Media() const;

private:
    LocalCloudOptions options_;
    TempTree state_;
    bool started_ = false;
};

}  // namespace testing_support
