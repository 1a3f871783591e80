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

// One of the run's workers. Holds references only; the run outlives it.
struct uploadWorker {
    workingqueue::WorkingQueue<file>& wq;
    Run& run;  // where each file's outcome goes
    MediaUploadFunction mediaUpload;
    shell::Context log;
    std::stop_token abort;  // the run's cancel: cuts files under way short
    LinkState* link = nullptr;  // the run's way to the service, shared by its workers
    int index = 0;              // this worker's place in the link

    // Takes and handles files until `ctx` is stopped; a taken file is always finished.
    void start(std::stop_token ctx, InFlight& inFlight) const;
    void handleFile(const file& item) const;

private:
    void failed(const file& item, std::string step, std::string cause) const;
};

}  // namespace file
