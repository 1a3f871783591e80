#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace shell {

// Owns the tasks a shell starts: one std::jthread each, all sharing one stop source.
// Thread-safe. The destructor requests stop and joins every task still running.
class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup();

    // Starts `task` on a new thread; finished threads are reaped here, so the list stays short.
    void Spawn(std::function<void(std::stop_token)> task);
    void RequestStop() { source_.request_stop(); }
    [[nodiscard]] std::stop_token StopToken() const { return source_.get_token(); }
    // Blocks until no task is running (tasks spawned meanwhile included).
    void WaitIdle();

private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::stop_source source_;
    std::mutex mutex_;  // guards tasks_ and running_
    std::condition_variable idle_;
    std::list<Task> tasks_;
    int running_ = 0;
};

}  // namespace shell
