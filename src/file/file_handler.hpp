#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace file {

// The one upload-state record of the process.
class FileHandler {
public:
    [[nodiscard]] bool IsHandling() const { return handling.load(); }
    [[nodiscard]] std::int64_t CurrentMedia() const { return currentMedia.load(); }
    [[nodiscard]] std::int64_t TotalMedia() const { return totalMedia.load(); }
    [[nodiscard]] std::int64_t FailedMedia() const { return failedMedia.load(); }
    void Reset();
    void SelectFolder();

    std::atomic<bool> handling{false};
    std::atomic<std::int64_t> currentMedia{0};
    std::atomic<std::int64_t> totalMedia{0};
    std::atomic<std::int64_t> failedMedia{0};
};

// The published record, or nullptr before Setup created it.
[[nodiscard]] std::shared_ptr<FileHandler> Current();

// Start-up task: creates the record (placeholder until the upload pipeline lands).
[[nodiscard]] base::Result<void> Setup(const shell::Context& ctx);

}  // namespace file
