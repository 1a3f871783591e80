#include "journal/sent_marks.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace journal {

namespace {

constexpr std::string_view kTag = "zovarez-sent-1";
constexpr int kFields = 8;  // the tag, then the record's seven

std::string Prefix(const std::filesystem::path& journal) {
    return journal.filename().string() + "-sent-";
}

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

std::optional<std::int64_t> Number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Reads a whole descriptor; empty on a failed read.
std::string ReadAll(int fd) {
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {};
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

base::Result<std::unique_ptr<SentMarks>> SentMarks::Create(const std::filesystem::path& journal) {
    const std::filesystem::path path = journal.parent_path() / (Prefix(journal) + RandomPart());
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return base::Fail("cannot create " + path.string() + ": " + std::strerror(errno));
    }
    // Held while this process lives: a start that finds it unlocked knows its writer is gone.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return base::Fail("cannot lock " + path.string() + ": " + std::strerror(error));
    }
    return std::unique_ptr<SentMarks>(new SentMarks(fd, path));
}

SentMarks::~SentMarks() {
    if (remove_) ::unlink(path_.c_str());
    ::close(fd_);
}

base::Result<void> SentMarks::Append(const FileRecord& file) {
    const std::string mark = Encode(file);
    // One write: the kernel holds it once the call returns, whatever happens to this process.
    ssize_t written;
    do {
        written = ::write(fd_, mark.data(), mark.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(mark.size())) {
        const int error = written < 0 ? errno : ENOSPC;
        // A torn mark ends what a start reads back; the caller writes no more marks after it.
        return base::Fail(std::string("cannot record a sent file: ") + std::strerror(error));
    }
    return base::Ok();
}

void SentMarks::Clear() {
    // Failing, the marks stay: read back at a start, they change nothing the file already holds.
    if (::ftruncate(fd_, 0) != 0) return;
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
    field(file.mediaId ? std::string_view(file.mediaId->text()) : std::string_view());
    field(std::to_string(file.attempts));
    mark.push_back('\n');
    return mark;
}

std::vector<FileRecord> SentMarks::Decode(std::string_view bytes) {
    std::vector<FileRecord> files;
    while (!bytes.empty()) {
        std::string_view fields[kFields];
        for (auto& field : fields) {
            const auto end = bytes.find('\0');
            if (end == std::string_view::npos) return files;  // torn: the rest is dropped
            field = bytes.substr(0, end);
            bytes.remove_prefix(end + 1);
        }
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

SentMarks::Left SentMarks::Recover(const std::filesystem::path& journal) {
    Left left;
    const std::filesystem::path folder = journal.parent_path();
    const std::string prefix = Prefix(journal);
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return left;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix)) continue;
        const std::filesystem::path path = folder / std::string(name);
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        const bool ours = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
        // Locked: its process is alive and its marks are its own business.
        if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            auto files = Decode(ReadAll(fd));
            left.files.insert(left.files.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
            left.sources.push_back(path);
        }
        ::close(fd);
    }
    ::closedir(listing);
    return left;
}

}  // namespace journal
