#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "file/file_handler.hpp"
#include "file/link_state.hpp"
#include "file/run.hpp"

namespace file {

// Files that workers have taken and not yet finished. Thread-safe; Wait returns once the count is
// zero, so a run never ends while a taken file is still being handled.
class InFlight {
public:
    void Add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void Done() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0) zero_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        zero_.wait(lock, [&] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable zero_;
    std::int64_t count_ = 0;
};

// The run's upload slots, shared by its workers (three per slot). A worker takes a file only while it
// holds one of the take turns, and hands that turn on when its PUT begins: another worker then takes
// the next file and creates its entry while these bytes are on the wire. A PUT holds its slot until
// its body's last byte is out; its reply and the complete call that follows need no slot. So never
// more than `slots` bodies are on the wire and never more than `slots` created entries wait for
// their PUT. Any free slot serves any worker: a file never
// waits for a busy slot while another is idle. Thread-safe: the counts are under one lock, so two
// workers cannot both take the last free slot.
class UploadSlots {
public:
    explicit UploadSlots(int slots) : slots_(slots) {}

    // Waits for a take turn; false when `stop` ended the wait (no turn is then held).
    [[nodiscard]] bool AwaitTake(std::stop_token stop);
    // Gives a take turn back; its holder calls it once, when its PUT begins or its file is done.
    void ReleaseTake();
    // Waits for a free slot and claims it for a PUT; false when `stop` ended the wait.
    [[nodiscard]] bool AwaitPut(std::stop_token stop);
    void ReleasePut();

private:
    // Waits until `held` is below the slots, then counts one more; false when stopped.
    [[nodiscard]] bool acquire(int& held, std::condition_variable_any& freed, std::stop_token stop);
    void release(int& held, std::condition_variable_any& freed);
    const int slots_;
    std::mutex mutex_;
    // One per count, each waking one waiter at a time: a release frees one unit, and waking all
    // twelve workers for it, eleven to sleep again, made most of a run's futex calls.
    std::condition_variable_any takeFreed_;
    std::condition_variable_any putFreed_;
    int taking_ = 0;  // workers holding a file that has not begun its PUT
    int putting_ = 0;
};

// One worker's turns for the file it holds: what the media client calls around each PUT. Used on
// the worker's own thread only.
class WorkerTurn final : public kavlo::PutTurn {
public:
    explicit WorkerTurn(UploadSlots& slots) : slots_(slots) {}
    WorkerTurn(const WorkerTurn&) = delete;
    WorkerTurn& operator=(const WorkerTurn&) = delete;
    ~WorkerTurn() override { ReleaseTake(); }

    [[nodiscard]] bool AwaitTake(std::stop_token stop);
    void ReleaseTake();
    [[nodiscard]] bool Begin(std::stop_token stop) override;
    void BodySent() override;
    void End() override;

private:
    void ReleasePut();
    UploadSlots& slots_;
    bool holdsTake_ = false;
    bool holdsPut_ = false;
};

// One of the run's workers. Holds references only; the run outlives it.
struct uploadWorker {
    workingqueue::WorkingQueue<file>& wq;
    Run& run;  // where each file's outcome goes
    MediaUploadFunction mediaUpload;
    shell::Context log;
    std::stop_token abort;  // the run's cancel: cuts files under way short
    LinkState* link = nullptr;  // the run's way to the service, shared by its workers
    int index = 0;              // this worker's place in the link
    UploadSlots* slots = nullptr;  // the run's slots; without them a worker sends at once

    // Takes and handles files until `ctx` is stopped; a taken file is always finished.
    void start(std::stop_token ctx, InFlight& inFlight) const;
    void handleFile(file& item, kavlo::PutTurn* turn = nullptr) const;

private:
    // Records a failed file: its step, the native text, the code and status the pages word it by.
    void failed(const file& item, std::string step, std::string detail, std::string_view code, long status,
                journal::Cause recorded, int attempts) const;
};

}  // namespace file
