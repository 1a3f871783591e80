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

// Two workers that share one of the run's upload slots. A worker takes a file only while it holds
// the pair's take turn, and hands that turn on when its PUT begins: the other worker then takes the
// next file and creates its entry while these bytes are on the wire, and the complete call that
// follows a PUT needs no turn at all. So a pair sends one PUT at a time and holds at most one
// created entry that waits for its PUT. Thread-safe: both turns are under one lock, so a PUT cannot
// begin while the other worker's is still under way.
class WorkerPair {
public:
    // Waits for the take turn; false when `stop` ended the wait (no turn is then held).
    [[nodiscard]] bool AwaitTake(std::stop_token stop);
    // Gives the take turn back; the holder calls it once, when its PUT begins or its file is done.
    void ReleaseTake();
    // Waits until no PUT of the pair is under way and claims the PUT; false when `stop` ended the wait.
    [[nodiscard]] bool AwaitPut(std::stop_token stop);
    void ReleasePut();

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool taking_ = false;
    bool putting_ = false;
};

// One worker's turns for the file it holds: what the media client calls around each PUT. Used on
// the worker's own thread only.
class WorkerTurn final : public kavlo::PutTurn {
public:
    explicit WorkerTurn(WorkerPair& pair) : pair_(pair) {}
    WorkerTurn(const WorkerTurn&) = delete;
    WorkerTurn& operator=(const WorkerTurn&) = delete;
    ~WorkerTurn() override { ReleaseTake(); }

    [[nodiscard]] bool AwaitTake(std::stop_token stop);
    void ReleaseTake();
    [[nodiscard]] bool Begin(std::stop_token stop) override;
    void End() override;

private:
    WorkerPair& pair_;
    bool holdsTake_ = false;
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
    WorkerPair* pair = nullptr;  // the slot it shares; without one it holds a file for all its steps

    // Takes and handles files until `ctx` is stopped; a taken file is always finished.
    void start(std::stop_token ctx, InFlight& inFlight) const;
    void handleFile(const file& item, kavlo::PutTurn* turn = nullptr) const;

private:
    void failed(const file& item, std::string step, std::string cause) const;
};

}  // namespace file
