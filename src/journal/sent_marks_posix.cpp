#include "journal/sent_marks.hpp"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace journal {

namespace {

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
    const std::filesystem::path path = NewPath(journal);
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
    ::close(static_cast<int>(handle_));
}

base::Result<void> SentMarks::Append(const FileRecord& file) {
    const std::string mark = Encode(file);
    // One write: the kernel holds it once the call returns, whatever happens to this process.
    ssize_t written;
    do {
        written = ::write(static_cast<int>(handle_), mark.data(), mark.size());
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
    if (::ftruncate(static_cast<int>(handle_), 0) != 0) return;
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
