/*
 * Keeps the record of upload runs and lets one hand-off through at a time. A drone selection from
 * the pages is decoded and passed to handlePath; claim and release guard the hand-off, and
 * BeginRun makes its run current and keeps it for later reads. The getters and CancelRun copy a
 * shared pointer under the lock and then work on the run without it, so the run stays alive for
 * them even if it is replaced or forgotten meanwhile.
 */
#include "file/file_handler.hpp"

#include "base/escape.hpp"
#include "events/drone_select_payload.hpp"

namespace file {

FileHandler::FileHandler(MediaUploadFunction mediaUpload, shell::Context ctx, QueueObserver queueObserver)
    : mediaUpload_(std::move(mediaUpload)),
      queueObserver_(std::move(queueObserver)),
      ctx_(ctx),
      runPrefix_(NewTraceID().substr(0, 8)) {}

base::Result<void> FileHandler::Setup(const shell::Context& ctx) {
    ctx_.WithLocked([&](shell::Context& current) { current = ctx; });
    if (!ctx.Valid()) return base::Ok();
    if (journal_) {
        // Once per process: uploads go on without it, and the pages say why.
        const journal::Status status = journal_->status();
        if (status.mode == journal::Mode::ReadOnly) ctx.Warning("Upload journal is read only: " + base::EscapeForLog(status.reason));
        if (status.mode == journal::Mode::Off) ctx.Error("Upload journal is off: " + base::EscapeForLog(status.reason));
    } else if (!journalOffReason_.empty()) {
        ctx.Error("Upload journal is off: " + base::EscapeForLog(journalOffReason_));
    }
    // shared_from_this throws unless a shared_ptr already owns the record, so this cannot move
    // into the constructor.
    auto self = shared_from_this();
    ctx.shell().OnFileDrop([self](int x, int y, const std::vector<std::string>& paths) { self->onFileDrop(x, y, paths); });
    ctx.shell().Listen(events::kDroneSelected, [self](const shell::Values& values) { self->onDroneSelected(values); });
    return base::Ok();
}

std::shared_ptr<Run> FileHandler::current() const {
    return runs_.WithLocked([](const Runs& runs) { return runs.current; });
}

std::shared_ptr<Run> FileHandler::find(const std::string& id) const {
    return runs_.WithLocked([&](const Runs& runs) -> std::shared_ptr<Run> {
        // Newest first: a resumed run keeps its id.
        for (auto run = runs.kept.rbegin(); run != runs.kept.rend(); ++run) {
            if ((*run)->ID == id) return *run;
        }
        return nullptr;
    });
}

bool FileHandler::IsHandling() const {
    const auto run = current();
    return run && UnderWay(run->state.load());
}

// Each getter looks up the run anew, so figures from two calls may belong to different runs when a
// hand-off begins in between.
std::int64_t FileHandler::CurrentMedia() const {
    const auto run = current();
    return run ? run->current.load() : 0;
}

std::int64_t FileHandler::TotalMedia() const {
    const auto run = current();
    return run ? run->total.load() : 0;
}

std::int64_t FileHandler::FailedMedia() const {
    const auto run = current();
    return run ? run->failed.load() : 0;
}

std::int64_t FileHandler::SkippedMedia() const {
    const auto run = current();
    return run ? run->skipped.load() : 0;
}

std::vector<SkippedEntry> FileHandler::Skipped() const {
    const auto run = current();
    if (!run) return {};
    return run->lists.WithLocked([](const Run::Lists& lists) { return lists.skipped; });
}

std::optional<RunView> FileHandler::GetRun() const {
    const auto run = current();
    if (!run) return std::nullopt;
    return run->View();
}

std::optional<RunOutcome> FileHandler::GetRunOutcome(const std::string& id) const {
    const auto run = find(id);
    if (!run) return std::nullopt;
    return run->Outcome();
}

bool FileHandler::Reset(const std::string& id) {
    // Test and clearing share one lock, so no new run can become current between them. The kept
    // list is untouched, so find can still return the run.
    return runs_.WithLocked([&](Runs& runs) {
        if (!runs.current || runs.current->ID != id || UnderWay(runs.current->state.load())) return false;
        runs.current.reset();
        return true;
    });
}

void FileHandler::ResetLatest() {
    runs_.WithLocked([](Runs& runs) {
        if (runs.current && !UnderWay(runs.current->state.load())) runs.current.reset();
    });
}

bool FileHandler::CancelRun(const std::string& id) {
    const auto run = current();
    if (!run || run->ID != id || !UnderWay(run->state.load())) return false;
    // Set before the stop, so whatever the stop wakes already finds the request recorded. True
    // means asked, not ended.
    run->cancelRequested.store(true);
    run->abort.request_stop();
    return true;
}

bool FileHandler::Paused() const {
    const auto run = current();
    return run && run->paused.load();
}

void FileHandler::SetPauseSettings(PauseSettings settings) {
    pauseSettings_.WithLocked([&](PauseSettings& current) { current = std::move(settings); });
}

void FileHandler::AbortRun() {
    if (const auto run = current()) (void)CancelRun(run->ID);
}

void FileHandler::CancelAndWait() {
    AbortRun();
    WaitUntilIdle();
}

void FileHandler::WaitUntilIdle() {
    std::unique_lock lock(handOffMutex_);
    // The condition is tested before sleeping and after each wake-up, so an idle handler returns
    // at once. The task that holds the hand-off must not call this: it would wait for itself.
    handOffEnded_.wait(lock, [&] { return !handOff_; });
}

bool FileHandler::claim() {
    {
        std::lock_guard lock(handOffMutex_);
        if (!handOff_) {
            handOff_ = true;
            return true;
        }
    }
    // The claim's mutex is already free here, so the run's locks are not taken inside it. Each
    // refusal adds to the count, while lastRefusal is overwritten.
    if (const auto run = current()) {
        run->refusals.fetch_add(1);
        run->lists.WithLocked([](Run::Lists& lists) { lists.lastRefusal = std::string(reason::kUploadInProgress); });
    }
    return false;
}

void FileHandler::release() {
    // Told under the lock: a waiter may destroy the handler as soon as it sees the hand-off end.
    std::lock_guard lock(handOffMutex_);
    handOff_ = false;
    handOffEnded_.notify_all();
}

// fetch_add returns the old value, so the first number is 1: prefix ab12cd34 gives "r-ab12cd34-1".
// Being atomic, it gives two tasks different numbers.
std::string FileHandler::NewRunID() { return "r-" + runPrefix_ + "-" + std::to_string(runNumber_.fetch_add(1) + 1); }

std::shared_ptr<Run> FileHandler::BeginRun(const std::string& root, const std::string& droneUUID, const std::string& id) {
    std::string runID = id.empty() ? NewRunID() : id;
    // Built before the run, because the next line moves runID away.
    auto recorder = std::make_shared<RunJournal>(journal_, runID, identity(), droneUUID, root);
    auto run = std::make_shared<Run>(std::move(runID), root, droneUUID, std::move(recorder));
    runs_.WithLocked([&](Runs& runs) {
        runs.current = run;
        runs.kept.push_back(run);
        // The 17th run pushes out the oldest. Only the list's pointer goes; a task still holding
        // that run keeps it.
        if (runs.kept.size() > kKeptRuns) runs.kept.pop_front();
    });
    return run;
}

void FileHandler::FailRun(Run& run, std::string_view reason, std::string detail) {
    // The reason goes in before the state, so a poller that sees Failed finds it there.
    run.lists.WithLocked([&](Run::Lists& lists) {
        lists.reason = std::string(reason);
        lists.detail = std::move(detail);
    });
    run.state.store(RunState::Failed);
}

// Returns a copy, so callers talk to the shell without holding the lock that Setup needs.
shell::Context FileHandler::ctx() const {
    return ctx_.WithLocked([](const shell::Context& current) { return current; });
}

void FileHandler::onDroneSelected(const shell::Values& values) {
    const shell::Context ctx = this->ctx();
    if (!values.is_array() || values.empty()) {
        ctx.Warning("No folder or drone selected");
        return;
    }
    std::string text;
    try {
        // dump throws on strings that are not valid UTF-8; caught here so that it does not escape
        // the listener.
        text = values.front().dump();
    } catch (const nlohmann::json::exception& error) {
        ctx.Error(std::string("failed to marshal payload: ") + error.what());
        return;
    }
    auto payload = events::DecodeDroneSelectPayload(std::string_view(text));
    if (!payload) {
        ctx.Error("invalid payload: " + payload.error().message);
        return;
    }
    ctx.Debug("Selected folder: " + base::EscapeForLog(payload->Dir));
    ctx.Debug("Selected drone: " + base::EscapeForLog(payload->DroneUUID));
    // A null value decodes to an empty payload, so [null] ends here with the same warning as an
    // empty array.
    if (payload->Dir.empty() || payload->DroneUUID.empty()) {
        ctx.Warning("No folder or drone selected");
        return;
    }
    auto handled = handlePath(payload->Dir, payload->DroneUUID, payload->UploadAgain ? Repeat::UploadAgain : Repeat::SkipUploaded,
                              payload->SkipProblems ? Problems::LeaveOut : Problems::Upload);
    if (handled) return;
    // An Error carries only text, so the refusal is told apart by comparing it with the constant;
    // an altered message would fall into the general branch.
    if (handled.error().message == kUploadInProgress) {
        // An Error: a released build writes nothing below it, and a lost folder must leave a trace.
        ctx.Error("Upload already in progress, folder not handed over: " + base::EscapeForLog(payload->Dir));
    } else {
        ctx.Error("failed to handle path: " + base::EscapeForLog(handled.error().message));
    }
}

}  // namespace file
