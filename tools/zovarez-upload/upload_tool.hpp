#pragma once

#include <cstdint>
#include <iostream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace uploadtool {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a file failed, or the hand-off did
inline constexpr int kExitUsage = 2;   // bad arguments or environment

struct Options {
    std::string folder;
    std::string drone;
    std::string api;  // base URL without a trailing "/"
    std::string organization;
    // Seconds the run waits for an unreachable service before failing the files left; "" for the
    // program's default.
    std::string unreachableLimit;
    // Whom the journal files the runs under; "" for the local account's name.
    std::string email;
    // Where the upload journal is: "" for the program's own, "off" for none (benchmarks).
    std::string journal;
    // Continue an interrupted run: `resumeID`, or "" for the user's most recent.
    bool resume = false;
    std::string resumeID;
    bool history = false;      // print the last runs and end
    bool uploadAgain = false;  // send files the journal says already arrived
    bool scanOnly = false;
    bool check = false;         // check the images, print the summary and end
    bool skipProblems = false;  // leave out the files the check finds problems with
    bool verbose = false;
    bool help = false;
};

// The command line after the program name. Errors are one line, for standard error.
[[nodiscard]] base::Result<Options> ParseArguments(std::span<const std::string> arguments);

[[nodiscard]] std::string Usage();

// What a finished run did.
struct Summary {
    std::int64_t files = 0;     // accepted by the scan
    std::int64_t uploaded = 0;  // created, sent and completed
    std::int64_t failed = 0;
    std::int64_t skipped = 0;  // entries not sent: empty images and what the scan passed over
    std::int64_t bytes = 0;  // of the uploaded files
    double seconds = 0;
};

// One hand-off through the program's pipeline, progress and summary on `err`. `token` is the value
// of ZOVAREZ_TOKEN (none when unset). Returns the exit status. --check and --history print to `out`.
[[nodiscard]] int Run(const Options& options, const std::optional<std::string>& token, std::ostream& err,
                      std::ostream& out = std::cout);

// Asks a running Run to cancel: no file is taken any more, transfers under way are cut short, and
// the run ends with its outcome. True when a cancel had been asked already (the caller then ends
// the process at once). Signal handlers may call it.
bool RequestStop() noexcept;

}  // namespace uploadtool
