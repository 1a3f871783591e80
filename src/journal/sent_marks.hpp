#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "journal/types.hpp"

namespace journal {

// Files this process sent whose "sent" record may not be in the database yet: one append each,
// so that a file is known sent before its complete call goes out without a commit of its own.
// Each process writes a file of its own beside the journal (its name ends in "-sent-" and a random
// part) and holds a lock on it while it lives; a file whose lock nobody holds was left by a
// process that ended before the database took its marks, and is read back (Recover) at the next
// start. Append may be called from any thread; Clear must not overlap an Append (the journal holds
// one lock around both).
class SentMarks {
public:
    // Creates this process's file (0600, never through a symbolic link) and locks it.
    [[nodiscard]] static base::Result<std::unique_ptr<SentMarks>> Create(const std::filesystem::path& journal);

    SentMarks(const SentMarks&) = delete;
    SentMarks& operator=(const SentMarks&) = delete;
    // Closes and removes the file: call it only once the database holds every mark (see Remove).
    ~SentMarks();

    // Appends `file` with one write; on return it survives the end of this process.
    [[nodiscard]] base::Result<void> Append(const FileRecord& file);
    // Forgets every mark (the database holds them all now); the caller keeps Append out meanwhile.
    void Clear();
    // Removes the file when this is destroyed; without it the marks stay for the next start.
    void RemoveOnClose() { remove_ = true; }

    struct Left {
        std::vector<FileRecord> files;                // in the order they were sent
        std::vector<std::filesystem::path> sources;  // to remove once the database holds them
    };
    // The marks of processes that ended, beside `journal`. A file of another user, a symbolic
    // link or a file still locked is left alone; a torn last mark (power cut) is dropped.
    [[nodiscard]] static Left Recover(const std::filesystem::path& journal);

    // How a mark is written and read back; exposed for tests.
    [[nodiscard]] static std::string Encode(const FileRecord& file);
    [[nodiscard]] static std::vector<FileRecord> Decode(std::string_view bytes);

private:
    // `handle` is the open file: a descriptor, or a HANDLE on Windows.
    SentMarks(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
    // The name of the files beside `journal` up to the random part, and a new one for this process.
    [[nodiscard]] static std::string Prefix(const std::filesystem::path& journal);
    [[nodiscard]] static std::filesystem::path NewPath(const std::filesystem::path& journal);
    std::intptr_t handle_;
    std::filesystem::path path_;
    bool remove_ = false;
};

}  // namespace journal
