#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace imagecheck {

// Where an image was taken, in degrees (south and west negative) and metres above sea level.
struct Position {
    double latitude = 0;
    double longitude = 0;
    std::optional<double> altitude;
    bool operator==(const Position&) const = default;
};

// When an image was taken. `ms` counts from the Unix epoch: in UTC when the camera wrote its offset,
// otherwise the camera's wall clock read as if it were UTC (enough to order one flight).
struct CaptureTime {
    std::int64_t ms = 0;
    std::string text;  // "2024-05-01T10:00:00", "+02:00" appended when the offset is known
    bool operator==(const CaptureTime&) const = default;
};

struct Metadata {
    std::optional<Position> position;
    std::optional<CaptureTime> captureTime;
    std::string make;   // printable ASCII only, trimmed
    std::string model;
    std::int64_t width = 0;  // pixels; 0 when unknown
    std::int64_t height = 0;
};

// Why an image's bytes cannot be what its name says.
enum class Damage {
    None,
    BadHeader,     // a JPEG whose markers do not parse
    NoEndMarker,   // a JPEG without its end marker: cut short
    BadStructure,  // a TIFF whose header or first directory does not parse
};
[[nodiscard]] std::string_view DamageName(Damage damage);

struct Reading {
    Metadata metadata;
    Damage damage = Damage::None;
    std::int64_t size = 0;
};

// Bytes read from the start of a JPEG, where its header sits, and from its end for the end marker.
inline constexpr std::size_t kHeadBytes = 128 * 1024;
inline constexpr std::size_t kTailBytes = 64 * 1024;

// The file's start (up to kHeadBytes) and end (the last kTailBytes, empty when the start held the
// whole file), with its size at the time of reading.
struct Bytes {
    std::span<const unsigned char> head;
    std::span<const unsigned char> tail;
    std::int64_t size = 0;
};

// Random access to a file's bytes: how many of `into.size()` bytes at `offset` were read.
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<unsigned char> into)>;

// The pure readers, for tests and the fuzz targets: never read past what they are given.
[[nodiscard]] Reading ReadJpeg(const Bytes& bytes);
// A TIFF's directories may lie anywhere (libtiff writes them last): read by libtiff, which asks
// only for the header and the directories, never for the pixel data.
[[nodiscard]] Reading ReadTiff(std::int64_t size, const ReadAt& read);
// png and gif carry no position: only their size is known.
[[nodiscard]] Reading ReadOther(const Bytes& bytes);

// Reads the start and end of the file at `path` (UTF-8) and its metadata by `extension` (lower
// case, no dot). An error only when the file cannot be opened or read.
[[nodiscard]] base::Result<Reading> ReadImage(const std::string& path, std::string_view extension);

// EXIF as a JPEG's APP1 segment holds it: "Exif\0\0", then a TIFF structure ("II*\0" or "MM\0*")
// whose offsets count from its first byte. Read by libexif; offsets past the end are missing data,
// never read. False when no first directory could be read.
bool ReadExif(std::span<const unsigned char> exif, Metadata& into);

// "YYYY:MM:DD HH:MM:SS" with an optional sub-second text ("123") and offset ("+02:00").
[[nodiscard]] std::optional<CaptureTime> ParseCaptureTime(std::string_view dateTime, std::string_view subSeconds,
                                                          std::string_view offset);

}  // namespace imagecheck
