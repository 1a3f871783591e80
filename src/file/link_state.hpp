#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "kavlo/link.hpp"
#include "kavlo/retry.hpp"

namespace file {

// How a run waits for a service that it cannot reach.
struct PauseSettings {
    // Unreachable this long without a break: the files left fail as "service unreachable".
    std::chrono::seconds limit{15 * 60};
    // The waits between tries while paused: firstDelay doubling up to maxDelay, jittered.
    std::chrono::milliseconds firstDelay{1000};
    std::chrono::milliseconds maxDelay{60000};
    kavlo::Sleeper sleep = kavlo::SleepFor;
    kavlo::RandomSource random = kavlo::UniformRandom;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// What a run tells about its pauses. Called on worker tasks, never under the link's lock.
struct PauseEvents {
    std::function<void(const std::string& cause, std::chrono::milliseconds nextTry)> paused;
    std::function<void()> resumed;
    std::function<void(std::chrono::seconds unreachableFor)> gaveUp;
};

// The way to the service as the run's workers meet it. The run pauses when a request fails to
// connect and no worker's last request got a reply: no worker takes a file, and one of the failed requests
// is tried again after each back-off wait (the probe) while the others wait for its outcome. Any
// reply, to the probe or to a request still under way, resumes the run. Past the limit the link
// gives up for the rest of the run. Thread-safe: all state is under one lock, so a worker cannot
// decide to pause from counts that another worker is changing.
class LinkState {
public:
    // `pausedFlag`, when given, is kept equal to Paused() under the lock: pollers read it without
    // waiting, and events told after the lock cannot leave it stale when they cross.
    LinkState(int workers, PauseSettings settings, PauseEvents events, std::atomic<bool>* pausedFlag = nullptr);
    LinkState(const LinkState&) = delete;
    LinkState& operator=(const LinkState&) = delete;

    // Worker `index` took a file; it counts as getting through once a request of it gets a reply.
    void Took(int index);
    // Worker `index` is done with its file (whatever happened to it).
    void Finished(int index);
    // Returns once files may be taken: the link is open, has given up, or stopped; or `stop` ended
    // the wait.
    void WaitUntilOpen(std::stop_token stop);
    // Ends every pause and every wait at once (the run is stopping); tries that wait are cancelled.
    void Stop();

    [[nodiscard]] bool Paused() const;
    [[nodiscard]] bool GaveUp() const;
    // What worker `index` hands the media client with each file.
    [[nodiscard]] kavlo::LinkWatch* Watch(int index);

    void Sending(int index);
    void Reached(int index);
    [[nodiscard]] kavlo::LinkVerdict Unreachable(int index, const std::string& cause, std::stop_token stop);

private:
    enum class Worker {
        Idle,     // holds no file
        Unknown,  // took a file and has not heard from the service since
        Working,  // its last request got a reply
        Failing,  // its last request could not connect
    };
    class WorkerWatch final : public kavlo::LinkWatch {
    public:
        WorkerWatch(LinkState& link, int index) : link_(link), index_(index) {}
        void Sending() override { link_.Sending(index_); }
        void Reached() override { link_.Reached(index_); }
        kavlo::LinkVerdict Unreachable(const std::string& cause, std::stop_token stop) override {
            return link_.Unreachable(index_, cause, std::move(stop));
        }

    private:
        LinkState& link_;
        int index_;
    };
    // Events worked out under the lock and told after it.
    struct Pending {
        bool paused = false;
        bool resumed = false;
        bool gaveUp = false;
        std::string cause;
        std::chrono::milliseconds nextTry{0};
        std::chrono::seconds unreachableFor{0};
    };

    void PauseIfAllFailing(Pending& pending);  // under the lock
    void GiveUp(Pending& pending);               // under the lock
    [[nodiscard]] bool PastLimit() const;        // under the lock
    void Tell(const Pending& pending) const;     // outside the lock
    void SetPaused(bool paused);                 // under the lock

    const PauseSettings settings_;
    const PauseEvents events_;
    std::vector<std::unique_ptr<WorkerWatch>> watches_;
    std::stop_source stopped_;
    std::atomic<bool>* const pausedFlag_;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<Worker> workers_;
    // Pauses ended so far, and that count when each worker's last request went out: a request sent
    // before the last resume failed in the outage that ended, and must not start another pause.
    std::uint64_t resumes_ = 0;
    std::vector<std::uint64_t> sentAfter_;
    std::string lastCause_;
    bool paused_ = false;
    bool gaveUp_ = false;
    std::chrono::steady_clock::time_point since_{};  // when the pause began
    int probes_ = 0;                                 // waits made during this pause
    std::chrono::milliseconds nextDelay_{0};
    int prober_ = -1;  // the worker whose failed request is tried again; -1 when none yet
};

}  // namespace file
