#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace base {

// An error crossing a module boundary: its text is what callers log.
struct Error {
    std::string message;
};

template <typename T>
using Result = tl::expected<T, Error>;

[[nodiscard]] inline tl::unexpected<Error> Fail(std::string message) {
    return tl::unexpected<Error>(Error{std::move(message)});
}

[[nodiscard]] inline Result<void> Ok() {
    return {};
}

}  // namespace base
