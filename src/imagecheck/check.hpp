#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "imagecheck/metadata.hpp"

namespace imagecheck {

// One flight (folder) as the scan found it: its files' paths, in the scan's order.
struct FlightFiles {
    std::string path;
    std::vector<std::string> files;
};

enum class ProblemKind { NoPosition, NoTime, Damaged, Duplicate };
// "no-position", "no-time", "damaged", "duplicate": the codes the pages word.
[[nodiscard]] std::string_view ProblemKindName(ProblemKind kind);

// Damaged images whose size is below this share of their flight's median size (flights of at
// least kMinFlightForSize images): a photo a quarter of its neighbours' size was cut short.
inline constexpr double kTooSmallShare = 0.25;
inline constexpr std::size_t kMinFlightForSize = 4;
// What a damaged image's detail names beyond DamageName: too small, or not readable at all.
inline constexpr std::string_view kTooSmall = "too-small";
inline constexpr std::string_view kUnreadable = "unreadable";

struct Problem {
    ProblemKind kind = ProblemKind::NoPosition;
    // Damaged: why (DamageName, kTooSmall, kUnreadable). Duplicate: the path of the copy kept.
    std::string detail;
    bool operator==(const Problem&) const = default;
};

struct Image {
    std::string path;
    std::int64_t size = 0;
    Metadata metadata;
    std::vector<Problem> problems;
};

struct Flight {
    std::string path;
    std::vector<Image> images;  // in the scan's order
};

struct Report {
    std::vector<Flight> flights;
    [[nodiscard]] std::int64_t Images() const;
    [[nodiscard]] std::int64_t WithProblems() const;
};

// Reads every image's start and end, then looks for problems: no position, no capture time,
// damaged (its own structure, or far smaller than its flight), duplicates within the whole set
// (the same size, capture time, first and last 64 KiB, then the same SHA-256 of the whole file:
// only those candidates are read whole). Every copy after the first is the duplicate. `checked`,
// when given, counts images read. nullopt when `stop` was requested.
[[nodiscard]] std::optional<Report> Check(const std::vector<FlightFiles>& flights, std::stop_token stop,
                                          std::atomic<std::int64_t>* checked = nullptr);

// The SHA-256 of the whole file (lower-case hex), or of its first and last `edge` bytes when
// `edge` is set; nullopt when it cannot be read.
[[nodiscard]] std::optional<std::string> Digest(const std::string& path, std::optional<std::size_t> edge = std::nullopt);

}  // namespace imagecheck
