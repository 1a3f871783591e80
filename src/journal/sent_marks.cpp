/*
 * Turns records of sent files into bytes and back, and names the files that hold them beside the
 * journal; the platform sources do the opening, locking and writing. Encode and Decode must agree
 * on the number and order of fields. Decode takes whole marks from the front and stops at the
 * first that does not fit, so those before a torn one are still recovered.
 */
#include "journal/sent_marks.hpp"

#include <charconv>
#include <cstdio>
#include <random>

#include "platform/path_text.hpp"

namespace journal {

namespace {

constexpr std::string_view kTag = "zovarez-sent-1";
constexpr int kFields = 8;  // the tag, then the record's seven

// Four values of eight hex digits give 32 characters. The zero padding keeps the length fixed:
// 0x1f becomes "0000001f", and the ninth byte of the buffer holds the terminator.
std::string RandomPart() {
    std::random_device device;
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char buffer[9];
        const unsigned value = device();
        std::snprintf(buffer, sizeof buffer, "%08x", value);
        text += buffer;
    }
    return text;
}

// The whole text must be one number in range: "", "12x" and an overflowing value give nothing,
// while "-5" is accepted.
std::optional<std::int64_t> Number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::string SentMarks::Prefix(const std::filesystem::path& journal) {
    // Recover looks for this same prefix, so a change here would leave earlier files unread.
    return platform::FromPath(journal.filename()) + "-sent-";
}

std::filesystem::path SentMarks::NewPath(const std::filesystem::path& journal) {
    return journal.parent_path() / platform::ToPath(Prefix(journal) + RandomPart());
}

std::string SentMarks::Encode(const FileRecord& file) {
    // Fields end with NUL, which no field may hold; a mark ends with a line break after the last.
    std::string mark;
    auto field = [&](std::string_view text) {
        mark.append(text);
        mark.push_back('\0');
    };
    field(kTag);
    field(file.run.text());
    field(file.relativePath.text());
    field(std::to_string(file.size));
    field(std::to_string(file.mtimeNs));
    field(file.flightTraceId.text());
    // A missing id still writes its NUL, so the field after it keeps its place.
    field(file.mediaId ? std::string_view(file.mediaId->text()) : std::string_view());
    field(std::to_string(file.attempts));
    mark.push_back('\n');
    return mark;
}

std::vector<FileRecord> SentMarks::Decode(std::string_view bytes) {
    std::vector<FileRecord> files;
    while (!bytes.empty()) {
        // These are views into the caller's buffer; shrinking `bytes` moves only its own start and
        // leaves them valid.
        std::string_view fields[kFields];
        for (auto& field : fields) {
            const auto end = bytes.find('\0');
            if (end == std::string_view::npos) return files;  // torn: the rest is dropped
            field = bytes.substr(0, end);
            bytes.remove_prefix(end + 1);
        }
        // A mark cut just after its last NUL has all eight fields but no line break, and is
        // dropped as torn.
        if (bytes.empty() || bytes.front() != '\n' || fields[0] != kTag) return files;
        bytes.remove_prefix(1);
        auto run = RunId::Parse(fields[1]);
        auto path = RelativePath::Parse(fields[2]);
        auto size = Number(fields[3]);
        auto mtime = Number(fields[4]);
        auto trace = FlightTraceId::Parse(fields[5]);
        auto media = MediaId::Parse(fields[6]);
        auto attempts = Number(fields[7]);
        if (!run || !path || !size || !mtime || !trace || !media || !attempts) return files;
        // State and cause are not stored, since a mark is written only for a sent file.
        files.push_back(FileRecord{.run = std::move(*run),
                                   .relativePath = std::move(*path),
                                   .size = *size,
                                   .mtimeNs = *mtime,
                                   .flightTraceId = std::move(*trace),
                                   .mediaId = std::move(*media),
                                   .state = FileState::Sent,
                                   .cause = Cause::None,
                                   .attempts = *attempts});
    }
    return files;
}

}  // namespace journal
