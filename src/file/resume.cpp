// What the journal adds to a run: recording it, skipping what already arrived, resuming, history.
#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_map>

#include "base/escape.hpp"
#include "file/file_handler.hpp"
#include "file/tree_memory.hpp"
#include "platform/file_status.hpp"

namespace file {
namespace {

// Runs the journal can hold at once is bounded by its retention; this reaches all of them.
constexpr std::size_t kEveryRun = std::numeric_limits<std::int32_t>::max();

void forEachFolder(folder& dir, const std::function<void(folder&)>& fn) {
    for (auto& child : dir.Folders) forEachFolder(child, fn);
    fn(dir);
}

// Reads each file's size and modification time, once per hand-off: the journal knows files by them.
void StampFiles(folder& top) {
    forEachFolder(top, [](folder& dir) {
        for (auto& item : dir.Files) {
            if (const auto stamp = StampOf(item.Path())) {
                item.Stamp = *stamp;
                item.Stamped = true;
            }
        }
    });
}

// Files whose bytes an earlier run stored without completing them: the media id to complete.
using SentMedia = std::unordered_map<const file*, std::string>;

// Files looked up in the journal at once: the lookup's lists stay small however large the tree.
constexpr std::size_t kLookUpChunk = 1024;

// What other runs of the same organization, drone and folder left of the files of `top` not yet
// settled, matched by path, size and modification time: the files they uploaded are recorded as
// skipped in this run and marked settled (see TrackTree); those whose bytes they stored without
// completing them go into `sent`, unless it names them already. Returns how many arrived.
std::int64_t RecordArrivedElsewhere(journal::Journal& journal, RunJournal& recorder, folder& top, SentMedia& sent) {
    const auto folderKey = recorder.Folder();
    if (!folderKey) return 0;
    // A folder handed over for the first time: no lookup per file.
    if (const auto any = journal.HasArrivals(*folderKey); any && !*any) return 0;
    std::int64_t arrived = 0;
    std::vector<journal::FileKey> keys;
    std::vector<file*> keyed;
    const auto lookUp = [&] {
        if (keys.empty()) return;
        auto arrivals = journal.Arrivals(*folderKey, keys);
        if (arrivals && arrivals->size() == keyed.size()) {
            for (std::size_t i = 0; i < keyed.size(); ++i) {
                file& item = *keyed[i];
                const journal::Arrival& arrival = (*arrivals)[i];
                if (arrival.uploaded) {
                    recorder.AlreadyUploaded(item);
                    item.Settled = true;
                    ++arrived;
                } else if (arrival.sentMedia) {
                    sent.emplace(&item, arrival.sentMedia->text());
                }
            }
        }
        keys.clear();
        keyed.clear();
    };
    forEachFolder(top, [&](folder& dir) {
        for (auto& item : dir.Files) {
            if (item.Settled || !item.Stamped) continue;
            auto relative = journal::RelativePath::Parse(recorder.RelativeOf(item));
            if (!relative) continue;
            keys.push_back({std::move(*relative), item.Stamp.size, item.Stamp.mtimeNs});
            keyed.push_back(&item);
            if (keys.size() == kLookUpChunk) lookUp();
        }
    });
    lookUp();
    return arrived;
}

// Files that arrived in other runs: counted as handled before the first file is taken (TrackTree
// leaves them out of the tree).
void skipAlreadyUploaded(const shell::Context& log, Run& run, std::int64_t count) {
    if (count == 0) return;
    log.Infof("%lld files already uploaded are skipped", static_cast<long long>(count));
    run.alreadyUploaded.store(count);
    run.skipped.fetch_add(count);
    run.current.fetch_add(count);
    run.total.fetch_add(count);
}

// Drops the settled files from the tree, which is final after it, then has the recorder track the
// rest: those in `sent` as sent under their media id, to be completed only.
void TrackTree(RunJournal& recorder, folder& top, SentMedia& sent) {
    forEachFolder(top, [&](folder& dir) {
        std::vector<std::pair<std::size_t, std::string>> media;  // (place in the folder, media id)
        std::size_t kept = 0;
        for (std::size_t i = 0; i < dir.Files.size(); ++i) {
            // Looked up before any file moves into this place: `sent` knows the files where they were.
            const auto found = sent.find(&dir.Files[i]);
            std::string mediaID;
            if (found != sent.end()) {
                mediaID = std::move(found->second);
                sent.erase(found);
            }
            if (dir.Files[i].Settled) continue;
            if (!mediaID.empty()) media.emplace_back(kept, std::move(mediaID));
            if (kept != i) dir.Files[kept] = dir.Files[i];
            ++kept;
        }
        dir.Files.erase(dir.Files.begin() + static_cast<std::ptrdiff_t>(kept), dir.Files.end());
        auto next = media.begin();
        for (std::size_t i = 0; i < kept; ++i) {
            if (next != media.end() && next->first == i) {
                // Stored by an interrupted run: this run completes it, and keeps it as sent meanwhile.
                recorder.Track(dir.Files[i], std::move(next->second), RunJournal::Recorded::Sent);
                ++next;
            } else {
                recorder.Track(dir.Files[i]);
            }
        }
    });
}

std::string LastElement(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || path == "/" ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& relative) {
    const auto slash = relative.find_last_of('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

journal::RunState EndState(const Run& run) {
    switch (run.state.load()) {
        case RunState::Cancelled: return journal::RunState::Cancelled;
        case RunState::Finished: return run.failed.load() > 0 ? journal::RunState::Failed : journal::RunState::Completed;
        default: return journal::RunState::Failed;
    }
}

bool IsFolder(const std::string& path) {
    const auto status = platform::StatusOf(path);
    return status && status->kind == platform::FileKind::Directory;
}

bool Resumable(journal::RunState state) {
    return state == journal::RunState::Running || state == journal::RunState::Failed || state == journal::RunState::Cancelled;
}

// Each folder of `top` keeps the flight `records` first sent it for: stored bytes completed under
// their entry are in that flight, and so must the rest of the folder be.
void KeepFlights(const Run& run, folder& top, const std::vector<journal::FileRecord>& records) {
    std::unordered_map<std::string, std::string> flights;  // folder relative path -> its first flight
    for (const auto& record : records) flights.emplace(Parent(record.relativePath.text()), record.flightTraceId.text());
    if (flights.empty()) return;
    const std::string root = CleanPath(run.Root);
    forEachFolder(top, [&](folder& dir) {
        const std::string relative = std::string(dir.Path) == root ? std::string() : RelativePath(run.Root, dir.Path);
        if (const auto flight = flights.find(relative); flight != flights.end()) dir.TraceID = flight->second;
    });
}

}  // namespace

// The folder's latest run, when a new hand-off of the folder takes over what it left: it was
// interrupted, or discarded with nothing run since. Its files' records; empty when there is none.
std::vector<journal::FileRecord> FileHandler::leftByInterruptedRun(const RunJournal& recorder) const {
    const auto folderKey = recorder.Folder();
    if (!folderKey) return {};
    auto history = journal_->History(kEveryRun);
    if (!history) return {};
    for (const auto& summary : *history) {  // most recent first
        if (summary.organization != folderKey->organization.text() || summary.drone != folderKey->drone.text() ||
            summary.topFolder != folderKey->topFolder.text() || summary.id.text() == recorder.ID()) {
            continue;
        }
        if (summary.state != journal::RunState::Running && summary.state != journal::RunState::Discarded) return {};
        auto records = journal_->FilesOf(summary.id);
        return records ? std::move(*records) : std::vector<journal::FileRecord>{};
    }
    return {};
}

std::optional<JournalIdentity> FileHandler::identity() const {
    if (!identity_) return std::nullopt;
    auto who = identity_();
    if (!who || who->userEmail.empty()) return std::nullopt;
    // Pilots who fly for no organization upload too; their runs are filed apart from any organization's.
    if (who->organization.empty()) who->organization = kJournalNoOrganization;
    return who;
}

void FileHandler::recordTree(Run& run, folder& top, Repeat repeat) {
    RunJournal& recorder = *run.journal;
    if (!recorder.Usable()) return;
    if (repeat == Repeat::SkipUploaded) KeepFlights(run, top, leftByInterruptedRun(recorder));
    recorder.Begin();
    StampFiles(top);
    SentMedia sent;
    std::int64_t arrived = 0;
    if (repeat == Repeat::SkipUploaded) arrived = RecordArrivedElsewhere(*journal_, recorder, top, sent);
    skipAlreadyUploaded(ctx(), run, arrived);
    TrackTree(recorder, top, sent);
    // What the folder's interrupted runs left is this run's now: they are no longer offered.
    if (repeat == Repeat::SkipUploaded) recorder.TakeOver();
    recorder.Listed();
}

void FileHandler::recordResumed(Run& run, folder& top, const std::vector<journal::FileRecord>& records) {
    RunJournal& recorder = *run.journal;
    std::unordered_map<std::string_view, const journal::FileRecord*> byPath;
    for (const auto& record : records) byPath.emplace(record.relativePath.text(), &record);
    KeepFlights(run, top, records);

    recorder.Begin();
    StampFiles(top);
    std::int64_t uploaded = 0;
    SentMedia sent;
    forEachFolder(top, [&](folder& dir) {
        for (auto& item : dir.Files) {
            if (!item.Stamped) continue;
            const auto found = byPath.find(recorder.RelativeOf(item));
            if (found == byPath.end()) continue;
            const journal::FileRecord& record = *found->second;
            if (record.size != item.Stamp.size || record.mtimeNs != item.Stamp.mtimeNs) continue;  // changed: sent as new
            if (record.state == journal::FileState::Uploaded) {
                item.Settled = true;
                ++uploaded;
            }
            if (record.state == journal::FileState::Sent && record.mediaId) sent.emplace(&item, record.mediaId->text());
        }
    });
    // What another run sent meanwhile (the notice's Retry, the folder handed over again) is not sent
    // twice, and bytes another run stored and left (killed itself) are completed, not sent again.
    const std::int64_t elsewhere = RecordArrivedElsewhere(*journal_, recorder, top, sent);
    run.uploaded.store(uploaded);
    run.current.store(uploaded);
    run.total.store(uploaded);
    skipAlreadyUploaded(ctx(), run, elsewhere);
    TrackTree(recorder, top, sent);
    recorder.TakeOver();
    recorder.Listed();
}

base::Result<void> FileHandler::uploadRecorded(Run& run, folder& top) {
    auto uploaded = uploadTree(run, top);
    run.journal->End(EndState(run));
    return uploaded;
}

void FileHandler::resumeClaimed(Run& run, const std::vector<journal::FileRecord>& records) {
    tree scanned(run.Root);
    std::vector<SkippedEntry> skipped;
    if (auto listed = handleDir(run.Root, scanned.top(), run.DroneUUID, &skipped); !listed) {
        FailRun(run, reason::kFolderMissing, run.Root);
        return;
    }
    run.lists.WithLocked([&](Run::Lists& lists) { lists.skipped = std::move(skipped); });
    recordResumed(run, scanned.top(), records);
    (void)uploadRecorded(run, scanned.top());
}

std::optional<ResumeOffer> FileHandler::GetResumeOffer() const {
    if (!journal_ || journal_->status().mode != journal::Mode::On || IsHandling()) return std::nullopt;
    const auto who = identity();
    if (!who) return std::nullopt;
    auto email = journal::Label::Parse(who->userEmail);
    auto organization = journal::Label::Parse(who->organization);
    if (!email || !organization) return std::nullopt;
    auto runs = journal_->UnfinishedRuns(*email, *organization);
    if (!runs) return std::nullopt;
    for (const auto& run : *runs) {
        if (run.state != journal::RunState::Running) continue;
        const bool missing = !IsFolder(run.topFolder);
        return ResumeOffer{run.id.text(), run.topFolder, LastElement(run.topFolder), run.drone, run.files, run.uploaded, missing};
    }
    return std::nullopt;
}

std::string FileHandler::ResumeRun(const std::string& id) {
    if (!journal_ || journal_->status().mode != journal::Mode::On) return "";
    const auto who = identity();
    if (!who) return "";
    auto history = journal_->History(kEveryRun);
    if (!history) return "";
    const auto summary = std::find_if(history->begin(), history->end(), [&](const journal::RunSummary& run) {
        return run.id.text() == id && run.userEmail == who->userEmail && run.organization == who->organization &&
               Resumable(run.state);
    });
    if (summary == history->end()) return "";
    auto records = journal_->FilesOf(summary->id);
    if (!records) return "";
    if (!claim()) {
        ctx().Error("Upload already in progress, run not resumed");
        return "";
    }
    const auto run = BeginRun(summary->topFolder, summary->drone, id);
    if (!IsFolder(summary->topFolder)) {
        ctx().Error("The folder of the run to resume is missing: " + base::EscapeForLog(summary->topFolder));
        FailRun(*run, reason::kFolderMissing, summary->topFolder);
        release();
        return "";
    }
    auto work = [this, self = weak_from_this().lock(), run, records = std::move(*records)] {
        ReleaseOnExit handOff(*this);
        const auto awake = keepAwake_ ? keepAwake_(ctx()) : nullptr;
        resumeClaimed(*run, records);
    };
    const shell::Context context = ctx();
    if (context.Valid()) {
        context.shell().Spawn([work = std::move(work)](std::stop_token) { work(); });
    } else {
        work();
    }
    return id;
}

bool FileHandler::DiscardRun(const std::string& id) {
    if (!journal_ || journal_->status().mode != journal::Mode::On) return false;
    if (const auto run = current(); run && run->ID == id && UnderWay(run->state.load())) return false;
    const auto who = identity();
    if (!who) return false;
    auto email = journal::Label::Parse(who->userEmail);
    auto organization = journal::Label::Parse(who->organization);
    if (!email || !organization) return false;
    auto runs = journal_->UnfinishedRuns(*email, *organization);
    if (!runs) return false;
    for (const auto& run : *runs) {
        if (run.id.text() != id || run.state != journal::RunState::Running) continue;
        journal_->EndRun(run.id, journal::RunState::Discarded, journal::Clock::now());
        journal_->Flush();
        return journal_->status().mode == journal::Mode::On;
    }
    return false;
}

std::vector<HistoryEntry> FileHandler::GetHistory() const {
    if (!journal_) return {};
    auto runs = journal_->History(kHistoryLength);
    if (!runs) return {};
    const auto who = identity();
    const bool writable = journal_->status().mode == journal::Mode::On;
    const auto underWay = current();
    std::vector<HistoryEntry> history;
    history.reserve(runs->size());
    for (auto& run : *runs) {
        HistoryEntry entry{run, LastElement(run.topFolder), ""};
        const bool ours = who && run.userEmail == who->userEmail && run.organization == who->organization;
        const bool running = underWay && underWay->ID == run.id.text() && UnderWay(underWay->state.load());
        if (writable && ours && !running) {
            if (run.state == journal::RunState::Running) entry.Action = "resume";
            else if ((run.state == journal::RunState::Failed || run.state == journal::RunState::Cancelled) &&
                     run.files > run.uploaded + run.skipped) {
                entry.Action = "retry";
            }
        }
        history.push_back(std::move(entry));
    }
    return history;
}

bool FileHandler::ForgetHistory() {
    if (!journal_ || journal_->status().mode != journal::Mode::On || IsHandling()) return false;
    journal_->ForgetAll();
    journal_->Flush();
    return journal_->status().mode == journal::Mode::On;
}

journal::Status FileHandler::JournalStatus() const {
    if (!journal_) return {journal::Mode::Off, journalOffReason_.empty() ? "no journal" : journalOffReason_};
    return journal_->status();
}

}  // namespace file
