/*
 * Implements the temporary tree and its helpers with POSIX calls. Permissions are the state its
 * methods share: Unreadable takes them away, RunUnprivileged makes the refusal apply even to a
 * test run as root, and the destructor restores them on folders before removing the tree.
 */
#include "support/temp_tree.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace testing_support {

namespace fs = std::filesystem;

TempTree::TempTree() {
    // mkdtemp replaces the X's in place, so it needs a writable string. It creates the folder for
    // its owner alone, which is why Unreadable has to open the root as well.
    std::string pattern = (fs::temp_directory_path() / "zovarez-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "temporary tree " + pattern);
    }
    root_ = pattern;
}

TempTree::~TempTree() {
    std::error_code ignored;
    // Unreadable folders of a test must be readable again to be removed.
    ::chmod(root_.c_str(), 0700);
    // Each folder is opened before the increment that would descend into it. Links are left out
    // because chmod follows them and would change a target outside the tree.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(root_, ignored);
}

void TempTree::Link(const std::string& target, const std::string& relative) const {
    fs::create_directories((root_ / relative).parent_path());
    fs::create_symlink(target, root_ / relative);
}

void TempTree::Pipe(const std::string& relative) const {
    const fs::path at = root_ / relative;
    fs::create_directories(at.parent_path());
    if (::mkfifo(at.c_str(), 0644) != 0) {
        throw fs::filesystem_error("cannot make a named pipe", at, std::error_code(errno, std::generic_category()));
    }
}

void TempTree::Unreadable(const std::string& relative) const {
    fs::path folder = root_;
    ::chmod(folder.c_str(), 0755);
    // For "a/b/c" this opens a and a/b, and only c loses its permissions.
    for (const auto& part : fs::path(relative).parent_path()) {
        folder /= part;
        ::chmod(folder.c_str(), 0755);
    }
    ::chmod((root_ / relative).c_str(), 0000);
}

bool RunUnprivileged(const std::function<bool()>& check) {
    if (::geteuid() != 0) return check();
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, since the process may no longer change it once it has given up
        // root. _exit keeps the child from running the parent's exit handlers.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only the exit status comes back: whatever else the check changes in memory stays in the
    // child. A child killed by a signal counts as false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool CanMakeUnreadable() { return true; }

bool CanMakeLinks() { return true; }

bool CanMakePipes() { return true; }

std::string MissingFileText() { return std::strerror(ENOENT); }

std::string AccessDeniedText() { return std::strerror(EACCES); }

std::string DevicePath() { return "/dev/null"; }

std::string ReadShared(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end-of-stream iterator; a file that did not open yields an empty
    // string.
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace testing_support
