#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "imagecheck/check.hpp"

namespace imagecheck {

enum class CheckState { None, Running, Done, Failed };
// "none", "running", "done", "failed"
[[nodiscard]] std::string_view CheckStateName(CheckState state);

// What the pages and the command line see of a check.
struct CheckStatus {
    std::string root;
    CheckState state = CheckState::None;
    std::int64_t checked = 0;            // images read so far
    std::int64_t total = 0;              // images to read; 0 until the scan has ended
    std::string error;                   // Failed: why the folder could not be scanned
    std::shared_ptr<const Report> report;  // Done
};

// The check of the folder handed over last, on a task of its own, so that it runs while the pilot
// picks the drone. A new Start cancels the check under way. Thread-safe.
class Checker {
public:
    // Lists a folder tree into flights; run on the checker's task.
    using Scan = std::function<base::Result<std::vector<FlightFiles>>(const std::string& root)>;

    explicit Checker(Scan scan);
    // Cancels the check under way and waits for its task.
    ~Checker();
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;

    // Checks `root` in the background; the check under way (any folder) is told to stop and is
    // joined at the next Start or Cancel, so a drop on the UI thread never waits for it.
    void Start(const std::string& root);
    // Cancels the check under way and forgets the last one. Returns once its task has ended.
    void Cancel();
    [[nodiscard]] CheckStatus Status() const;
    // The report of `root`: the finished one, or the one under way once it ends, or else (another
    // folder, failed, cancelled) a check made now on the calling task. An error when the folder
    // cannot be scanned or `stop` was requested.
    [[nodiscard]] base::Result<std::shared_ptr<const Report>> ReportFor(const std::string& root, std::stop_token stop);

private:
    // Scans and checks `root`; publishes the outcome unless a newer Start replaced it.
    void run(std::stop_token stop, const std::string& root, std::uint64_t generation);
    [[nodiscard]] base::Result<std::shared_ptr<const Report>> checkNow(const std::string& root, std::stop_token stop,
                                                                        std::atomic<std::int64_t>* checked,
                                                                        std::atomic<std::int64_t>* total) const;

    const Scan scan_;

    // The status and which Start it belongs to: a cancelled task must not publish over a newer one.
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    CheckStatus status_;
    std::uint64_t generation_ = 0;
    // Counters of the check under way, read by Status without the task's help.
    std::shared_ptr<std::atomic<std::int64_t>> checked_;
    std::shared_ptr<std::atomic<std::int64_t>> total_;

    // One Start or Cancel at a time: each joins the tasks it replaced, outside mutex_ (which the
    // task takes to publish).
    std::mutex jobMutex_;
    std::jthread job_;
    std::vector<std::jthread> stopping_;  // replaced by a Start: stop requested, not yet joined
};

}  // namespace imagecheck
