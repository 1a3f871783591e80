/*
 * Turns one run's shared record into what the pages read. The counters are loaded one at a time
 * and the texts and per-file lists are copied under the lock of `lists`, so a poll during the run
 * can mix slightly different moments. View serves polling, while Outcome adds the per-file lists.
 */
#include "file/run.hpp"

namespace file {

std::string_view RunStateName(RunState state) {
    switch (state) {
        case RunState::Scanning: return "scanning";
        case RunState::Uploading: return "uploading";
        case RunState::Paused: return "paused";
        case RunState::Finished: return "finished";
        case RunState::Cancelled: return "cancelled";
        case RunState::Failed: return "failed";
    }
    return "failed";
}

bool UnderWay(RunState state) {
    return state == RunState::Scanning || state == RunState::Uploading || state == RunState::Paused;
}

// Members initialise in declaration order, so ID, Root and DroneUUID are already filled when the
// fallback journal reads them. That fallback has no journal behind it and records nothing, which
// keeps `journal` non-null for callers.
Run::Run(std::string id, std::string root, std::string droneUUID, std::shared_ptr<RunJournal> runJournal)
    : ID(std::move(id)),
      Root(std::move(root)),
      DroneUUID(std::move(droneUUID)),
      journal(runJournal ? std::move(runJournal) : std::make_shared<RunJournal>(nullptr, ID, std::nullopt, DroneUUID, Root)) {}

std::string Run::FolderName() const {
    const std::string cleaned = CleanPath(Root);
    if (cleaned.ends_with('/') || cleaned == ".") return cleaned;  // a root: "/", "C:/"
    // "C:/flights/day1" gives "day1"; a path without a slash is returned whole.
    const auto slash = cleaned.find_last_of('/');
    return slash == std::string::npos ? cleaned : cleaned.substr(slash + 1);
}

RunView Run::View() const {
    RunView view;
    view.ID = ID;
    view.State = state.load();
    // The flag matters only while uploading: a scanning or ended run keeps its own state even if
    // `paused` is still set.
    if (view.State == RunState::Uploading && paused.load()) view.State = RunState::Paused;
    view.Folder = FolderName();
    view.Total = total.load();
    view.Current = current.load();
    view.Failed = failed.load();
    view.Skipped = skipped.load();
    view.TotalBytes = totalBytes.load();
    view.SentBytes = sentBytes.load();
    view.Refusals = refusals.load();
    view.AlreadyUploaded = alreadyUploaded.load();
    view.Resumable = journal->Recording();
    lists.WithLocked([&](const Lists& held) {
        view.Reason = held.reason;
        view.Detail = held.detail;
        view.LastRefusal = held.lastRefusal;
    });
    return view;
}

RunOutcome Run::Outcome() const {
    RunOutcome outcome;
    outcome.ID = ID;
    outcome.State = state.load();
    outcome.Folder = FolderName();
    outcome.Total = total.load();
    outcome.Uploaded = uploaded.load();
    outcome.AlreadyUploaded = alreadyUploaded.load();
    lists.WithLocked([&](const Lists& held) {
        outcome.Skipped = held.skipped;
        outcome.Failed = held.failed;
        outcome.NotUploaded = held.notUploaded;
    });
    return outcome;
}

}  // namespace file
