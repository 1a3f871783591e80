#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace journal {

// The journal keeps what a resumed run needs and nothing that grants access: no token, code or
// presigned URL. Each text it stores goes through one of these types, whose Parse accepts only
// the shape of that value, so a URL handed over by mistake is refused before it reaches the file.

// Letters, digits, '-', '_' and '.', 1 to 128 characters: run ids, flight trace ids, media ids.
class Identifier {
public:
    [[nodiscard]] const std::string& text() const { return text_; }
    friend bool operator==(const Identifier&, const Identifier&) = default;

protected:
    [[nodiscard]] static base::Result<std::string> Check(std::string_view text, std::string_view what);
    explicit Identifier(std::string text) : text_(std::move(text)) {}

private:
    std::string text_;
};

class RunId : public Identifier {
public:
    [[nodiscard]] static base::Result<RunId> Parse(std::string_view text);

private:
    using Identifier::Identifier;
};

class FlightTraceId : public Identifier {
public:
    [[nodiscard]] static base::Result<FlightTraceId> Parse(std::string_view text);

private:
    using Identifier::Identifier;
};

class MediaId : public Identifier {
public:
    [[nodiscard]] static base::Result<MediaId> Parse(std::string_view text);

private:
    using Identifier::Identifier;
};

// A path below the top folder: '/'-separated, no empty, "." or ".." element, not absolute.
class RelativePath {
public:
    [[nodiscard]] static base::Result<RelativePath> Parse(std::string_view text);
    [[nodiscard]] const std::string& text() const { return text_; }
    friend bool operator==(const RelativePath&, const RelativePath&) = default;

private:
    explicit RelativePath(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// An absolute folder path without empty, "." or ".." elements.
class FolderPath {
public:
    [[nodiscard]] static base::Result<FolderPath> Parse(std::string_view text);
    [[nodiscard]] const std::string& text() const { return text_; }
    friend bool operator==(const FolderPath&, const FolderPath&) = default;

private:
    explicit FolderPath(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// A display name or an e-mail address: printable, one line, up to 320 bytes, no "://".
class Label {
public:
    [[nodiscard]] static base::Result<Label> Parse(std::string_view text);
    [[nodiscard]] const std::string& text() const { return text_; }
    friend bool operator==(const Label&, const Label&) = default;

private:
    explicit Label(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

enum class RunState {
    Running,    // started and not ended: a crash leaves it here, which makes it resumable
    Completed,  // every file uploaded or skipped
    Failed,     // ended with files that failed
    Cancelled,  // stopped by the pilot
    Discarded,  // an interrupted run the pilot chose not to resume
    TakenOver,  // an interrupted run whose folder was handed over again: the new run sent what it left
};

enum class FileState {
    Queued,    // known, nothing sent
    Created,   // the media entry exists
    Sent,      // the bytes are in storage, not yet completed
    Uploaded,  // completed
    Skipped,   // not uploaded on purpose (already uploaded, unsupported)
    Failed,    // gave up; see the cause
};

// Why a file failed or was skipped: a fixed set, so that no error text (which may carry an address)
// lands in the file.
enum class Cause {
    None,
    AlreadyUploaded,
    Unreadable,
    Changed,
    Rejected,     // the cloud refused it (4xx)
    ServerError,  // the cloud failed (5xx) after the retries
    NoReply,      // the network failed after the retries
    Cancelled,
    Other,
};

[[nodiscard]] std::string_view ToText(RunState state);
[[nodiscard]] std::string_view ToText(FileState state);
[[nodiscard]] std::string_view ToText(Cause cause);
[[nodiscard]] std::optional<RunState> RunStateFromText(std::string_view text);
[[nodiscard]] std::optional<FileState> FileStateFromText(std::string_view text);
[[nodiscard]] std::optional<Cause> CauseFromText(std::string_view text);

using Clock = std::chrono::system_clock;

struct RunStart {
    RunId id;
    Label userEmail;
    Label organization;
    Label drone;
    FolderPath topFolder;
    Clock::time_point startedAt;
};

// One file of a run as last recorded.
struct FileRecord {
    RunId run;
    RelativePath relativePath;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
    FlightTraceId flightTraceId;
    std::optional<MediaId> mediaId;  // once created; recording without one keeps the stored one
    FileState state = FileState::Queued;
    Cause cause = Cause::None;
    std::int64_t attempts = 0;
};

// A run with its file counts, for the resume offer and the history.
struct RunSummary {
    RunId id;
    std::string userEmail;
    std::string organization;
    std::string drone;
    std::string topFolder;
    RunState state = RunState::Running;
    Clock::time_point startedAt;
    std::optional<Clock::time_point> endedAt;
    std::int64_t files = 0;
    std::int64_t uploaded = 0;
    std::int64_t skipped = 0;
    std::int64_t failed = 0;
};

// The identity of a file for "already uploaded": the folder it was handed over in and its own
// path, size and modification time.
struct FolderKey {
    Label organization;
    Label drone;
    FolderPath topFolder;
};
struct FileKey {
    RelativePath relativePath;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
};

// What the runs of a folder left of one file.
struct Arrival {
    bool uploaded = false;            // completed by some run
    std::optional<MediaId> sentMedia;  // not completed, but its bytes are stored under this entry
};

}  // namespace journal
