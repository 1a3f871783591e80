#include "oidc/oidc.hpp"

#include <atomic>

namespace oidc {
namespace {
std::atomic<std::shared_ptr<OIDC>> current;
}

bool OIDC::IsLoggedIn() const { return false; }
void OIDC::Logout() {}
void OIDC::SetOrganizationUUID(std::string) {}
std::string OIDC::GetOrganizationUUID() const { return {}; }
std::string OIDC::GetAccessToken() { return {}; }
std::string OIDC::GetEmail() const { return {}; }
std::string OIDC::GetName() const { return {}; }

std::shared_ptr<OIDC> Current() { return current.load(std::memory_order_acquire); }

base::Result<void> Setup(const shell::Context&) {
    if (!Current()) current.store(std::make_shared<OIDC>(), std::memory_order_release);
    return base::Ok();
}

}  // namespace oidc
