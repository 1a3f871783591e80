/*
 * Writes the events of one upload run to the journal. The constructor settles whether the run can
 * be recorded at all, and Begin then stores its start and sets begun_, without which the recording
 * calls do nothing. Track marks each file of the final tree and writes its first record; the later
 * events of a tracked file go through RecordOf, which builds the record from the file's stamp,
 * path and flight. End stores the closing state. Sent media ids are keyed by the address of the
 * file, so the tree must neither move nor drop files once they are tracked.
 */
#include "file/run_journal.hpp"

#include <filesystem>
#include <system_error>

#include "platform/file_status.hpp"
#include "platform/path_text.hpp"

namespace file {

// Anything but a regular file, or a path whose status cannot be read, gives nullopt; StampFiles
// then leaves the file unstamped, and it is matched against no earlier record.
std::optional<FileStamp> StampOf(const std::string& path) {
    const auto status = platform::StatusOf(path);
    if (!status || status->kind != platform::FileKind::Regular) return std::nullopt;
    return FileStamp{status->size, status->modifiedNs};
}

namespace {

// Part of the key that finds earlier runs of the same folder, so a relative root is resolved
// against the working directory first. If that fails, the root is used as given.
std::string AbsoluteFolder(const std::string& root) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(platform::ToPath(root), error);
    return CleanPath(error ? root : platform::FromPath(absolute));
}

}  // namespace

// Leaves start_ empty and usable_ false unless the journal is on, an identity is given and every
// label parses. Such a run still uploads: Begin returns early, begun_ stays false and nothing is
// recorded.
RunJournal::RunJournal(std::shared_ptr<journal::Journal> journal, const std::string& runID,
                       const std::optional<JournalIdentity>& identity, const std::string& drone, const std::string& root)
    : journal_(std::move(journal)), topFolder_(AbsoluteFolder(root)), root_(root) {
    // As RelativePath, once: each record of each file needs it.
    rootPrefix_ = CleanPath(root_);
    // The closing slash makes the prefix match whole folder names: "/a/b/" fits "/a/b/c/1.jpg" but
    // not "/a/bc/1.jpg". A root of "/" already ends in one and gets no second.
    if (rootPrefix_ == ".") rootPrefix_.clear();
    else if (!rootPrefix_.ends_with('/')) rootPrefix_.push_back('/');
    if (!journal_ || journal_->status().mode != journal::Mode::On || !identity) return;
    auto id = journal::RunId::Parse(runID);
    auto email = journal::Label::Parse(identity->userEmail);
    auto organization = journal::Label::Parse(identity->organization);
    auto droneLabel = journal::Label::Parse(drone);
    auto folder = journal::FolderPath::Parse(topFolder_);
    if (!id || !email || !organization || !droneLabel || !folder) return;
    start_ = journal::RunStart{std::move(*id), std::move(*email), std::move(*organization), std::move(*droneLabel),
                               std::move(*folder), journal::Clock::now()};
    usable_ = true;
}

// begun_ is set only after the constructor has found a journal, so journal_ needs no null check
// here.
bool RunJournal::Recording() const { return begun_ && journal_->status().mode == journal::Mode::On; }

std::optional<journal::FolderKey> RunJournal::Folder() const {
    if (!start_) return std::nullopt;
    return journal::FolderKey{start_->organization, start_->drone, start_->topFolder};
}

void RunJournal::Begin() {
    if (!usable_) return;
    journal_->BeginRun(*start_);
    // On disk before any file of the run can be sent: a sent mark of a run the journal does not hold
    // is dropped at the next start, and the files it sent would go again.
    journal_->Flush();
    begun_ = true;
}

// Needs Begin first and the item at its final address. With Recorded::Sent and a media id the file
// starts as sent; otherwise it starts as queued, though a given id is still kept for SentMediaID.
void RunJournal::Track(file& item, std::string sentMediaID, Recorded recorded) {
    if (!begun_) return;
    if (!journal::RelativePath::Parse(RelativeOf(item))) return;  // a name the journal cannot keep: sent, not recorded
    item.Tracked = true;
    // Copied before the next line moves sentMediaID away, which would leave nothing to record.
    const std::string media = recorded == Recorded::Sent ? sentMediaID : std::string();
    if (!sentMediaID.empty()) sentMedia_.insert_or_assign(&item, std::move(sentMediaID));
    if (recorded == Recorded::Sent && !media.empty()) {
        // Kept with this run: the run that stored the bytes may be pruned before this one ends.
        Record(item, journal::FileState::Sent, journal::Cause::None, 0, media);
    } else {
        Record(item, journal::FileState::Queued, journal::Cause::None, 0);
    }
}

