/*
 * Turns raw text into the journal's checked value types, and converts its enums to and from fixed
 * texts. Each Parse tests the whole input before it constructs anything, so a caller gets either a
 * value holding an unaltered copy of the text or an error; nothing is trimmed or normalised. The
 * enum conversions search one constant table per enum in both directions, which keeps writing and
 * reading in step. Nothing here changes shared state.
 */
#include "journal/types.hpp"

#include <array>
#include <utility>

#include "platform/path_text.hpp"

namespace journal {

namespace {

bool IsIdentifierCharacter(char c) {
    // Plain ASCII ranges do not depend on the locale, and bytes of multi-byte UTF-8 characters
    // fall outside them.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// Every element non-empty and neither "." nor "..", no NUL.
bool HasCleanElements(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    // Walks the text slash by slash. A trailing slash counts as an empty last element: "a/b/"
    // yields "a", "b" and then "", which is refused.
    while (true) {
        std::size_t end = text.find('/', start);
        std::string_view element = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (element.empty() || element == "." || element == "..") {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

// Compares exactly, including case: "Failed" does not match "failed" and gives nullopt.
template <typename Enum, std::size_t N>
std::optional<Enum> FromText(const std::array<std::pair<Enum, std::string_view>, N>& table, std::string_view text) {
    for (const auto& [value, name] : table) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

template <typename Enum, std::size_t N>
std::string_view ToTextIn(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) {
    for (const auto& [entry, name] : table) {
        if (entry == value) {
            return name;
        }
    }
    // Reached only by a value without a row, so a new enumerator needs one in its table.
    return "";
}

// Changing a text here makes the old spelling unreadable, since RunStateFromText knows only these
// rows. The array size must rise with each added row.
constexpr std::array<std::pair<RunState, std::string_view>, 6> kRunStates{{
    {RunState::Running, "running"},
    {RunState::Completed, "completed"},
    {RunState::Failed, "failed"},
    {RunState::Cancelled, "cancelled"},
    {RunState::Discarded, "discarded"},
    {RunState::TakenOver, "taken_over"},
}};

constexpr std::array<std::pair<FileState, std::string_view>, 6> kFileStates{{
    {FileState::Queued, "queued"},
    {FileState::Created, "created"},
    {FileState::Sent, "sent"},
    {FileState::Uploaded, "uploaded"},
    {FileState::Skipped, "skipped"},
    {FileState::Failed, "failed"},
}};

constexpr std::array<std::pair<Cause, std::string_view>, 9> kCauses{{
    {Cause::None, ""},
    {Cause::AlreadyUploaded, "already uploaded"},
    {Cause::Unreadable, "unreadable"},
    {Cause::Changed, "changed"},
    {Cause::Rejected, "rejected"},
    {Cause::ServerError, "server error"},
    {Cause::NoReply, "no reply"},
    {Cause::Cancelled, "cancelled"},
    {Cause::Other, "other"},
}};

}  // namespace

base::Result<std::string> Identifier::Check(std::string_view text, std::string_view what) {
    if (text.empty() || text.size() > 128) {
        return base::Fail(std::string(what) + ": must be 1 to 128 characters");
    }
    for (char c : text) {
        if (!IsIdentifierCharacter(c)) {
            return base::Fail(std::string(what) + ": only letters, digits, '-', '_' and '.' are allowed");
        }
    }
    return std::string(text);
}

base::Result<RunId> RunId::Parse(std::string_view text) {
    // The lambda runs only if the check passed; otherwise Check's error is passed on.
    return Check(text, "run id").map([](std::string checked) { return RunId(std::move(checked)); });
}

base::Result<FlightTraceId> FlightTraceId::Parse(std::string_view text) {
    return Check(text, "flight trace id").map([](std::string checked) { return FlightTraceId(std::move(checked)); });
}

base::Result<MediaId> MediaId::Parse(std::string_view text) {
    return Check(text, "media id").map([](std::string checked) { return MediaId(std::move(checked)); });
}

base::Result<RelativePath> RelativePath::Parse(std::string_view text) {
    // The empty test has to come first, because front() needs at least one character.
    if (text.empty() || text.size() > 4096 || text.front() == '/' || !HasCleanElements(text)) {
        return base::Fail("relative path: must be a clean path below the top folder");
    }
    return RelativePath(std::string(text));
}

base::Result<FolderPath> FolderPath::Parse(std::string_view text) {
    // The root: "/", and on Windows also "C:/" or "//server/share/".
    const std::size_t root = platform::RootLength(text);
    // Testing for zero first keeps root - 1 from wrapping around.
    if (root == 0 || text[root - 1] != '/' || text.size() > 4096) {
        return base::Fail("folder: must be a clean absolute path");
    }
    // A bare root has no elements after it, and HasCleanElements would refuse that empty
    // remainder.
    if (text.size() == root) {
        return FolderPath(std::string(text));
    }
    // Only the part after the root is split: for "/data/flights" the root length is 1 and
    // "data/flights" is checked.
    if (!HasCleanElements(text.substr(root))) {
        return base::Fail("folder: must be a clean absolute path");
    }
    return FolderPath(std::string(text));
}

base::Result<Label> Label::Parse(std::string_view text) {
    if (text.empty() || text.size() > 320 || text.find("://") != std::string_view::npos) {
        return base::Fail("label: must be 1 to 320 bytes and not an address");
    }
    for (char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would
        // count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return base::Fail("label: control characters are not allowed");
        }
    }
    return Label(std::string(text));
}

std::string_view ToText(RunState state) {
    return ToTextIn(kRunStates, state);
}
std::string_view ToText(FileState state) {
    return ToTextIn(kFileStates, state);
}
std::string_view ToText(Cause cause) {
    return ToTextIn(kCauses, cause);
}
// The reading functions differ only in return type, so they cannot share a name as ToText does.
// The caller must choose the right one: "failed" is both a run state and a file state.
std::optional<RunState> RunStateFromText(std::string_view text) {
    return FromText(kRunStates, text);
}
std::optional<FileState> FileStateFromText(std::string_view text) {
    return FromText(kFileStates, text);
}
std::optional<Cause> CauseFromText(std::string_view text) {
    return FromText(kCauses, text);
}

}  // namespace journal
