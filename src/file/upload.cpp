#include <array>
#include <optional>
#include <thread>

#include "base/escape.hpp"
#include "file/link_state.hpp"
#include "file/upload_worker.hpp"

namespace file {
namespace {

// Runs the way-out steps of a run in their order, on every way out: stop the workers in worker
// order, wait until no taken file is left unfinished, join the workers, then empty the queue.
class RunTeardown {
public:
    RunTeardown(std::array<std::stop_source, kWorkers>& contexts, InFlight& inFlight, std::vector<std::jthread>& threads,
                workingqueue::WorkingQueue<file>& queue)
        : contexts_(contexts), inFlight_(inFlight), threads_(threads), queue_(queue) {}
    RunTeardown(const RunTeardown&) = delete;
    RunTeardown& operator=(const RunTeardown&) = delete;
    ~RunTeardown() {
        for (auto& context : contexts_) context.request_stop();
        inFlight_.Wait();
        threads_.clear();
        queue_.Clear();
    }

private:
    std::array<std::stop_source, kWorkers>& contexts_;
    InFlight& inFlight_;
    std::vector<std::jthread>& threads_;
    workingqueue::WorkingQueue<file>& queue_;
};

}  // namespace

base::Result<void> FileHandler::uploadTree(folder& top) {
    workingqueue::WorkingQueue<file> queue(kQueueCapacity);
    const shell::Context log = ctx();
    const std::stop_token abort = abort_.WithLocked([](const std::stop_source& source) { return source.get_token(); });
    totalMedia.store(countFiles(top));
    const PauseSettings pause = pauseSettings_.WithLocked([](const PauseSettings& settings) { return settings; });
    LinkState link(kWorkers, pause, PauseEvents{
        [log](const std::string& cause, std::chrono::milliseconds nextTry) {
            const auto seconds = static_cast<long long>((nextTry.count() + 999) / 1000);
            log.Warningf("Waiting for the network: %s; next try in %lld s", base::EscapeForLog(cause).c_str(), seconds);
        },
        [log] {
            log.Info("The network is back: uploads resume");
        },
        [log](std::chrono::seconds unreachableFor) {
            log.Errorf("The service stayed unreachable for %lld s: the files left fail",
                       static_cast<long long>(unreachableFor.count()));
        },
    }, &paused_);

    // Declared before the threads: the teardown joins them while the workers still exist.
    std::vector<uploadWorker> workers;
    workers.reserve(kWorkers);
    for (int i = 0; i < kWorkers; ++i) {
        workers.push_back(uploadWorker{
            queue,
            [this] { currentMedia.fetch_add(1); },
            [this] { failedMedia.fetch_add(1); },
            [this, topPath = std::string(top.Path)](const file& item, std::string reason) {
                skippedMedia.fetch_add(1);
                skipped_.WithLocked([&](std::vector<SkippedEntry>& list) {
                    list.push_back({RelativePath(topPath, item.Path), std::move(reason)});
                });
            },
            mediaUpload_,
            log,
            abort,
            &link,
            i,
        });
    }
    InFlight inFlight;
    // Each worker's context is its own stop source, also stopped when the shell's context ends.
    std::array<std::stop_source, kWorkers> contexts;
    std::stop_source producer;
    std::vector<std::jthread> threads;
    threads.reserve(kWorkers);
    RunTeardown teardown(contexts, inFlight, threads, queue);
    const auto stopTaking = [&] {
        producer.request_stop();
        for (auto& context : contexts) context.request_stop();
        // Last: a worker woken from a pause must find its context already stopped, or it would
        // take another file.
        link.Stop();
    };
    std::stop_callback onShellStop(log.StopToken(), stopTaking);
    std::stop_callback onAbort(abort, stopTaking);

    for (int i = 0; i < kWorkers; ++i) {
        const auto index = static_cast<size_t>(i);
        threads.emplace_back([&workers, &contexts, &inFlight, index] {
            workers[index].start(contexts[index].get_token(), inFlight);
        });
    }

    bool queued = true;
    for (auto& child : top.Folders) {
        if (!(queued = uploadDir(child, queue, producer.get_token()))) break;
    }
    for (auto& item : top.Files) {
        if (!queued) break;
        queued = uploadFile(item, queue, producer.get_token());
    }
    const bool drained = queued && queue.Wait(producer.get_token());
    inFlight.Wait();
    paused_.store(false);
    if (!drained) {
        // The shell is closing: the workers stopped taking files.
        log.Warning("Upload interrupted");
        return base::Ok();
    }
    log.Info("Upload complete");
    return base::Ok();
}

bool FileHandler::uploadDir(folder& dir, workingqueue::WorkingQueue<file>& queue, std::stop_token stop) {
    for (auto& child : dir.Folders) {
        if (!uploadDir(child, queue, stop)) return false;
    }
    for (auto& item : dir.Files) {
        if (!uploadFile(item, queue, stop)) return false;
    }
    return true;
}

bool FileHandler::uploadFile(file& item, workingqueue::WorkingQueue<file>& queue, std::stop_token stop) {
    if (!queue.Enqueue(item, std::move(stop))) return false;
    if (queueObserver_) queueObserver_(item, queue.Length());
    return true;
}

}  // namespace file
