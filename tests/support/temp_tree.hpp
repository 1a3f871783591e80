#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace testing_support {

// A real directory tree under the system's temporary directory, removed with everything in it
// (unreadable folders included) on scope exit.
class TempTree {
public:
    TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    ~TempTree();

    // Paths in the program's own form: UTF-8, '/' between elements (also on Windows).
    [[nodiscard]] std::string root() const;
    [[nodiscard]] std::string Path(const std::string& relative) const;

    // Creates the file (and its folders) with this content; returns its path.
    std::string File(const std::string& relative, const std::string& content = "x") const;
    // Creates the folder (and its parents); returns its path.
    std::string Dir(const std::string& relative) const;
    // Creates a symbolic link at `relative` pointing at `target`, as given.
    void Link(const std::string& target, const std::string& relative) const;
    // Creates a named pipe (FIFO) at `relative`; throws std::filesystem::filesystem_error where
    // folders hold none (Windows: its named pipes live outside the file system).
    void Pipe(const std::string& relative) const;
    // Takes every permission from an existing entry, and opens the folders from the root down to
    // it to others, so that a user other than the owner (see RunUnprivileged) reaches it and is
    // refused there.
    void Unreadable(const std::string& relative) const;

private:
    std::filesystem::path root_;
};

// Runs `check` without the privileges that let root read any folder: in a child process as the
// user "nobody" when the test runs as root, directly otherwise. True when `check` returned true.
[[nodiscard]] bool RunUnprivileged(const std::function<bool()>& check);

// Whether TempTree::Unreadable keeps this process out, and access lists read back as they were
// set: not under Wine, which answers lists of its own made from the Unix modes.
[[nodiscard]] bool CanMakeUnreadable();

// Whether TempTree::Link makes links: not under Wine, whose CreateSymbolicLinkW makes none.
[[nodiscard]] bool CanMakeLinks();

// Whether TempTree::Pipe makes named pipes: not on Windows.
[[nodiscard]] bool CanMakePipes();

// The system's text for a missing file whose folder exists, as errors of the program end with it.
[[nodiscard]] std::string MissingFileText();
// The system's text for an entry this process may not read (see TempTree::Unreadable).
[[nodiscard]] std::string AccessDeniedText();

// A path that names a device: it exists, and is neither a file nor a folder.
[[nodiscard]] std::string DevicePath();

// A whole file's bytes, also while another handle holds it open for writing and deleting (which a
// plain ifstream may not share on Windows); empty when it cannot be read.
[[nodiscard]] std::string ReadShared(const std::filesystem::path& path);

}  // namespace testing_support
