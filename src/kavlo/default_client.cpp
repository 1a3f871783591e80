// The program's client: build-time settings and the session's authorised requests. Kept apart from
// the protocol so that tests link the protocol with settings of their own.
#include "kavlo/media.hpp"
#include "oidc/oidc.hpp"
#include "zovarez/settings.hpp"

namespace kavlo {

Settings DefaultSettings() {
    Settings settings;
    settings.baseURL = zovarez::settings::kMediaApiUrl;
    settings.newRequest = [](std::string method, std::string url, std::optional<std::string> body) {
        return oidc::NewRequest(std::move(method), std::move(url), std::move(body));
    };
    return settings;
}

base::Result<void> MediaUpload(std::stop_token ctx, const std::string& path, const std::string& contentType,
                               const std::string& extension, std::int64_t size, const std::string& droneUUID,
                               const std::string& traceID) {
    static const Client client(DefaultSettings());
    return client.MediaUpload(std::move(ctx), path, contentType, extension, size, droneUUID, traceID);
}

}  // namespace kavlo