std::string RunJournal::RelativeOf(const file& item) const {
    std::string path = item.Path();
    // Strictly longer, so that a path equal to the prefix is not cut down to an empty string.
    if (!rootPrefix_.empty() && path.size() > rootPrefix_.size() && path.starts_with(rootPrefix_)) {
        path.erase(0, rootPrefix_.size());
    }
    return path;
}

void RunJournal::Listed() const {
    if (begun_) journal_->Flush();
}

void RunJournal::TakeOver() const {
    if (!begun_) return;
    journal_->TakeOver(journal::FolderKey{start_->organization, start_->drone, start_->topFolder}, start_->id,
                       journal::Clock::now());
}

// Builds its record itself: these files are settled before TrackTree runs and are never tracked,
// so RecordOf would turn them down.
void RunJournal::AlreadyUploaded(const file& item) {
    if (!begun_) return;
    auto relative = journal::RelativePath::Parse(RelativeOf(item));
    auto trace = journal::FlightTraceId::Parse(item.TraceID());
    if (!relative || !trace) return;
    journal_->RecordFile(journal::FileRecord{start_->id, std::move(*relative), item.Stamp.size, item.Stamp.mtimeNs,
                                             std::move(*trace), std::nullopt, journal::FileState::Skipped,
                                             journal::Cause::AlreadyUploaded, 0});
}

std::string RunJournal::SentMediaID(const file& item) const {
    const auto found = sentMedia_.find(&item);
    return found == sentMedia_.end() ? std::string() : found->second;
}

// The hook holds this recorder and the item by reference, so both must outlive it. For an
// untracked file the returned function is empty, and calling it would throw; test it first.
std::function<void(kavlo::Step, const std::string&)> RunJournal::StepHook(const file& item) const {
    if (!begun_ || !item.Tracked) return {};
    return [this, &item](kavlo::Step step, const std::string& mediaID) {
        switch (step) {
            case kavlo::Step::Create: Record(item, journal::FileState::Created, journal::Cause::None, 1, mediaID); break;
            case kavlo::Step::Put:
                // Kept before the complete call goes out: a kill after it must not send the bytes again.
                if (auto record = RecordOf(item, journal::FileState::Sent, journal::Cause::None, 1, mediaID)) {
                    journal_->RecordSent(std::move(*record));
                }
                break;
            case kavlo::Step::Complete: break;  // recorded with the outcome
        }
    };
}

void RunJournal::Uploaded(const file& item, int attempts) const {
    Record(item, journal::FileState::Uploaded, journal::Cause::None, attempts);
}

void RunJournal::Skipped(const file& item, journal::Cause cause) const { Record(item, journal::FileState::Skipped, cause, 0); }

void RunJournal::Failed(const file& item, journal::Cause cause, int attempts) const {
    Record(item, journal::FileState::Failed, cause, attempts);
}

// Without a Begin there is no run to close, so an unrecorded run passes through here without
// effect.
void RunJournal::End(journal::RunState state) const {
    if (!begun_) return;
    journal_->EndRun(start_->id, state, journal::Clock::now());
    // The program may end right after a run (the window's quit does not wait for destructors).
    journal_->Flush();
}

std::optional<journal::FileRecord> RunJournal::RecordOf(const file& item, journal::FileState state, journal::Cause cause,
                                                       std::int64_t attempts, const std::string& mediaID) const {
    if (!begun_ || !item.Tracked) return std::nullopt;
    auto relative = journal::RelativePath::Parse(RelativeOf(item));
    auto trace = journal::FlightTraceId::Parse(item.TraceID());
    if (!relative || !trace) return std::nullopt;
    std::optional<journal::MediaId> media;
    // A media id that does not parse is left out and the record is still written, whereas a path
    // or flight id that does not parse drops the whole record.
    if (!mediaID.empty()) {
        if (auto parsed = journal::MediaId::Parse(mediaID)) media = std::move(*parsed);
    }
    return journal::FileRecord{start_->id, std::move(*relative), item.Stamp.size, item.Stamp.mtimeNs, std::move(*trace),
                               std::move(media), state, cause, attempts};
}

void RunJournal::Record(const file& item, journal::FileState state, journal::Cause cause, std::int64_t attempts,
                        const std::string& mediaID) const {
    if (auto record = RecordOf(item, state, cause, attempts, mediaID)) journal_->RecordFile(std::move(*record));
}

journal::Cause CauseOf(const kavlo::UploadError& error) {
    switch (error.failure) {
        case kavlo::Failure::Transient: return journal::Cause::ServerError;
        case kavlo::Failure::Permanent: return journal::Cause::Rejected;
        case kavlo::Failure::Cancelled: return journal::Cause::Cancelled;
        case kavlo::Failure::Unreachable: return journal::Cause::NoReply;
    }
    // Reached only by a value outside the cases above; without a default label, the compiler can
    // warn when a new failure kind is not mapped.
    return journal::Cause::Other;
}

}  // namespace file
