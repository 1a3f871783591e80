#pragma once

#include <memory>
#include <string>

#include "platform/windows_text.hpp"

// Files and folders that only the user running the program may reach.
namespace platform::windows {

// Security attributes that give the current user full access and nobody else any (a protected
// list: nothing is inherited from the folder above). Empty when the user cannot be told.
class UserOnly {
public:
    UserOnly();
    UserOnly(const UserOnly&) = delete;
    UserOnly& operator=(const UserOnly&) = delete;
    ~UserOnly();

    [[nodiscard]] bool valid() const { return descriptor_ != nullptr; }
    [[nodiscard]] SECURITY_ATTRIBUTES* attributes() { return valid() ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Whether the file or folder behind `handle` belongs to the current user.
[[nodiscard]] bool OwnedByCurrentUser(HANDLE handle);
// Replaces the access list of `handle` by the user-only one; false with GetLastError's code set.
[[nodiscard]] bool RestrictToCurrentUser(HANDLE handle);

}  // namespace platform::windows
