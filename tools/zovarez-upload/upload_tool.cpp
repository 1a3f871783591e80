/*
 * Turns a command line into one run of a media upload tool and reports the result as text and an
 * exit status. ParseArguments checks the arguments and fills Options; Run relies on those checks
 * and branches into the scan, check or history mode, none of which needs a token, or into an
 * upload or a resume. In the last two, a FileHandler does the work through an upload callback,
 * while a reporter thread passes on interrupts and prints progress. That thread is stopped and
 * joined before the summary, whose totals come from the handler and from two counters kept by the
 * callback. A journal, when one can be opened, records runs and is required for resuming.
 */
#include "upload_tool.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "base/escape.hpp"
#include "file/file_handler.hpp"
#include "file/tree_memory.hpp"
#include "file/types.hpp"
#include "imagecheck/check.hpp"
#include "journal/journal.hpp"
#include "journal/location.hpp"
#include "kavlo/media.hpp"
#include "oidc/request.hpp"
#include "platform/environment.hpp"
#include "platform/file_status.hpp"
#include "platform/local_time.hpp"
#include "platform/path_text.hpp"
#include "shell/headless_shell.hpp"

namespace uploadtool {
namespace {

// RequestStop sets it and Run clears it at the start. The reporter thread polls it, and Run reads
// it once more at the end to decide whether the run counts as interrupted.
std::atomic<bool> stopRequested{false};  // an interrupt: cancel the run

// Ties an option's name to the Options member that receives its text, so the parser needs no
// branch per option.
struct ValueOption {
    const char* name;
    std::string Options::*field;
};

// A row added here is parsed at once, with the repeat and empty-value checks included. Further
// rules, such as a required option or a number range, belong at the end of ParseArguments.
constexpr ValueOption kValueOptions[] = {
    {"--folder", &Options::folder},
    {"--drone", &Options::drone},
    {"--api", &Options::api},
    {"--organization", &Options::organization},
    {"--unreachable-limit", &Options::unreachableLimit},
    {"--email", &Options::email},
    {"--journal", &Options::journal},
};

// A whole number of seconds from 1 to a week; none otherwise.
std::optional<std::int64_t> LimitSeconds(const std::string& text) {
    std::int64_t seconds = 0;
    const auto* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, seconds);
    // from_chars reports overflow through error and stops at the first character that is no digit,
    // so "10s" fails because next is not end. "-5" parses but falls below 1. Empty text is an
    // error too.
    if (error != std::errc() || next != end || seconds < 1 || seconds > 7 * 24 * 3600) return std::nullopt;
    return seconds;
}

const char* levelTag(shell::LogLevel level) {
    switch (level) {
        case shell::LogLevel::Debug: return "DBG | ";
        case shell::LogLevel::Info: return "INF | ";
        case shell::LogLevel::Warning: return "WRN | ";
        case shell::LogLevel::Error: return "ERR | ";
    }
    // Reached only by a value outside the four enumerators; the line is then printed without a
    // tag.
    return "";
}

// The steady clock keeps durations right when the wall clock is changed during a run.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A megabyte is 1,000,000 bytes here: 50,000,000 bytes in 10 seconds give 5.0. Zero seconds give 0
// rather than a division by zero.
double megabytesPerSecond(std::int64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
}

// One line per entry that was not uploaded, its path relative to the handed-over folder.
void printSkipped(const std::vector<file::SkippedEntry>& skipped, std::ostream& err) {
    for (const auto& entry : skipped) err << "skipped: " << base::EscapeForLog(entry.Path) << ": " << entry.Reason << "\n";
}

// One line per file that failed: where, at which step, why.
void printFailed(const std::vector<file::FailedEntry>& failed, std::ostream& err) {
    for (const auto& entry : failed) {
        // An empty step is shown as "read". Path and cause are escaped because both can hold
        // arbitrary text that would otherwise reach the terminal or break the one-line form.
        err << "failed: " << base::EscapeForLog(entry.Path) << " (" << (entry.Step.empty() ? "read" : entry.Step)
            << "): " << base::EscapeForLog(entry.Cause) << "\n";
    }
}

// Gives the platform lookup the plain function form in which DefaultPath takes it.
std::optional<std::string> environment(std::string_view name) { return platform::EnvironmentVariable(name); }

// The journal the window uses (or the one given). A journal held by the window past the busy
// time-out, or unusable otherwise, is said once; the upload goes on without it.
std::shared_ptr<journal::Journal> openJournal(const Options& options, std::ostream& err) {
    // Compared as text before it becomes a path, so a journal file really called off has to be
    // given as ./off.
    if (options.journal == "off") return nullptr;
    std::filesystem::path path = platform::ToPath(options.journal);
    // No --journal was given, so the default location is looked up from the environment.
    if (path.empty()) {
        auto location = journal::DefaultPath(environment);
        if (!location) {
            err << "zovarez-upload: the upload journal cannot be used: " << base::EscapeForLog(location.error().message) << "\n";
            return nullptr;
        }
        path = *location;
    }
    auto opened = std::shared_ptr<journal::Journal>(journal::Journal::Open(path));
    // The journal is returned whatever its mode. Callers therefore test for null and for the mode:
    // history accepts a read-only journal, resuming does not.
    const auto status = opened->status();
    if (status.mode == journal::Mode::ReadOnly) {
        err << "zovarez-upload: the upload journal was written by a newer version: it is read, not changed\n";
    } else if (status.mode == journal::Mode::Off) {
        // Busy is recognised by a word in the reason text. Rewording that reason changes which
        // message is printed here, but not the mode.
        const bool busy = status.reason.find("busy") != std::string::npos;
        err << "zovarez-upload: " << (busy ? "the upload journal is busy (held by another ZOVAREZ program)" : "the upload journal cannot be used")
            << ": " << base::EscapeForLog(status.reason) << "\n";
    }
    return opened;
}

// Builds the key under which runs are filed and found again. Uploading, resuming and listing all
// use it, so a run started with one --email or --organization is looked up with the same values.
file::JournalIdentity identityOf(const Options& options) {
    std::string email = options.email;
    if (email.empty()) email = environment("USER").value_or("local");
    // Without --organization the requests carry none; the journal files the runs under "none".
    return {email, options.organization.empty() ? std::string(file::kJournalNoOrganization) : options.organization};
}

std::string formatTime(journal::Clock::time_point time) {
    const std::time_t seconds = journal::Clock::to_time_t(time);
    const std::tm local = platform::LocalTime(seconds);
    // The format gives 16 characters for a four-digit year, as in "2024-05-01 09:30", plus the
    // terminator.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// The last runs as the window lists them, one per line, most recent first.
int printHistory(const Options& options, std::ostream& out, std::ostream& err) {
    const auto runJournal = openJournal(options, err);
    // Off means there is nothing to read. A read-only journal passes, since listing runs changes
    // nothing.
    if (!runJournal || runJournal->status().mode == journal::Mode::Off) return kExitFailed;
    // The upload callback is null because this handler only reads the history.
    file::FileHandler handler{nullptr};
    const auto identity = identityOf(options);
    // The identity is captured by value, so the callback does not depend on the local variable.
    handler.SetJournal(runJournal, [identity] { return identity; });
    for (const auto& entry : handler.GetHistory()) {
        const auto& run = entry.Run;
        out << formatTime(run.startedAt) << "  " << journal::ToText(run.state) << "  " << base::EscapeForLog(entry.FolderName)
            << "  " << run.uploaded << " uploaded, " << run.skipped << " skipped, " << run.failed << " failed of " << run.files
            << "  " << run.id.text() << (entry.Action.empty() ? "" : "  (" + entry.Action + ")") << "\n";
    }
    return kExitOk;
}

// Lists the folder as an upload would, without sending anything, and prints the skipped entries
// and the totals.
int scanOnly(const Options& options, shell::HeadlessShell& shell, std::ostream& err, std::mutex& errMutex) {
    const auto start = std::chrono::steady_clock::now();
    const file::FileHandler handler{nullptr, shell::Context(shell)};
    // Tested first so that a missing path or a plain file gets a clear message before the listing
    // starts.
    if (const auto status = platform::StatusOf(options.folder); !status || status->kind != platform::FileKind::Directory) {
        std::lock_guard lock(errMutex);
        err << "zovarez-upload: not a folder: " << base::EscapeForLog(options.folder) << "\n";
        return kExitFailed;
    }
    file::tree scanned(options.folder);
    // A reference, not a copy: handleDir fills this same node below, and the counts are then read
    // through it.
    const file::folder& top = scanned.top();
    std::vector<file::SkippedEntry> skipped;
    if (auto listed = handler.handleDir(options.folder, scanned.top(), options.drone, &skipped); !listed) {
        std::lock_guard lock(errMutex);
        err << "zovarez-upload: " << base::EscapeForLog(listed.error().message) << "\n";
        return kExitFailed;
    }
    std::int64_t folders = 0;
    // A std::function because the lambda calls itself by name. The top folder counts too, so a
    // folder with two subfolders gives 3.
    std::function<void(const file::folder&)> count = [&](const file::folder& node) {
        ++folders;
        for (const auto& child : node.Folders) count(child);
    };
    count(top);
    // Taken only after the listing. The echo callback set in Run locks the same non-recursive
    // mutex, so a log line on this thread would deadlock if the lock were already held.
    std::lock_guard lock(errMutex);
    printSkipped(skipped, err);
    err << shell::Format("scanned: %lld files in %lld folders, %lld skipped, %.3f s\n",
                         static_cast<long long>(file::countFiles(top)), static_cast<long long>(folders),
                         static_cast<long long>(skipped.size()), secondsSince(start));
    return kExitOk;
}

// What detail means depends on the kind: a description for damaged images, the path of the other
// file for duplicates. Only the path is shortened relative to the folder.
std::string problemText(const imagecheck::Problem& problem, const std::string& folder) {
    switch (problem.kind) {
        case imagecheck::ProblemKind::NoPosition: return "no position";
        case imagecheck::ProblemKind::NoTime: return "no capture time";
        case imagecheck::ProblemKind::Damaged: return "damaged (" + problem.detail + ")";
        case imagecheck::ProblemKind::Duplicate: return "duplicate of " + base::EscapeForLog(file::RelativePath(folder, problem.detail));
    }
    return "";
}

// The check before the upload: each flight's count, time span and problems, then the files with
// problems. Exit status 0 when there are none, 1 when there are or the folder cannot be read.
int checkOnly(const Options& options, shell::HeadlessShell& shell, std::ostream& out, std::ostream& err) {
    const auto start = std::chrono::steady_clock::now();
    const file::FileHandler handler{nullptr, shell::Context(shell)};
    if (const auto status = platform::StatusOf(options.folder); !status || status->kind != platform::FileKind::Directory) {
        err << "zovarez-upload: not a folder: " << base::EscapeForLog(options.folder) << "\n";
        return kExitFailed;
    }
    file::tree scanned(options.folder);
    // The drone is left empty because --check does not ask for one.
    if (auto listed = handler.handleDir(options.folder, scanned.top(), ""); !listed) {
        err << "zovarez-upload: " << base::EscapeForLog(listed.error().message) << "\n";
        return kExitFailed;
    }
    // A second interrupt ends the process (main): the check takes seconds, nothing to cut short.
    const auto report = imagecheck::Check(file::FlightsOf(scanned.top()), {});
    if (!report) {
        err << "zovarez-upload: check cancelled\n";
        return kExitFailed;
    }
    for (const auto& flight : report->flights) {
        // Images lying directly in the given folder form a flight whose path is the folder itself,
        // shown as ".".
        const std::string name = flight.path == options.folder ? "." : file::RelativePath(options.folder, flight.path);
        // Both point into the report, which outlives the loop, so no capture time is copied.
        const imagecheck::CaptureTime* first = nullptr;
        const imagecheck::CaptureTime* last = nullptr;
        std::int64_t problems = 0;
        for (const auto& image : flight.images) {
            // Counts images, not problems: an image with neither position nor time adds one.
            if (!image.problems.empty()) ++problems;
            if (const auto& time = image.metadata.captureTime) {
                // Images need not be in time order, so earliest and latest are both searched for.
                // Images without a capture time are left out of the span.
                if (first == nullptr || time->ms < first->ms) first = &*time;
                if (last == nullptr || time->ms > last->ms) last = &*time;
            }
        }
        out << "flight " << base::EscapeForLog(name) << ": " << flight.images.size() << " images, "
            << (first != nullptr ? first->text + " to " + last->text : std::string("no capture times")) << ", " << problems
            << (problems == 1 ? " problem\n" : " problems\n");
    }
    // A second pass, so that the flight lines stand together before the per-file details.
    for (const auto& flight : report->flights) {
        for (const auto& image : flight.images) {
            if (image.problems.empty()) continue;
            out << "  " << base::EscapeForLog(file::RelativePath(options.folder, image.path)) << ": ";
            for (std::size_t i = 0; i < image.problems.size(); ++i) {
                out << (i > 0 ? ", " : "") << problemText(image.problems[i], options.folder);
            }
            out << "\n";
        }
    }
    out << shell::Format("checked: %lld images in %lld flights, %lld with problems, %.3f s\n", static_cast<long long>(report->Images()),
                         static_cast<long long>(report->flights.size()), static_cast<long long>(report->WithProblems()),
                         secondsSince(start));
    return report->WithProblems() == 0 ? kExitOk : kExitFailed;
}

}  // namespace

std::string Usage() {
    return "usage: zovarez-upload --folder DIR --drone UUID --api BASE_URL [--organization UUID]\n"
           "                      [--unreachable-limit SECONDS] [--upload-again] [--verbose]\n"
           "       zovarez-upload --resume [RUN_ID] --api BASE_URL [--organization UUID] [--verbose]\n"
           "       zovarez-upload --history [--organization UUID]\n"
           "       zovarez-upload --scan-only --folder DIR\n"
           "       zovarez-upload --check --folder DIR\n"
           "--check prints each flight and the images without position or capture time, damaged or\n"
           "copied twice (exit status 1 when there are any); --skip-problems leaves those out of an upload.\n"
           "Runs are recorded in the upload journal (filed under --email, default: the account's name);\n"
           "--journal PATH uses another one, --journal off none.\n"
           "The access token is read from the environment variable ZOVAREZ_TOKEN.\n";
}

// Errors found while reading arguments come first, in argument order; rules that involve several
// options wait until all are read. Run depends on what is checked here.
base::Result<Options> ParseArguments(std::span<const std::string> arguments) {
    Options options;
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> inlineValue;
        // Splits at the first equals sign only, so --folder=/a=b gives the value /a=b. Arguments
        // without the leading dashes are not split.
        if (const auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        // Help ends the parsing, so whatever follows it is not checked.
        if (name == "-h" || name == "--help") {
            options.help = true;
            return options;
        }
        // Looks at the name after the value was split off, so --folder=/tokens is accepted while
        // --token=x is refused. The message does not repeat the argument, which could hold the
        // secret.
        if (name.find("token") != std::string::npos) {
            // A token on the command line ends up in the shell's history and in every process listing.
            return base::Fail("the access token is read from ZOVAREZ_TOKEN, never from the command line");
        }
        if (name == "--scan-only" || name == "--verbose" || name == "--history" || name == "--upload-again" || name == "--check" ||
            name == "--skip-problems") {
            // An empty value is refused as well: --verbose= sets inlineValue to an empty string,
            // which still counts as given. Flags may be repeated, as that changes nothing.
            if (inlineValue) return base::Fail(name + " takes no value");
            (name == "--scan-only"       ? options.scanOnly
             : name == "--verbose"       ? options.verbose
             : name == "--history"       ? options.history
             : name == "--check"         ? options.check
             : name == "--skip-problems" ? options.skipProblems
                                         : options.uploadAgain) = true;
            continue;
        }
        if (name == "--resume") {
            // The run id is optional: the next argument is it unless it is an option.
            options.resume = true;
            // In "--resume --verbose" the next argument starts with a dash, so the id stays empty
            // and Run later picks the run on offer.
            if (inlineValue) options.resumeID = *inlineValue;
            else if (i + 1 < arguments.size() && arguments[i + 1].rfind("-", 0) != 0) options.resumeID = arguments[++i];
            continue;
        }
        const ValueOption* option = nullptr;
        for (const auto& candidate : kValueOptions) {
            if (name == candidate.name) option = &candidate;
        }
        if (option == nullptr) return base::Fail("unknown argument: " + name);
        // The name no longer carries its value, so "--folder a --folder=b" is caught too.
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) return base::Fail(name + " given twice");
        seen.push_back(name);
        if (!inlineValue) {
            if (i + 1 >= arguments.size()) return base::Fail(name + " needs a value");
            // The next argument is taken as it stands, even with a leading dash, and the index
            // moves on so that it is not read as an option.
            inlineValue = arguments[++i];
        }
        if (inlineValue->empty()) return base::Fail(name + " needs a value");
        options.*(option->field) = *inlineValue;
    }
    // The checks go from the mode that needs least to the one that needs most: history needs no
    // folder, and scan and check need no drone or URL. Moving a check up would demand options from
    // modes that do not use them.
    if (options.history) return options;
    if (options.resume && !options.folder.empty()) return base::Fail("--resume takes the folder from the journal, not --folder");
    if (!options.resume && options.folder.empty()) return base::Fail("--folder is required");
    if (options.scanOnly || options.check) return options;
    if (options.resume && options.skipProblems) return base::Fail("--skip-problems applies to a new upload, not --resume");
    if (!options.resume && options.drone.empty()) return base::Fail("--drone is required");
    if (options.api.empty()) return base::Fail("--api is required");
    if (options.api.rfind("http://", 0) != 0 && options.api.rfind("https://", 0) != 0) {
        return base::Fail("--api must be an http:// or https:// URL");
    }
    while (options.api.size() > 1 && options.api.back() == '/') options.api.pop_back();
    // Run parses this text again and uses the result without testing it, so an invalid limit must
    // be refused here.
    if (!options.unreachableLimit.empty() && !LimitSeconds(options.unreachableLimit)) {
        return base::Fail("--unreachable-limit must be a number of seconds from 1 to 604800");
    }
    return options;
}

