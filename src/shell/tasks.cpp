#include "shell/tasks.hpp"

namespace shell {

TaskGroup::~TaskGroup() {
    source_.request_stop();
    std::list<Task> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
    }
    // `tasks` joins here, unlocked, so running tasks can still finish their bookkeeping.
}

void TaskGroup::Spawn(std::function<void(std::stop_token)> task) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::list<Task> finished;
    std::lock_guard lock(mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->done->load(std::memory_order_acquire)) {
            auto next = std::next(it);
            finished.splice(finished.end(), tasks_, it);
            it = next;
        } else {
            ++it;
        }
    }
    ++running_;
    tasks_.push_back(Task{std::jthread([this, task = std::move(task), done, token = source_.get_token()] {
                              task(token);
                              std::lock_guard innerLock(mutex_);
                              done->store(true, std::memory_order_release);
                              if (--running_ == 0) idle_.notify_all();
                          }),
                          done});
    // `lock` goes out of scope before `finished`, so reaped threads are joined unlocked.
}

void TaskGroup::WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace shell
