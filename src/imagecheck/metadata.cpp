/*
 * Turns an image file into a Reading: its size, what metadata it carries and whether its bytes
 * look damaged. ReadImage opens the file and picks a reader by extension: TIFFs are read through a
 * seek-and-read callback, JPEGs from a block at each end, and other types yield just their size.
 * ReadJpeg takes EXIF and pixel size from the segments before the scan, then looks for the end
 * marker. Damage is reported inside a successful Reading, while a failed open or JPEG read becomes
 * an error. ParseCaptureTime turns camera date texts into milliseconds plus a readable form.
 */
#include "imagecheck/metadata.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/file_status.hpp"

namespace imagecheck {
namespace {

constexpr std::array<unsigned char, 6> kExifHeader = {'E', 'x', 'i', 'f', 0, 0};

// The caller must have checked that two bytes are there. Bytes 0x01 0x02 give 258.
std::uint16_t bigEndian16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Empty text is not digits, so a missing field fails here before number() could turn it into 0.
bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Does no checking: callers test isDigits first and pass at most four digits, which keeps the int
// from overflowing.
int number(std::string_view digits) {
    int value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    return value;
}

// The JPEG's end marker within its last bytes: some cameras pad the file after it.
constexpr std::size_t kEndMarkerWindow = 4096;

bool hasEndMarker(std::span<const unsigned char> end) {
    // Searches backwards, since the marker usually sits at or near the end. Fewer than two bytes
    // skip the loop and count as no marker.
    for (std::size_t i = end.size(); i >= 2; --i) {
        if (end[i - 2] == 0xFF && end[i - 1] == 0xD9) return true;
    }
    return false;
}

}  // namespace

std::string_view DamageName(Damage damage) {
    switch (damage) {
        case Damage::None: return "none";
        case Damage::BadHeader: return "bad-header";
        case Damage::NoEndMarker: return "no-end-marker";
        case Damage::BadStructure: return "bad-structure";
    }
    return "none";
}

std::optional<CaptureTime> ParseCaptureTime(std::string_view dateTime, std::string_view subSeconds, std::string_view offset) {
    // "YYYY:MM:DD HH:MM:SS"; some writers put '-' between the date's parts.
    if (dateTime.size() < 19) return std::nullopt;
    const auto part = [&](std::size_t at, std::size_t length) { return dateTime.substr(at, length); };
    for (const std::size_t at : {std::size_t{4}, std::size_t{7}}) {
        if (dateTime[at] != ':' && dateTime[at] != '-') return std::nullopt;
    }
    // The length check above makes these fixed positions valid to index; text after the 19th
    // character is ignored.
    if ((dateTime[10] != ' ' && dateTime[10] != 'T') || dateTime[13] != ':' || dateTime[16] != ':') return std::nullopt;
    const std::array<std::string_view, 6> fields = {part(0, 4), part(5, 2), part(8, 2), part(11, 2), part(14, 2), part(17, 2)};
    if (!std::all_of(fields.begin(), fields.end(), isDigits)) return std::nullopt;
    const int year = number(fields[0]), month = number(fields[1]), day = number(fields[2]);
    const int hour = number(fields[3]), minute = number(fields[4]), second = number(fields[5]);
    // date.ok() rejects days the month lacks, such as 30 February. Second 60 passes the check
    // below as a leap second: its ms equals the next minute's start while the text keeps ":60".
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // An unset clock writes zeros or blanks.
    if (year < 1900 || !date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;

    std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::sys_days(date).time_since_epoch()).count();
    ms += ((hour * 60 + minute) * 60 + second) * std::int64_t{1000};
    // The sub-second text is a decimal fraction: "5" is half a second, "123" 123 ms.
    std::string_view fraction = subSeconds.substr(0, subSeconds.find_first_of(" \0", 0, 2));
    if (isDigits(fraction)) {
        // Digits past the third are cut, not rounded: "123456" gives 123 ms. The loop below scales
        // short texts up, so "5" becomes 50, then 500.
        fraction = fraction.substr(0, 3);
        int value = number(fraction);
        for (std::size_t i = fraction.size(); i < 3; ++i) value *= 10;
        ms += value;
    }

    char text[80];  // room for any int: the compiler cannot see the ranges checked above
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    CaptureTime time{ms, text};
    // "+HH:MM" or "-HH:MM"; "Z" is UTC.
    if (offset.size() >= 6 && (offset[0] == '+' || offset[0] == '-') && isDigits(offset.substr(1, 2)) && offset[3] == ':' &&
        isDigits(offset.substr(4, 2))) {
        const int minutes = number(offset.substr(1, 2)) * 60 + number(offset.substr(4, 2));
        // A larger offset is ignored as a whole, leaving ms and text as plain wall clock.
        // Otherwise "+02:00" is 120 minutes and takes 7,200,000 ms off, while "-05:30" adds
        // 19,800,000.
        if (minutes <= 14 * 60) {
            time.ms -= (offset[0] == '-' ? -minutes : minutes) * std::int64_t{60000};
            time.text.append(offset.substr(0, 6));
        }
    } else if (!offset.empty() && offset[0] == 'Z') {
        time.text.push_back('Z');
    }
    return time;
}

// The early returns inside the walk give no metadata. Damage found after the walk keeps the
// metadata that could be read.
Reading ReadJpeg(const Bytes& bytes) {
    Reading reading;
    reading.size = bytes.size;
    const auto head = bytes.head;
    if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8) {
        reading.damage = Damage::BadHeader;
        return reading;
    }
    // Walk the segments up to the start of the scan: APP1 holds EXIF, a SOFn the pixel size.
    std::size_t at = 2;
    bool scanFound = false;
    std::size_t scanStart = 0;
    std::span<const unsigned char> exif;
    std::int64_t width = 0, height = 0;
    while (at + 4 <= head.size()) {
        if (head[at] != 0xFF) {
            reading.damage = Damage::BadHeader;
            return reading;
        }
        const unsigned char marker = head[at + 1];
        if (marker == 0xFF) {  // fill byte
            // Moves by one byte only, so that the second 0xFF can itself introduce the marker.
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0xD9 || marker == 0x00) {
            reading.damage = Damage::BadHeader;
            return reading;
        }
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {  // markers without a length
            at += 2;
            continue;
        }
        // The length counts its own two bytes, so anything below 2 is invalid. With at = 2 and
        // length 16, the body starts at 6, holds 14 bytes and the next segment starts at 20.
        const std::size_t length = bigEndian16(&head[at + 2]);
        if (length < 2) {
            reading.damage = Damage::BadHeader;
            return reading;
        }
        const std::size_t body = at + 4;
        const std::size_t end = at + 2 + length;
        // A segment may run past the head of a large file. Its EXIF is then skipped, because the
        // span would reach beyond the bytes read.
        const bool whole = end <= head.size();
        if (marker == 0xE1 && whole && exif.empty() && length - 2 >= kExifHeader.size() &&
            std::equal(kExifHeader.begin(), kExifHeader.end(), head.begin() + static_cast<std::ptrdiff_t>(body))) {
            exif = head.subspan(body, length - 2);
        }
        // 0xC0 to 0xCF are frame headers except for 0xC4 (Huffman tables), 0xC8 (reserved) and
        // 0xCC (arithmetic coding). The body holds one precision byte, then height, then width.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && body + 5 <= head.size() && width == 0) {
            height = bigEndian16(&head[body + 1]);
            width = bigEndian16(&head[body + 3]);
        }
        if (marker == 0xDA) {
            scanFound = true;
            // Compressed data follows the scan header, so the walk cannot go on. The start is
            // clamped because the header may reach past the head.
            scanStart = std::min(end, head.size());
            break;
        }
        at = end;
    }
    // The whole file was read and its header ran out before the scan: cut inside its header.
    if (!scanFound && bytes.tail.empty() && static_cast<std::int64_t>(head.size()) >= bytes.size) {
        reading.damage = Damage::BadHeader;
    }
    if (!exif.empty()) (void)ReadExif(exif, reading.metadata);
    // Comes after ReadExif so that the frame's own size has the last word.
    if (width > 0 && height > 0) {
        reading.metadata.width = width;
        reading.metadata.height = height;
    }
    if (reading.damage != Damage::None) return reading;

    // The end marker, after the header (a thumbnail inside EXIF ends with one too).
    std::span<const unsigned char> end = bytes.tail.empty() ? head.subspan(scanStart) : bytes.tail;
    if (end.size() > kEndMarkerWindow) end = end.subspan(end.size() - kEndMarkerWindow);
    if (!hasEndMarker(end)) reading.damage = Damage::NoEndMarker;
    return reading;
}

