/*
 * Runs a folder check on a background thread and lets other threads follow it or wait for its
 * report. Start and Cancel raise generation_ before they ask a task to stop, and run publishes
 * only while its own number is current, so a replaced task cannot overwrite a newer status.
 * jobMutex_ lets one Start or Cancel through at a time and is taken before mutex_, which guards
 * the status. No task is joined with mutex_ held, because run needs it to finish.
 */
#include "imagecheck/checker.hpp"

#include <utility>

namespace imagecheck {

std::string_view CheckStateName(CheckState state) {
    switch (state) {
        case CheckState::None: return "none";
        case CheckState::Running: return "running";
        case CheckState::Done: return "done";
        case CheckState::Failed: return "failed";
    }
    return "none";
}

Checker::Checker(Scan scan) : scan_(std::move(scan)) {}

Checker::~Checker() { Cancel(); }

void Checker::Start(const std::string& root) {
    const std::lock_guard job(jobMutex_);
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(mutex_);
        generation = ++generation_;
        checked_ = std::make_shared<std::atomic<std::int64_t>>(0);
        total_ = std::make_shared<std::atomic<std::int64_t>>(0);
        status_ = CheckStatus{root, CheckState::Running, 0, 0, {}, nullptr};
    }
    changed_.notify_all();
    // Those stopped by the Start before have had their time: joining them is quick.
    stopping_.clear();
    // Moved aside rather than overwritten: assigning to a joinable jthread stops and joins it on
    // the spot, so Start would wait for the old check.
    if (job_.joinable()) {
        job_.request_stop();
        stopping_.push_back(std::move(job_));
    }
    job_ = std::jthread([this, root, generation](std::stop_token stop) { run(stop, root, generation); });
}

void Checker::Cancel() {
    const std::lock_guard job(jobMutex_);
    {
        const std::lock_guard lock(mutex_);
        ++generation_;
        status_ = CheckStatus{};
    }
    changed_.notify_all();
    for (auto& stopped : stopping_) stopped.request_stop();
    stopping_.clear();
    // Assigning an empty jthread asks the running task to stop and joins it, so Cancel must not be
    // called from that task, for instance out of scan_.
    job_ = std::jthread();
}

CheckStatus Checker::Status() const {
    const std::lock_guard lock(mutex_);
    CheckStatus status = status_;
    if (status.state == CheckState::Running) {
        status.checked = checked_->load(std::memory_order_relaxed);
        status.total = total_->load(std::memory_order_relaxed);
    }
    return status;
}

// Uses no member but scan_, so ReportFor can run it while the background task does too; scan_ must
// therefore bear calls from several threads at once. The scan is not given `stop`, so a stop takes
// effect only after it has returned.
base::Result<std::shared_ptr<const Report>> Checker::checkNow(const std::string& root, std::stop_token stop,
                                                              std::atomic<std::int64_t>* checked,
                                                              std::atomic<std::int64_t>* total) const {
    auto flights = scan_(root);
    if (!flights) return base::Fail(flights.error().message);
    std::int64_t count = 0;
    for (const auto& flight : *flights) count += static_cast<std::int64_t>(flight.files.size());
    if (total != nullptr) total->store(count);
    auto report = Check(*flights, stop, checked);
    if (!report) return base::Fail("check cancelled");
    return std::make_shared<const Report>(std::move(*report));
}

void Checker::run(std::stop_token stop, const std::string& root, std::uint64_t generation) {
    // Own shared pointers keep the counters alive when a Start replaces the members.
    std::shared_ptr<std::atomic<std::int64_t>> checked, total;
    {
        const std::lock_guard lock(mutex_);
        checked = checked_;
        total = total_;
    }
    auto outcome = checkNow(root, stop, checked.get(), total.get());
    {
        const std::lock_guard lock(mutex_);
        if (generation != generation_) return;  // cancelled or replaced meanwhile
        status_.checked = checked->load();
        status_.total = total->load();
        if (outcome) {
            status_.state = CheckState::Done;
            status_.report = std::move(*outcome);
        } else {
            // A stopped check does not get here: its generation was outdated before the stop was
            // requested, so it returned above.
            status_.state = CheckState::Failed;
            status_.error = outcome.error().message;
        }
    }
    changed_.notify_all();
}

base::Result<std::shared_ptr<const Report>> Checker::ReportFor(const std::string& root, std::stop_token stop) {
    {
        std::unique_lock lock(mutex_);
        // A Start for another folder ends the wait too; `root` is then checked below on this
        // thread, and that report is not stored in status_.
        changed_.wait(lock, stop, [&] { return status_.root != root || status_.state != CheckState::Running; });
        if (stop.stop_requested()) return base::Fail("check cancelled");
        if (status_.root == root && status_.state == CheckState::Done) return status_.report;
    }
    return checkNow(root, stop, nullptr, nullptr);
}

}  // namespace imagecheck
