#include "file/upload_worker.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/escape.hpp"
#include "platform/file_status.hpp"

namespace file {

bool UploadSlots::acquire(int& held, std::condition_variable_any& freed, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // A stopped wait that finds a free unit still takes it, so no wake meant for another waiter is lost.
    if (!freed.wait(lock, stop, [&] { return held < slots_; })) return false;
    ++held;
    return true;
}

void UploadSlots::release(int& held, std::condition_variable_any& freed) {
    {
        std::lock_guard lock(mutex_);
        --held;
    }
    freed.notify_one();
}

bool UploadSlots::AwaitTake(std::stop_token stop) { return acquire(taking_, takeFreed_, std::move(stop)); }
void UploadSlots::ReleaseTake() { release(taking_, takeFreed_); }
bool UploadSlots::AwaitPut(std::stop_token stop) { return acquire(putting_, putFreed_, std::move(stop)); }
void UploadSlots::ReleasePut() { release(putting_, putFreed_); }

bool WorkerTurn::AwaitTake(std::stop_token stop) {
    holdsTake_ = slots_.AwaitTake(std::move(stop));
    return holdsTake_;
}

void WorkerTurn::ReleaseTake() {
    if (!holdsTake_) return;
    holdsTake_ = false;
    slots_.ReleaseTake();
}

bool WorkerTurn::Begin(std::stop_token stop) {
    if (!slots_.AwaitPut(std::move(stop))) return false;
    holdsPut_ = true;
    // Handed on only once this PUT runs: handed on while this file waits for a slot, it would let
    // more created entries wait than there are slots.
    ReleaseTake();
    return true;
}

// The bytes are out; waiting for the reply does not use the link, so the next file's bytes may go.
void WorkerTurn::BodySent() { ReleasePut(); }

void WorkerTurn::End() { ReleasePut(); }

void WorkerTurn::ReleasePut() {
    if (!holdsPut_) return;
    holdsPut_ = false;
    slots_.ReleasePut();
}

void uploadWorker::start(std::stop_token ctx, InFlight& inFlight) const {
    // The abort is checked as well: its stop reaches the worker's own context through a callback,
    // which may run only after a cut-short file has already returned.
    while (!ctx.stop_requested() && !abort.stop_requested()) {
        std::optional<WorkerTurn> turn;
        if (slots != nullptr) {
            turn.emplace(*slots);
            if (!turn->AwaitTake(ctx)) break;
        }
        // While the service is out of reach no file is taken: it would only fail to connect.
        if (link != nullptr) link->WaitUntilOpen(ctx);
        // The abort too: a turn handed on by a file that the abort cut short may come before the
        // abort's stop reaches this context.
        if (ctx.stop_requested() || abort.stop_requested()) break;
        // Entering the in-flight count inside the take: the file is never counted neither as
        // pending nor as in flight, so the producer cannot see both at zero too early.
        file* item = wq.Dequeue(ctx, [&] { inFlight.Add(); });
        if (item == nullptr) continue;
        if (link != nullptr) link->Took(index);
        handleFile(*item, turn ? &*turn : nullptr);
        if (turn) turn->ReleaseTake();  // a file that sent no PUT: skipped, failed early or only completed
        if (link != nullptr) link->Finished(index);
        run.current.fetch_add(1);
        inFlight.Done();
    }
}

namespace {

// The code the pages word a failed upload by.
std::string_view CodeOf(const kavlo::UploadError& error) {
    if (error.failure == kavlo::Failure::Unreachable) return cause::kUnreachable;
    if (error.status != 0) return cause::kStatus;
    if (error.failure == kavlo::Failure::Transient) return cause::kNoReply;
    return cause::kOther;
}

}  // namespace

void uploadWorker::failed(const file& item, std::string step, std::string detail, std::string_view code, long status,
                          journal::Cause recorded, int attempts) const {
    run.journal->Failed(item, recorded, attempts);
    run.lists.WithLocked([&](Run::Lists& lists) {
        lists.failed.push_back(
            {RelativePath(run.Root, item.Path()), std::move(step), std::move(detail), std::string(code), status});
    });
    run.failed.fetch_add(1);
}

void uploadWorker::handleFile(file& item, kavlo::PutTurn* turn) const {
    // Every line names the file; a name with a line break must not start a line of its own.
    const std::string fullPath = item.Path();
    const std::string path = base::EscapeForLog(fullPath);
    const auto status = platform::StatusOf(fullPath);
    if (!status) {
        const std::string error = "stat " + path + ": " + status.error().message;
        log.Errorf("Error getting file info: %s", error.c_str());
        failed(item, "", error, cause::kUnreadable, 0, journal::Cause::Unreadable, 0);
        return;
    }
    const std::int64_t size = status->size;
    if (size == 0) {
        log.Debugf("Skipping empty file: %s", path.c_str());
        run.lists.WithLocked([&](Run::Lists& lists) {
            lists.skipped.push_back({RelativePath(run.Root, fullPath), "empty file", SkipKind::Empty});
            item.Settled = true;
        });
        run.skipped.fetch_add(1);
        run.journal->Skipped(item, journal::Cause::None);
        return;
    }
    if (link != nullptr && link->GaveUp()) {
        // Not tried: the run stopped waiting for the service; the file must not look handled.
        log.Errorf("Error uploading file: %s (file %s, not tried)", kavlo::kServiceUnreachable, path.c_str());
        failed(item, "", kavlo::kServiceUnreachable, cause::kUnreachable, 0, journal::Cause::NoReply, 0);
        return;
    }
    const std::string contentType = ContentType(item.Extension());
    log.Debugf("Uploading file: %s (%s) - %lld bytes", path.c_str(), contentType.c_str(), static_cast<long long>(size));
    // The most of this file's body counted so far: a retried PUT starts again at zero and must not
    // count its bytes twice. Called on this thread only.
    std::int64_t counted = 0;
    kavlo::UploadItem upload{fullPath, contentType, std::string(item.Extension()), size,
                             std::string(item.DroneUUID()), std::string(item.TraceID()),
                             link != nullptr ? link->Watch(index) : nullptr, {}};
    upload.turn = turn;
    upload.onStep = run.journal->StepHook(item);
    upload.sentMediaID = run.journal->SentMediaID(item);
    upload.onSent = [this, &counted, size](std::int64_t sent) {
        sent = std::min(sent, size);
        if (sent <= counted) return;
        run.sentBytes.fetch_add(sent - counted, std::memory_order_relaxed);
        counted = sent;
    };
    // Only the run's abort reaches a started file: stopping the workers lets files under way finish.
    auto uploaded = mediaUpload(abort, upload);
    if (uploaded) {
        run.sentBytes.fetch_add(size - counted, std::memory_order_relaxed);
        run.lists.WithLocked([&](Run::Lists&) { item.Settled = true; });
        run.uploaded.fetch_add(1);
        run.journal->Uploaded(item, 1);
        return;
    }
    const kavlo::UploadError& error = uploaded.error();
    if (error.failure == kavlo::Failure::Cancelled && run.cancelRequested.load()) {
        // Cut short by a cancel: not a failure, left for a retry.
        log.Debugf("Cancelled while under way: %s", path.c_str());
        return;
    }
    // The fixed text with the cause, then which file and step, and how often it was tried.
    const std::string attempts = error.attempts > 1 ? shell::Format(", %d attempts", error.attempts) : "";
    log.Errorf("Error uploading file: %s (file %s, step %s%s)", base::EscapeForLog(error.message).c_str(), path.c_str(),
               kavlo::StepName(error.step), attempts.c_str());
    failed(item, kavlo::StepName(error.step), error.message, CodeOf(error), error.status, CauseOf(error), error.attempts);
}

}  // namespace file
