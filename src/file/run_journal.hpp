#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "file/types.hpp"
#include "journal/journal.hpp"
#include "kavlo/media.hpp"

namespace file {

// Who hands the files over: the journal files every run under them.
struct JournalIdentity {
    std::string userEmail;
    std::string organization;  // "" for none
};
// What the journal files a run under when no organization was selected (zovarez-upload too).
inline constexpr const char* kJournalNoOrganization = "none";
// Asked when a run starts (the session in the program); nullopt when nobody is signed in.
using IdentitySource = std::function<std::optional<JournalIdentity>()>;

// Whether a hand-off skips the files the journal says already arrived.
enum class Repeat { SkipUploaded, UploadAgain };

// Size and modification time of a regular file; nullopt when it cannot be read.
[[nodiscard]] std::optional<FileStamp> StampOf(const std::string& path);

// Maps one run's events onto journal writes. Built and filled (Track) by the hand-off before the
// workers start; from then on it and the tracked files are read-only and every method is safe from
// any worker. It keeps nothing per file but the few whose bytes an earlier run stored: the files
// carry their own stamps and whether they are tracked.
// Each write is a queue push; a journal that is not On (or a run it could not begin) drops them,
// so an upload never waits for, nor fails because of, the journal.
class RunJournal {
public:
    // `identity` empty or unreadable as journal labels: the run is not recorded.
    RunJournal(std::shared_ptr<journal::Journal> journal, const std::string& runID, const std::optional<JournalIdentity>& identity,
               const std::string& drone, const std::string& root);

    // The run could be filed (journal On, identity, drone and folder valid).
    [[nodiscard]] bool Usable() const { return usable_; }
    // Recording now: begun and the journal still On. Any task.
    [[nodiscard]] bool Recording() const;
    [[nodiscard]] const std::string& TopFolder() const { return topFolder_; }  // absolute
    [[nodiscard]] std::string ID() const { return start_ ? start_->id.text() : std::string(); }
    [[nodiscard]] std::optional<journal::FolderKey> Folder() const;

    // Hand-off, before the workers: starts (or reopens) the run in the journal.
    void Begin();
    // How Track records a file: queued, or sent under the media id whose bytes an earlier run stored.
    enum class Recorded { Queued, Sent };
    // Hand-off, before the workers, once the tree is final: marks `item` tracked and records it with
    // its stamp (a zero one when it has none).
    void Track(file& item, std::string sentMediaID = {}, Recorded recorded = Recorded::Queued);
    // Hand-off, after the last Track: the run's whole file list is on disk before its first file is
    // sent, so that a kill leaves an offer that counts every file, not only those recorded in time.
    void Listed() const;
    // Hand-off, after Track: closes the folder's other interrupted runs as taken over by this one.
    void TakeOver() const;
    // Hand-off: a file the journal already holds as arrived, not sent again.
    void AlreadyUploaded(const file& item);
    // The file's path relative to the handed-over folder, as the journal keeps it.
    [[nodiscard]] std::string RelativeOf(const file& item) const;

    // Workers.
    [[nodiscard]] std::string SentMediaID(const file& item) const;
    // The item's step hook: created and sent are recorded as they happen; "sent" is kept before the
    // complete call goes out (Journal::RecordSent), so a kill after it resumes to a complete call only.
    [[nodiscard]] std::function<void(kavlo::Step, const std::string&)> StepHook(const file& item) const;
    void Uploaded(const file& item, int attempts) const;
    void Skipped(const file& item, journal::Cause cause) const;
    void Failed(const file& item, journal::Cause cause, int attempts) const;

    // Hand-off, after the workers joined.
    void End(journal::RunState state) const;

private:
    // The item's record in `state`; nullopt when the item is not recorded.
    [[nodiscard]] std::optional<journal::FileRecord> RecordOf(const file& item, journal::FileState state, journal::Cause cause,
                                                             std::int64_t attempts, const std::string& mediaID) const;
    void Record(const file& item, journal::FileState state, journal::Cause cause, std::int64_t attempts,
                const std::string& mediaID = {}) const;

    std::shared_ptr<journal::Journal> journal_;
    std::optional<journal::RunStart> start_;
    std::string topFolder_;
    std::string root_;  // the root as the scan names files
    std::string rootPrefix_;  // its cleaned form with a trailing slash; "" for "."
    bool usable_ = false;
    std::atomic<bool> begun_{false};  // pollers ask Recording() beside the hand-off
    std::unordered_map<const file*, std::string> sentMedia_;  // bytes stored by an earlier run: complete only
};

// The failure of a file as the journal keeps it (no text: a fixed cause).
[[nodiscard]] journal::Cause CauseOf(const kavlo::UploadError& error);

// The pages' view of the journal.
struct ResumeOffer {
    std::string ID;
    std::string Folder;
    std::string FolderName;
    std::string Drone;
    std::int64_t Files = 0;
    std::int64_t Uploaded = 0;
    bool Missing = false;
};

struct HistoryEntry {
    journal::RunSummary Run;
    std::string FolderName;
    std::string Action;  // "resume", "retry" or ""
};

}  // namespace file
