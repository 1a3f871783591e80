#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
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

// Start-up task: creates the record (placeholder until the sign-in lands).
[[nodiscard]] base::Result<void> Setup(const shell::Context& ctx);

}  // namespace oidc
