#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "net/http.hpp"
#include "shell/shell.hpp"

namespace oidc {

// The one session record of the process.
class OIDC {
public:
    [[nodiscard]] bool IsLoggedIn() const;
    void Logout();
    void SetOrganizationUUID(std::string uuid);
    [[nodiscard]] std::string GetOrganizationUUID() const;
    [[nodiscard]] std::string GetAccessToken();
    [[nodiscard]] std::string GetEmail() const;
    [[nodiscard]] std::string GetName() const;
};

// The published record, or nullptr before Setup created it.
[[nodiscard]] std::shared_ptr<OIDC> Current();

// An authorised JSON request (not sent): "Content-Type", "Authorization: Bearer <token>" and, when
// an organization is selected, "Current-Organization".
[[nodiscard]] base::Result<net::Request> NewRequest(std::string method, std::string url, std::optional<std::string> body);

// Start-up task: creates the record (placeholder until the sign-in lands).
[[nodiscard]] base::Result<void> Setup(const shell::Context& ctx);

}  // namespace oidc
