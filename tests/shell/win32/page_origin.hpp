#pragma once

namespace shell::win32 {

// The origin the window serves its pages at, as the tests of its page handling use it.
inline constexpr const char* kOrigin = "http://zovarez.localhost";

}  // namespace shell::win32
