#include <array>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "base/escape.hpp"
#include "file/link_state.hpp"
#include "file/tree_memory.hpp"
#include "file/upload_worker.hpp"
#include "platform/file_status.hpp"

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

void forEachFile(const folder& dir, const std::function<void(const file&)>& fn) {
    for (const auto& child : dir.Folders) forEachFile(child, fn);
    for (const auto& item : dir.Files) fn(item);
}

// The bytes the run is to send: one stat per file, before the first is taken, so that the pages
// can tell the remaining time from bytes. A file that cannot be read counts as empty here.
std::int64_t totalBytes(const folder& top) {
    std::int64_t total = 0;
    forEachFile(top, [&](const file& item) {
        if (item.Stamped) {
            total += item.Stamp.size;  // read a moment ago for the journal
            return;
        }
        const auto status = platform::StatusOf(item.Path());
        if (status && status->kind == platform::FileKind::Regular) total += status->size;
    });
    return total;
}

}  // namespace

base::Result<void> FileHandler::uploadTree(Run& run, folder& top) {
    workingqueue::WorkingQueue<file> queue(kQueueCapacity);
    const shell::Context log = ctx();
    const std::stop_token abort = run.abort.get_token();
    // Added to: files the journal settled before the run (already uploaded) count in it.
    run.total.fetch_add(countFiles(top));
    run.totalBytes.store(totalBytes(top));
    run.state.store(RunState::Uploading);
    const PauseSettings pause = pauseSettings_.WithLocked([](const PauseSettings& settings) { return settings; });
    LinkState link(kWorkerThreads, pause, PauseEvents{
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
    }, &run.paused);

    // Declared before the threads: the teardown joins them while the workers still exist.
    // Several workers per upload slot: one sends its file's bytes while the others make the next entry
    // ready or wait for their replies.
    UploadSlots slots(kWorkers);
    std::vector<uploadWorker> workers;
    workers.reserve(kWorkerThreads);
    for (int i = 0; i < kWorkerThreads; ++i) {
        workers.push_back(uploadWorker{queue, run, mediaUpload_, log, abort, &link, i, &slots});
    }
    InFlight inFlight;
    bool drained = false;
    {
        // Each slot's workers share a context, a stop source of its own, also stopped when the shell's context ends.
        std::array<std::stop_source, kWorkers> contexts;
        std::stop_source producer;
        std::vector<std::jthread> threads;
        threads.reserve(kWorkerThreads);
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

        for (int i = 0; i < kWorkerThreads; ++i) {
            const auto index = static_cast<size_t>(i);
            threads.emplace_back([&workers, &contexts, &inFlight, index] {
                workers[index].start(contexts[index / kThreadsPerSlot].get_token(), inFlight);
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
        drained = queued && queue.Wait(producer.get_token());
        inFlight.Wait();
    }  // the workers are joined here
    run.paused.store(false);

    // What a retry sends: every file neither uploaded nor skipped, with its flight.
    const std::int64_t notUploaded = run.total.load() - run.uploaded.load() - run.failed.load() - run.skipped.load();
    run.lists.WithLocked([&](Run::Lists& lists) {
        forEachFile(top, [&](const file& item) {
            if (item.Settled) return;
            lists.retry.push_back({item.Path(), std::string(item.Extension()), std::string(item.TraceID())});
        });
        lists.notUploaded = notUploaded;
    });
    if (!drained) {
        // Cancelled, or the shell is closing: the workers stopped taking files.
        log.Warning("Upload interrupted");
        run.state.store(RunState::Cancelled);
        return base::Ok();
    }
    log.Info("Upload complete");
    run.state.store(run.cancelRequested.load() ? RunState::Cancelled : RunState::Finished);
    return base::Ok();
}

std::string FileHandler::RetryRun(const std::string& id) {
    const auto source = find(id);
    if (!source) return "";
    const RunState ended = source->state.load();
    if (ended != RunState::Finished && ended != RunState::Cancelled) return "";
    auto files = source->lists.WithLocked([](const Run::Lists& lists) { return lists.retry; });
    if (files.empty()) return "";
    if (!claim()) {
        ctx().Error("Upload already in progress, retry not started");
        return "";
    }
    const auto run = BeginRun(source->Root, source->DroneUUID);
    // One folder per directory and flight below the top of the new tree: each file keeps the flight
    // it was first sent for.
    auto retried = std::make_shared<tree>(source->Root);
    folder& top = retried->top();
    top.DroneUUID = run->DroneUUID;
    std::pmr::memory_resource* memory = top.Files.get_allocator().resource();
    std::map<std::pair<std::string_view, std::string_view>, folder*> groups;  // (directory, flight) -> its folder
    const auto directoryOf = [](std::string_view path) {
        const auto slash = path.find_last_of('/');
        return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash == 0 ? 1 : slash);
    };
    for (const auto& item : files) groups.try_emplace({directoryOf(item.Path), item.TraceID}, nullptr);
    top.Folders.reserve(groups.size());  // the folders must not move once they hold files
    for (const auto& item : files) {
        folder*& group = groups.at({directoryOf(item.Path), item.TraceID});
        if (group == nullptr) {
            group = &top.Folders.emplace_back(NewFolder(directoryOf(item.Path), memory, run->DroneUUID));
            group->TraceID = item.TraceID;
        }
        const std::string_view name = std::string_view(item.Path).substr(item.Path.find_last_of('/') + 1);
        if (const auto extension = AllowedExtension(name)) group->AddFile(name, *extension);
    }
    LinkFolders(top);
    auto work = [this, self = weak_from_this().lock(), run, retried] {
        ReleaseOnExit handOff(*this);
        const auto awake = keepAwake_ ? keepAwake_(ctx()) : nullptr;
        recordTree(*run, retried->top(), Repeat::UploadAgain);
        (void)uploadRecorded(*run, retried->top());
    };
    const shell::Context context = ctx();
    if (context.Valid()) {
        context.shell().Spawn([work = std::move(work)](std::stop_token) { work(); });
    } else {
        work();
    }
    return run->ID;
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
    // The hand-off is far ahead of the workers: it refills the queue by halves rather than waking
    // for every file taken.
    if (!queue.EnqueueInBatches(item, std::move(stop))) return false;
    if (queueObserver_) queueObserver_(item, queue.Length());
    return true;
}

}  // namespace file