Reading ReadOther(const Bytes& bytes) {
    Reading reading;
    reading.size = bytes.size;
    return reading;
}

base::Result<Reading> ReadImage(const std::string& path, std::string_view extension) {
    auto opened = platform::OpenForReading(path);
    if (opened.file == nullptr) return base::Fail(opened.error);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(opened.file, &std::fclose);
    const auto status = platform::StatusOf(file.get());
    if (!status) return base::Fail(status.error().message);
    const bool jpeg = extension == "jpg" || extension == "jpeg";
    const bool tiff = extension == "tif" || extension == "tiff";
    if (tiff) {
        // A failed seek or read reaches ReadTiff only as a short count, not as an error.
        return ReadTiff(status->size, [&file](std::uint64_t offset, std::span<unsigned char> into) -> std::size_t {
            if (!platform::Seek(file.get(), static_cast<std::int64_t>(offset))) return 0;
            return std::fread(into.data(), 1, into.size(), file.get());
        });
    }
    if (!jpeg) return ReadOther({{}, {}, status->size});

    // Reused by each reading thread: no allocation per image.
    thread_local std::vector<unsigned char> head(kHeadBytes);
    // Both buffers keep bytes of the previous image, so the spans below must be bounded by the
    // lengths just read.
    thread_local std::vector<unsigned char> tail(kTailBytes);
    const std::size_t headLength = std::fread(head.data(), 1, head.size(), file.get());
    if (headLength < head.size() && std::ferror(file.get())) return base::Fail(platform::LastReadError());
    std::size_t tailLength = 0;
    std::int64_t readSize = static_cast<std::int64_t>(headLength);
    if (status->size > readSize) {
        // Starts after the head so that no byte is read twice, and at most one tail buffer before
        // the end, which bounds the fread below. For 150,000 bytes it is 131,072 and the tail gets
        // 18,928; for 1,000,000 it is 934,464 and the tail is full.
        const std::int64_t from = std::max(readSize, status->size - static_cast<std::int64_t>(tail.size()));
        if (!platform::Seek(file.get(), from)) return base::Fail(platform::LastReadError());
        tailLength = std::fread(tail.data(), 1, static_cast<std::size_t>(status->size - from), file.get());
        if (std::ferror(file.get())) return base::Fail(platform::LastReadError());
        if (tailLength > 0) readSize = from + static_cast<std::int64_t>(tailLength);
    }
    // The size is what was there to read: a file cut short meanwhile reads as cut short.
    const Bytes bytes{{head.data(), headLength}, {tail.data(), tailLength}, readSize};
    return ReadJpeg(bytes);
}

}  // namespace imagecheck
