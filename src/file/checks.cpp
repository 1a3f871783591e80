/*
 * Runs the image check over a scanned folder tree and takes the files with problems out of an
 * upload. With checks enabled, a folder can be checked in the background and leaveOutProblems asks
 * that checker for the report; otherwise it checks the run's own tree on the spot. Either way the
 * flagged files are removed from the tree and listed on the run as skipped. Files are matched by
 * path text, so the checker's scan and the run's must spell paths alike.
 */
#include <algorithm>
#include <unordered_map>

#include "base/escape.hpp"
#include "file/file_handler.hpp"
#include "file/tree_memory.hpp"

namespace file {
namespace {

// Folders without files give no flight: a top holding only A (two files) and B/C (one file) gives
// two, A and B/C. The recursion comes after the block because a further emplace_back may
// invalidate flight.
void addFlights(const folder& dir, std::vector<imagecheck::FlightFiles>& into) {
    if (!dir.Files.empty()) {
        auto& flight = into.emplace_back();
        flight.path = std::string(dir.Path);
        flight.files.reserve(dir.Files.size());
        for (const auto& item : dir.Files) flight.files.emplace_back(item.Path());
    }
    for (const auto& below : dir.Folders) addFlights(below, into);
}

// "no-position", "damaged (no-end-marker)", "duplicate", joined.
std::string describe(const std::vector<imagecheck::Problem>& problems) {
    std::string text;
    for (const auto& problem : problems) {
        if (!text.empty()) text += ", ";
        text += imagecheck::ProblemKindName(problem.kind);
        if (problem.kind == imagecheck::ProblemKind::Damaged) text += " (" + problem.detail + ")";
    }
    return text;
}

// A folder stays in the tree even when it loses its last file.
void dropFiles(folder& dir, const std::unordered_map<std::string, std::string>& left) {
    std::erase_if(dir.Files, [&](const file& item) { return left.contains(item.Path()); });
    for (auto& below : dir.Folders) dropFiles(below, left);
}

}  // namespace

std::vector<imagecheck::FlightFiles> FlightsOf(const folder& top) {
    std::vector<imagecheck::FlightFiles> flights;
    addFlights(top, flights);
    return flights;
}

void FileHandler::EnableChecks() {
    checker_ = std::make_unique<imagecheck::Checker>([this](const std::string& root) -> base::Result<std::vector<imagecheck::FlightFiles>> {
        // The checker scans for itself, with no drone UUID, into a tree that lasts only for this
        // call.
        tree scanned(root);
        if (auto listed = handleDir(root, scanned.top(), ""); !listed) return base::Fail(listed.error().message);
        return FlightsOf(scanned.top());
    });
}

imagecheck::CheckStatus FileHandler::CheckStatus() const { return checker_ ? checker_->Status() : imagecheck::CheckStatus{}; }

void FileHandler::CancelCheck() {
    if (checker_) checker_->Cancel();
}

void FileHandler::startCheck(const std::string& path) {
    if (checker_) checker_->Start(path);
}

base::Result<void> FileHandler::leaveOutProblems(Run& run, folder& top) {
    const std::stop_token stop = run.abort.get_token();
    // This error stands when the check on the spot yields no report.
    base::Result<std::shared_ptr<const imagecheck::Report>> report = base::Fail("check cancelled");
    if (checker_) {
        report = checker_->ReportFor(run.Root, stop);
    } else if (auto made = imagecheck::Check(FlightsOf(top), stop)) {
        report = std::make_shared<const imagecheck::Report>(std::move(*made));
    }
    if (!report) return base::Fail("check of " + run.Root + ": " + report.error().message);

    std::unordered_map<std::string, std::string> left;
    std::vector<SkippedEntry> entries;
    const shell::Context log = ctx();
    for (const auto& flight : (*report)->flights) {
        for (const auto& image : flight.images) {
            if (image.problems.empty()) continue;
            std::string reason = describe(image.problems);
            log.Info("Leaving out " + base::EscapeForLog(image.path) + ": " + reason);
            entries.push_back({RelativePath(run.Root, image.path), reason, SkipKind::LeftOut});
            // The reason was copied into entries above, so it can be moved here; the two lines
            // must keep this order.
            left.emplace(image.path, std::move(reason));
        }
    }
    dropFiles(top, left);
    // Appended in one go, so a reader of the lists sees all of these entries or none.
    run.lists.WithLocked([&](Run::Lists& lists) {
        lists.skipped.insert(lists.skipped.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    });
    return base::Ok();
}

}  // namespace file
