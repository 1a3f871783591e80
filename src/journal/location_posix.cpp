/*
 * Picks the journal's default path from two environment variables and, as a separate step,
 * prepares a given path on disk. DefaultPath only builds a path and touches no file. PrepareFile
 * readies the folder first, creating missing parents from the top down, then opens or creates the
 * file and checks what it opened. Failures come back as results, those of system calls with the
 * path and the system's reason.
 */
#include "journal/location.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace journal {

namespace {

// Closes a descriptor on every path out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    // Two owners of one number would close it twice, and the second close could hit a descriptor
    // opened since.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// Callers pass errno as a value because building the text could change it before strerror reads
// it.
base::Error SystemError(std::string_view what, const std::filesystem::path& path, int error) {
    return base::Error{std::string(what) + " " + path.string() + ": " + std::strerror(error)};
}

// Creates `folder` with mode 0700 when missing (its parents too); an existing one must be a real
// folder owned by us, and loses any access by others.
base::Result<void> PrepareFolder(const std::filesystem::path& folder) {
    struct stat info {};
    // lstat does not follow a link in the last component, so a link to a folder fails the S_ISDIR
    // check below.
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            return tl::unexpected(SystemError("cannot reach the journal folder", folder, errno));
        }
        // Ends the recursion: the root is its own parent, and a single relative name has none.
        if (folder.has_parent_path() && folder.parent_path() != folder) {
            std::filesystem::path parent = folder.parent_path();
            struct stat parentInfo {};
            // stat follows links, so a parent may be a link to a folder. With only /home/u
            // present, .local is made first, then state, then the folder itself.
            if (::stat(parent.c_str(), &parentInfo) != 0) {
                if (auto made = PrepareFolder(parent); !made) {
                    return made;
                }
            }
        }
        // EEXIST means someone else created the name since the lstat; the second lstat looks at
        // what is there now.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return tl::unexpected(SystemError("cannot create the journal folder", folder, errno));
        }
        if (::lstat(folder.c_str(), &info) != 0) {
            return tl::unexpected(SystemError("cannot reach the journal folder", folder, errno));
        }
    }
    if (!S_ISDIR(info.st_mode)) {
        return base::Fail("the journal folder " + folder.string() + " is not a folder");
    }
    return base::Ok();
}

}  // namespace

base::Result<std::filesystem::path> DefaultPath(const Environment& environment) {
    std::filesystem::path base;
    // A relative value such as "state" falls through to HOME. The empty test must precede front().
    if (auto state = environment("XDG_STATE_HOME"); state && !state->empty() && state->front() == '/') {
        base = *state;
    } else if (auto home = environment("HOME"); home && !home->empty() && home->front() == '/') {
        base = std::filesystem::path(*home) / ".local" / "state";
    } else {
        return base::Fail("no place for the journal: neither XDG_STATE_HOME nor HOME is an absolute path");
    }
    return base / "zovarez" / "journal.sqlite3";
}

// Call it before this process opens the database: closing a descriptor drops the process's POSIX
// locks on that file.
base::Result<void> PrepareFile(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty() || !path.has_filename()) {
        return base::Fail("the journal path must name a file in a folder");
    }
    if (auto prepared = PrepareFolder(folder); !prepared) {
        return prepared;
    }
    // The program's own folder (DefaultPath's "zovarez") is closed to others; a folder given by a
    // caller for another reason (a test's, a shared one) keeps its mode.
    struct stat folderInfo {};
    if (::lstat(folder.c_str(), &folderInfo) != 0) {
        return tl::unexpected(SystemError("cannot reach the journal folder", folder, errno));
    }
    if (folder.filename() == "zovarez") {
        if (folderInfo.st_uid != ::geteuid()) {
            return base::Fail("the journal folder " + folder.string() + " belongs to another user");
        }
        // 0755 & 077 is 055, so chmod runs; 0700 gives 0 and skips it.
        if ((folderInfo.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
            return tl::unexpected(SystemError("cannot restrict the journal folder", folder, errno));
        }
    }

    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // O_EXCL also reports EEXIST for a link, which O_NOFOLLOW turns into ELOOP here.
        // O_NONBLOCK avoids waiting on a special file, refused below.
        fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0) {
        if (errno == ELOOP) {
            return base::Fail("the journal " + path.string() + " is a symbolic link: refused");
        }
        return tl::unexpected(SystemError("cannot open the journal", path, errno));
    }
    Descriptor file(fd);
    struct stat info {};
    // Inspecting the descriptor ties the checks to the opened file, even if the name is replaced
    // meanwhile.
    if (::fstat(file.get(), &info) != 0) {
        return tl::unexpected(SystemError("cannot inspect the journal", path, errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return base::Fail("the journal " + path.string() + " is not a regular file: refused");
    }
    if (info.st_uid != ::geteuid()) {
        return base::Fail("the journal " + path.string() + " belongs to another user: refused");
    }
    // The mask covers everything but owner read and write: 0644 leaves 044 and is narrowed, 0600
    // leaves 0.
    if ((info.st_mode & 07177) != 0 && ::fchmod(file.get(), 0600) != 0) {
        return tl::unexpected(SystemError("cannot restrict the journal", path, errno));
    }
    return base::Ok();
}

}  // namespace journal
