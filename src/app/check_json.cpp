/*
 * Turns the state of a folder check into the JSON the pages poll, keeping the answer small however
 * large the folder is. ToJson walks the report once, building a summary per flight through
 * flightJson while it counts the problems and lists the files that have them. Plot points and
 * listed files are capped, but the counts cover everything.
 */
#include <algorithm>
#include <map>

#include "app/app.hpp"
#include "file/types.hpp"

namespace app {
namespace {

// Points drawn per flight: enough for the plot's shape, few enough for a poll.
constexpr std::size_t kPlotPoints = 400;
// Problem files listed by name; the counts cover all of them.
constexpr std::size_t kListedProblems = 500;

// The search starts at the second-last character, so a trailing slash is not taken for the
// separator: "/a/b/" finds the slash before "b", takes "b/" and drops its end. A path without a
// separator is its own name.
std::string lastElement(const std::string& path) {
    const auto slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 1 && name.ends_with('/')) name.pop_back();
    return name;
}

nlohmann::ordered_json flightJson(const std::string& root, const imagecheck::Flight& flight) {
    nlohmann::ordered_json json;
    // A flight whose images lie directly in the chosen folder gets an empty path; its name is
    // still that folder's.
    json["path"] = flight.path == root ? std::string() : file::RelativePath(root, flight.path);
    json["name"] = lastElement(flight.path);
    json["images"] = flight.images.size();
    // Holds pointers into flight.images, so sorting moves no image data; they stay valid only as
    // long as the flight does.
    std::vector<const imagecheck::Image*> timed;
    std::int64_t problems = 0;
    for (const auto& image : flight.images) {
        if (image.metadata.captureTime) timed.push_back(&image);
        // Counts images, not problems: one with two problems adds 1.
        if (!image.problems.empty()) ++problems;
    }
    json["problems"] = problems;
    // In the order flown: by capture time, then those without one as the scan found them.
    std::stable_sort(timed.begin(), timed.end(), [](const auto* a, const auto* b) { return a->metadata.captureTime->ms < b->metadata.captureTime->ms; });
    // After the sort the first and last entries bound the flight. Their text is sent as recorded,
    // not rebuilt from the milliseconds; one timed image gives equal start and end.
    json["start"] = timed.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(timed.front()->metadata.captureTime->text);
    json["end"] = timed.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(timed.back()->metadata.captureTime->text);
    std::vector<const imagecheck::Image*> placed;
    for (const auto* image : timed) {
        if (image->metadata.position) placed.push_back(image);
    }
    for (const auto& image : flight.images) {
        if (image.metadata.position && !image.metadata.captureTime) placed.push_back(&image);
    }
    auto& positions = json["positions"] = nlohmann::ordered_json::array();
    // Rounds up so the cap holds: 1000 points give 1399 / 400 = 3, hence 334 drawn, where rounding
    // down would give 2 and draw 500. The last position can be left out.
    const std::size_t step = placed.size() > kPlotPoints ? (placed.size() + kPlotPoints - 1) / kPlotPoints : 1;
    for (std::size_t i = 0; i < placed.size(); i += step) {
        const auto& position = *placed[i]->metadata.position;
        positions.push_back({position.latitude, position.longitude});
    }
    return json;
}

}  // namespace

// Without a report the lists are empty and the counts zero, but every key is present.
nlohmann::ordered_json ToJson(const imagecheck::CheckStatus& status) {
    nlohmann::ordered_json json;
    json["state"] = imagecheck::CheckStateName(status.state);
    json["folder"] = status.root;
    json["checked"] = status.checked;
    json["total"] = status.total;
    json["error"] = status.error;
    auto& flights = json["flights"] = nlohmann::ordered_json::array();
    auto& problems = json["problems"] = nlohmann::ordered_json::array();
    std::map<std::string, std::int64_t> counts;
    std::int64_t problemFiles = 0;
    if (status.report) {
        for (const auto& flight : status.report->flights) {
            flights.push_back(flightJson(status.root, flight));
            for (const auto& image : flight.images) {
                if (image.problems.empty()) continue;
                ++problemFiles;
                // Counts problems, so the sum over the kinds can exceed problemFiles.
                for (const auto& problem : image.problems) ++counts[std::string(imagecheck::ProblemKindName(problem.kind))];
                // Comes after the counting on purpose: with 620 problem files, 500 are listed and
                // problemFiles still says 620.
                if (problems.size() >= kListedProblems) continue;
                nlohmann::ordered_json entry;
                entry["path"] = file::RelativePath(status.root, image.path);
                auto& kinds = entry["problems"] = nlohmann::ordered_json::array();
                for (const auto& problem : image.problems) {
                    // A duplicate's detail is a path, shortened like the image's own; other
                    // details pass unchanged.
                    const bool duplicate = problem.kind == imagecheck::ProblemKind::Duplicate;
                    kinds.push_back({{"kind", imagecheck::ProblemKindName(problem.kind)},
                                     {"detail", duplicate ? file::RelativePath(status.root, problem.detail) : problem.detail}});
                }
                problems.push_back(std::move(entry));
            }
        }
    }
    json["problemFiles"] = problemFiles;
    auto& countJson = json["problemCounts"] = nlohmann::ordered_json::object();
    for (const auto kind : {imagecheck::ProblemKind::NoPosition, imagecheck::ProblemKind::NoTime, imagecheck::ProblemKind::Damaged,
                            imagecheck::ProblemKind::Duplicate}) {
        const std::string name(imagecheck::ProblemKindName(kind));
        // Reading a kind that was not met inserts 0, so each kind listed above appears. A new kind
        // must join that list to be reported.
        countJson[name] = counts[name];
    }
    return json;
}

}  // namespace app
