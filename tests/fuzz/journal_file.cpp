// A journal file from elsewhere: the input is the whole file. Opening it gives a usable journal or
// one that is Off (or read only, for a newer version's); reads and writes then never crash.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "input.hpp"
#include "journal/journal.hpp"

namespace {

// One private folder for the process, removed at its end; each input replaces the file in it.
const std::filesystem::path& Folder() {
    struct Private {
        std::filesystem::path path;
        ~Private() {
            std::error_code ignored;
            // The error_code overload keeps a failed removal from throwing out of the destructor,
            // which would end the process.
            std::filesystem::remove_all(path, ignored);
        }
    };
    // Made on the first call and kept until exit. The lambda's result is built straight into
    // `folder`, so no temporary runs ~Private and deletes the directory early.
    static const Private folder = [] {
        // mkdtemp overwrites the six X in place, so the string must be writable and holds the real
        // path afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "zovarez-fuzz-journal-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return Private{std::filesystem::path(pattern)};
    }();
    return folder.path;
}

// `path` must be one that RelativePath accepts, since the parsed value is taken without a check.
// Keys made here differ in their path alone.
journal::FileKey Key(const char* path) {
    return journal::FileKey{journal::RelativePath::Parse(path).value(), 1000, 1'700'000'000'000'000'000};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = Folder() / "journal.sqlite3";
    // Everything goes, not just journal.sqlite3: a file left beside it by an earlier input would
    // otherwise still be there, and the outcome would depend on the order of inputs.
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) std::filesystem::remove(entry.path());
    {
        // The block closes the stream, so the bytes are written out before Open reads them.
        std::ofstream out(path, std::ios::binary);
        out << fuzz::Text(data, size);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    journal::Options options;
    options.busyTimeout = std::chrono::milliseconds(0);
    auto opened = journal::Journal::Open(path, options);
    const auto email = journal::Label::Parse("pilot@example.com").value();
    const auto organization = journal::Label::Parse("22222222-2222-4222-8222-222222222222").value();
    const journal::FolderKey folder{organization, journal::Label::Parse("d1000000-0000-4000-8000-000000000001").value(),
                                    journal::FolderPath::Parse("/home/pilot/survey").value()};
    (void)opened->status();
    if (auto runs = opened->UnfinishedRuns(email, organization)) {
        for (const auto& run : *runs) (void)opened->FilesOf(run.id);
    }
    if (auto history = opened->History(16)) {
        for (const auto& run : *history) (void)opened->FilesOf(run.id);
    }
    const journal::FileKey keys[] = {Key("a.jpg"), Key("flight/b.jpg")};
    (void)opened->Arrivals(folder, keys);

    // The writes follow the reads, so the calls above meet the input's own content before this run
    // adds to it.
    const auto run = journal::RunId::Parse("fuzz-run").value();
    opened->BeginRun(journal::RunStart{run, email, organization, folder.drone, folder.topFolder, journal::Clock::now()});
    opened->RecordFile(journal::FileRecord{run, journal::RelativePath::Parse("a.jpg").value(), 1000, 1,
                                           journal::FlightTraceId::Parse("trace").value(),
                                           journal::MediaId::Parse("media").value(), journal::FileState::Sent,
                                           journal::Cause::None, 1});
    opened->TakeOver(folder, run, journal::Clock::now());
    opened->EndRun(run, journal::RunState::Completed, journal::Clock::now());
    opened->Flush();
    (void)opened->History(4);
    return 0;
}
