#include "file/link_state.hpp"

#include <algorithm>

#include "base/backoff.hpp"

namespace file {

LinkState::LinkState(int workers, PauseSettings settings, PauseEvents events, std::atomic<bool>* pausedFlag)
    : settings_(std::move(settings)),
      events_(std::move(events)),
      pausedFlag_(pausedFlag),
      workers_(static_cast<std::size_t>(workers), Worker::Idle),
      sentAfter_(static_cast<std::size_t>(workers), 0) {
    watches_.reserve(workers_.size());
    for (int i = 0; i < workers; ++i) watches_.push_back(std::make_unique<WorkerWatch>(*this, i));
}

kavlo::LinkWatch* LinkState::Watch(int index) { return watches_.at(static_cast<std::size_t>(index)).get(); }

void LinkState::Took(int index) {
    std::lock_guard lock(mutex_);
    workers_[static_cast<std::size_t>(index)] = Worker::Unknown;
}

void LinkState::Finished(int index) {
    Pending pending;
    {
        std::lock_guard lock(mutex_);
        workers_[static_cast<std::size_t>(index)] = Worker::Idle;
        if (prober_ == index) prober_ = -1;  // another failed request becomes the probe
        // The last worker still getting through is done: the others may all be failing.
        PauseIfAllFailing(pending);
        if (paused_ && !stopped_.stop_requested() &&
            std::ranges::none_of(workers_, [](Worker w) { return w == Worker::Failing; })) {
            // No failed request is left to try again: without files taken nothing would end the pause.
            SetPaused(false);
            prober_ = -1;
            pending.resumed = true;
        }
    }
    changed_.notify_all();
    Tell(pending);
}

void LinkState::Sending(int index) {
    std::lock_guard lock(mutex_);
    sentAfter_[static_cast<std::size_t>(index)] = resumes_;
}

void LinkState::Reached(int index) {
    Pending pending;
    {
        std::lock_guard lock(mutex_);
        workers_[static_cast<std::size_t>(index)] = Worker::Working;
        if (paused_) {
            SetPaused(false);
            prober_ = -1;
            pending.resumed = true;
        }
    }
    if (pending.resumed) changed_.notify_all();
    Tell(pending);
}

kavlo::LinkVerdict LinkState::Unreachable(int index, const std::string& cause, std::stop_token stop) {
    using kavlo::LinkVerdict;
    std::unique_lock lock(mutex_);
    // Sent before the service came back: says nothing about now. Sent again, it will.
    if (sentAfter_[static_cast<std::size_t>(index)] != resumes_ && !gaveUp_) return LinkVerdict::Retry;
    workers_[static_cast<std::size_t>(index)] = Worker::Failing;
    lastCause_ = cause;
    for (;;) {
        Pending pending;
        PauseIfAllFailing(pending);
        if (pending.paused) {
            lock.unlock();
            changed_.notify_all();
            Tell(pending);
            lock.lock();
        }
        if (gaveUp_) return LinkVerdict::GiveUp;
        if (stopped_.stop_requested() || stop.stop_requested()) return LinkVerdict::Cancelled;
        if (!paused_) return LinkVerdict::Count;
        if (prober_ != -1 && prober_ != index) {
            // Another worker's request is the probe: wait for its outcome.
            changed_.wait(lock, stop, [&] {
                return !paused_ || gaveUp_ || stopped_.stop_requested() || prober_ == -1;
            });
            if (gaveUp_) return LinkVerdict::GiveUp;
            if (stopped_.stop_requested() || stop.stop_requested()) return LinkVerdict::Cancelled;
            if (!paused_) return LinkVerdict::Retry;
            continue;  // the probe's worker left: this request becomes the probe
        }
        prober_ = index;
        if (PastLimit()) {
            Pending ended;
            GiveUp(ended);
            lock.unlock();
            changed_.notify_all();
            Tell(ended);
            return LinkVerdict::GiveUp;
        }
        // The wait ends no later than the limit, so that giving up is not late by a whole back-off.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settings_.limit -
                                                                                (settings_.now() - since_));
        const auto delay = std::clamp(nextDelay_, std::chrono::milliseconds(0), left);
        ++probes_;
        nextDelay_ = base::Backoff(probes_ + 1, settings_.random ? settings_.random() : 0.0, settings_.firstDelay,
                                   settings_.maxDelay);
        lock.unlock();
        bool slept = false;
        {
            // Either the caller's stop or the run's Stop ends the wait.
            std::stop_source either;
            std::stop_callback onStop(stop, [&] { either.request_stop(); });
            std::stop_callback onRunStop(stopped_.get_token(), [&] { either.request_stop(); });
            slept = settings_.sleep ? settings_.sleep(delay, either.get_token()) : kavlo::SleepFor(delay, either.get_token());
        }
        lock.lock();
        if (gaveUp_) return LinkVerdict::GiveUp;
        if (!slept || stopped_.stop_requested() || stop.stop_requested()) {
            if (prober_ == index) prober_ = -1;
            changed_.notify_all();
            return LinkVerdict::Cancelled;
        }
        if (!paused_) return LinkVerdict::Retry;
        if (PastLimit()) continue;  // gives up on the next round, telling the others
        return LinkVerdict::Retry;  // the probe: the same request again
    }
}

void LinkState::WaitUntilOpen(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [&] { return !paused_ || gaveUp_ || stopped_.stop_requested(); });
}

void LinkState::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_.request_stop();
    }
    changed_.notify_all();
}

bool LinkState::Paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

bool LinkState::GaveUp() const {
    std::lock_guard lock(mutex_);
    return gaveUp_;
}

void LinkState::PauseIfAllFailing(Pending& pending) {
    if (paused_ || gaveUp_ || stopped_.stop_requested()) return;
    const bool anyWorking = std::ranges::any_of(workers_, [](Worker w) { return w == Worker::Working; });
    const bool anyFailing = std::ranges::any_of(workers_, [](Worker w) { return w == Worker::Failing; });
    if (anyWorking || !anyFailing) return;
    SetPaused(true);
    since_ = settings_.now();
    probes_ = 0;
    prober_ = -1;
    nextDelay_ = base::Backoff(1, settings_.random ? settings_.random() : 0.0, settings_.firstDelay, settings_.maxDelay);
    pending.paused = true;
    pending.cause = lastCause_;
    pending.nextTry = nextDelay_;
}

void LinkState::GiveUp(Pending& pending) {
    gaveUp_ = true;
    SetPaused(false);
    prober_ = -1;
    pending.gaveUp = true;
    pending.unreachableFor = std::chrono::duration_cast<std::chrono::seconds>(settings_.now() - since_);
}

void LinkState::SetPaused(bool paused) {
    if (paused_ && !paused) {
        ++resumes_;
        // Their failures belong to the outage that ended: until they hear otherwise they count as
        // neither, or the first worker to finish a file would start a pause of its own.
        for (auto& worker : workers_) {
            if (worker == Worker::Failing) worker = Worker::Unknown;
        }
    }
    paused_ = paused;
    if (pausedFlag_ != nullptr) pausedFlag_->store(paused);
}

bool LinkState::PastLimit() const { return settings_.now() - since_ >= settings_.limit; }

void LinkState::Tell(const Pending& pending) const {
    if (pending.paused && events_.paused) events_.paused(pending.cause, pending.nextTry);
    if (pending.resumed && events_.resumed) events_.resumed();
    if (pending.gaveUp && events_.gaveUp) events_.gaveUp(pending.unreachableFor);
}

}  // namespace file