// Returns whether a stop had already been asked for: false on the first call, true on the second.
// It only sets the flag; the reporter thread does the actual abort.
bool RequestStop() noexcept { return stopRequested.exchange(true); }

int Run(const Options& options, const std::optional<std::string>& token, std::ostream& err, std::ostream& out) {
    // Without this, a stop left over from an earlier call would cancel this run as soon as it
    // began.
    stopRequested.store(false);
    std::mutex errMutex;  // log lines come from the four workers and the progress reporter
    // Declared after the mutex and so destroyed before it, because the echo callback holds a
    // reference to that mutex.
    shell::HeadlessShell shell;
    shell.SetRecordLogs(false);  // a run over 100,000 files would otherwise keep every line
    shell.SetEcho([&](shell::LogLevel level, std::string_view text) {
        // Dropped before locking, so workers do not wait on each other for lines nobody sees.
        if (level == shell::LogLevel::Debug && !options.verbose) return;
        std::lock_guard lock(errMutex);
        err << levelTag(level) << text << "\n";
    });

    if (options.scanOnly) return scanOnly(options, shell, err, errMutex);
    if (options.check) return checkOnly(options, shell, out, err);
    if (options.history) return printHistory(options, out, err);
    if (!token || token->empty()) {
        err << "zovarez-upload: ZOVAREZ_TOKEN is not set\n";
        return kExitUsage;
    }

    // Requests carry the given token as they are: the tool does not sign in and never renews it.
    kavlo::Settings settings;
    settings.baseURL = options.api;
    // Token and organization are copied into the callback, so it does not refer back to the
    // arguments of Run.
    settings.newRequest = [token = *token, organization = options.organization](
                              std::string method, std::string url, std::optional<std::string> body) {
        return oidc::AuthorisedRequest(std::move(method), std::move(url), std::move(body), token, organization);
    };
    const kavlo::Client client(std::move(settings));

    // Both counters are declared before the handler, whose callback refers to them, so they
    // outlive it.
    std::atomic<std::int64_t> uploaded{0};
    std::atomic<std::int64_t> bytes{0};
    file::FileHandler handler(
        [&](std::stop_token stop, const kavlo::UploadItem& item) -> kavlo::UploadResult {
            auto result = client.MediaUpload(std::move(stop), item);
            if (result) {
                // Only successful uploads are counted, each with its full size. Relaxed order is
                // enough because these are plain sums that guard no other data.
                uploaded.fetch_add(1, std::memory_order_relaxed);
                bytes.fetch_add(item.size, std::memory_order_relaxed);
            }
            return result;
        },
        shell::Context(shell));
    const auto runJournal = openJournal(options, err);
    const auto identity = identityOf(options);
    handler.SetJournal(runJournal, [identity] { return identity; });
    std::string resumeID = options.resumeID;
    if (options.resume) {
        // Stricter than for history: a read-only journal is refused here as well.
        if (!runJournal || runJournal->status().mode != journal::Mode::On) {
            err << "zovarez-upload: cannot resume without the upload journal\n";
            return kExitFailed;
        }
        if (resumeID.empty()) {
            // No id was given, so the run the handler offers for resuming is taken. Without an
            // offer the id stays empty and the tool gives up below.
            if (const auto offer = handler.GetResumeOffer()) resumeID = offer->ID;
        }
        if (resumeID.empty()) {
            err << "zovarez-upload: no interrupted run to resume\n";
            return kExitFailed;
        }
    }
    if (!options.unreachableLimit.empty()) {
        file::PauseSettings pause;
        // The limit has a value here because ParseArguments has already accepted the same text.
        // Without the option the handler keeps its own pause settings.
        pause.limit = std::chrono::seconds(*LimitSeconds(options.unreachableLimit));
        handler.SetPauseSettings(std::move(pause));
    }

    const auto start = std::chrono::steady_clock::now();
    // Polls every 50 ms so that an interrupt is passed on quickly, but prints only about once a
    // second. It is declared after the handler, so on an early exit its destructor stops and joins
    // it while the handler still exists.
    std::jthread reporter([&](std::stop_token done) {
        auto nextReport = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        std::mutex tickMutex;
        std::condition_variable_any tick;
        while (!done.stop_requested()) {
            // Woken by the run's end at once: a plain sleep would hold the exit for up to a tick.
            {
                // The mutex protects nothing; wait_for merely requires a lock. The predicate is
                // constantly false, so only the time-out or the stop request ends the wait.
                std::unique_lock lock(tickMutex);
                (void)tick.wait_for(lock, done, std::chrono::milliseconds(50), [] { return false; });
            }
            if (done.stop_requested()) break;
            // Repeated at each tick while the flag is set, so AbortRun must tolerate repeated
            // calls. An interrupt that arrives before the run has begun is thus passed on again
            // later.
            if (stopRequested.load()) handler.AbortRun();
            if (std::chrono::steady_clock::now() < nextReport) continue;
            // Adds to the planned time rather than to the current one, so small delays do not
            // build up.
            nextReport += std::chrono::seconds(1);
            const auto total = handler.TotalMedia();
            // Nothing to report until the number of files is known.
            if (total == 0) continue;
            // Bytes are added when a file is finished, so large files still on their way do not
            // show in the rate.
            const auto sent = bytes.load();
            std::lock_guard lock(errMutex);
            err << shell::Format("progress: %lld/%lld files, %lld failed, %.1f MB, %.1f MB/s\n",
                                 static_cast<long long>(handler.CurrentMedia()), static_cast<long long>(total),
                                 static_cast<long long>(handler.FailedMedia()), static_cast<double>(sent) / 1e6,
                                 megabytesPerSecond(sent, secondsSince(start)));
        }
    });

    base::Result<void> handled = base::Ok();
    if (options.resume) {
        err << "resuming run " << base::EscapeForLog(resumeID) << "\n";
        // An empty result means the run was refused. The handler's current run may be a different
        // one, so its reason is used only if the id matches; otherwise a general message is given.
        if (handler.ResumeRun(resumeID).empty()) {
            const auto refused = handler.GetRun();
            handled = base::Fail(refused && refused->ID == resumeID && !refused->Reason.empty()
                                     ? refused->Reason + ": " + refused->Detail
                                     : "run " + resumeID + " cannot be resumed");
        }
        // The totals below must be final, so a resumed run is waited for here.
        handler.WaitUntilIdle();
    } else {
        handled = handler.handlePath(options.folder, options.drone,
                                     options.uploadAgain ? file::Repeat::UploadAgain : file::Repeat::SkipUploaded,
                                     options.skipProblems ? file::Problems::LeaveOut : file::Problems::Upload);
    }
    // Wakes the reporter from its wait. Joining it before the summary ensures that no progress
    // line appears after the final figures.
    reporter.request_stop();
    reporter.join();
    // Logged before the lock below is taken, since the echo callback locks errMutex itself.
    if (!handled) shell::Context(shell).Error("failed to handle path: " + base::EscapeForLog(handled.error().message));

    const auto run = handler.GetRun();
    // Without a run there is no outcome: the skipped list is then empty and the outcome lines are
    // left out, but the summary is still printed.
    const auto outcome = run ? handler.GetRunOutcome(run->ID) : std::nullopt;
    const std::vector<file::SkippedEntry> skipped = outcome ? outcome->Skipped : std::vector<file::SkippedEntry>{};
    Summary summary;
    summary.files = handler.TotalMedia();
    // Uploaded files and bytes come from this call's own counters, so they cover only what was
    // sent now, not what an earlier session of a resumed run sent.
    summary.uploaded = uploaded.load();
    summary.failed = handler.FailedMedia();
    summary.bytes = bytes.load();
    summary.skipped = static_cast<std::int64_t>(skipped.size());
    summary.seconds = secondsSince(start);
    // Also true when the run ended by itself before handling everything: 7 of 10 files handled
    // counts as interrupted even without a stop request.
    const bool interrupted = stopRequested.load() || handler.CurrentMedia() < summary.files;
    {
        std::lock_guard lock(errMutex);
        printSkipped(skipped, err);
        if (outcome) printFailed(outcome->Failed, err);
        if (outcome && outcome->AlreadyUploaded > 0) {
            // With 5 of 5 already uploaded it says "All 5 files"; with 3 of 5 it gives the number
            // skipped.
            err << (outcome->AlreadyUploaded == outcome->Total
                        ? shell::Format("All %lld files were already uploaded.\n", static_cast<long long>(outcome->Total))
                        : shell::Format("%lld files already uploaded were skipped\n", static_cast<long long>(outcome->AlreadyUploaded)));
        }
        if (outcome && outcome->State == file::RunState::Cancelled) {
            err << shell::Format("Upload cancelled: %lld of %lld files uploaded\n", static_cast<long long>(outcome->Uploaded),
                                 static_cast<long long>(outcome->Total));
        }
        // The two rates measure different things: MB/s counts uploaded bytes, while files/s uses
        // the handler's count of files dealt with.
        err << shell::Format(
            "summary: %lld files, %lld uploaded, %lld failed, %lld skipped, %lld bytes, %.3f s, %.2f MB/s, %.1f files/s%s\n",
            static_cast<long long>(summary.files), static_cast<long long>(summary.uploaded),
            static_cast<long long>(summary.failed),
            static_cast<long long>(summary.skipped),
            static_cast<long long>(summary.bytes), summary.seconds, megabytesPerSecond(summary.bytes, summary.seconds),
            summary.seconds > 0 ? static_cast<double>(handler.CurrentMedia()) / summary.seconds : 0.0,
            interrupted ? ", interrupted" : "");
    }
    // Skipped files alone do not make the run fail. An error, a failed file or an interruption
    // does, even if other files were uploaded.
    return (!handled || summary.failed > 0 || interrupted) ? kExitFailed : kExitOk;
}

}  // namespace uploadtool
