/*
 * Builds small TIFF and JPEG files in memory from a description of their metadata, for tests to
 * read back. Tiff does the main work: it turns the description into directory entries through
 * Writer, measures the directories to learn their offsets, then writes them out for good. Jpeg
 * embeds such a TIFF as its Exif segment and adds a frame header and made-up scan data. ShotAt
 * supplies a ready description, and Write puts finished bytes on disk.
 */
#include "imagecheck/image_fixture.hpp"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "platform/path_text.hpp"

namespace imagecheck::fixture {
namespace {

enum Type : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

// `count` is the number of values, not bytes: three rationals have a count of 3 and 24 bytes of
// value.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::vector<unsigned char> value;  // in the file's byte order
};

// Holds nothing but the byte order. Every multi-byte number of a TIFF goes through put16 or put32,
// so one file never mixes orders.
class Writer {
public:
    explicit Writer(ByteOrder order) : little_(order == ByteOrder::Little) {}

    // Byte by byte: GCC 12 at -O3 mistakes inserting a short list into an empty vector for an overflow.
    void put16(std::vector<unsigned char>& out, std::uint32_t v) const {
        // Only the low 16 bits are written: 0x0102 gives 02 01 in little-endian order and 01 02 in
        // big-endian.
        out.push_back(static_cast<unsigned char>(little_ ? v : v >> 8));
        out.push_back(static_cast<unsigned char>(little_ ? v >> 8 : v));
    }
    void put32(std::vector<unsigned char>& out, std::uint32_t v) const {
        if (little_) {
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
        } else {
            for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    }
    Entry ascii(std::uint16_t tag, const std::string& text) const {
        std::vector<unsigned char> value(text.begin(), text.end());
        // TIFF counts the closing NUL, so "N" has a count of 2 and an empty text a count of 1.
        value.push_back(0);
        return {tag, kAscii, static_cast<std::uint32_t>(value.size()), value};
    }
    Entry shortValue(std::uint16_t tag, std::uint32_t v) const {
        std::vector<unsigned char> value;
        put16(value, v);
        return {tag, kShort, 1, value};
    }
    Entry longValue(std::uint16_t tag, std::uint32_t v) const {
        std::vector<unsigned char> value;
        put32(value, v);
        return {tag, kLong, 1, value};
    }
    Entry rationals(std::uint16_t tag, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values) const {
        std::vector<unsigned char> value;
        for (const auto& [n, d] : values) {
            put32(value, n);
            put32(value, d);
        }
        return {tag, kRational, static_cast<std::uint32_t>(values.size()), value};
    }
    // Degrees, minutes and seconds (hundredths).
    Entry dms(std::uint16_t tag, double degrees) const {
        // The sign is dropped here; the caller keeps it in the N/S or E/W entry. 47.3769 becomes
        // 47/1, 22/1 and 368400/10000, that is 36.84 seconds.
        degrees = std::abs(degrees);
        const auto d = static_cast<std::uint32_t>(degrees);
        const double minutesFull = (degrees - d) * 60;
        const auto m = static_cast<std::uint32_t>(minutesFull);
        const auto s = static_cast<std::uint32_t>(std::llround((minutesFull - m) * 60 * 10000));
        return rationals(tag, {{d, 1}, {m, 1}, {s, 10000}});
    }

    // Lays out one directory at `at` with its values after it; returns its bytes.
    std::vector<unsigned char> directory(std::vector<Entry> entries, std::uint32_t at) const {
        std::vector<unsigned char> out, values;
        // A 2-byte entry count, 12 bytes for each entry and the 4-byte link to the next directory
        // come before the values: two entries at 8 put the values at 38.
        const std::uint32_t valuesAt = at + 2 + static_cast<std::uint32_t>(entries.size()) * 12 + 4;
        put16(out, static_cast<std::uint32_t>(entries.size()));
        for (const auto& e : entries) {
            put16(out, e.tag);
            put16(out, e.type);
            put32(out, e.count);
            // A value of up to 4 bytes sits in the entry itself, padded with zeros on the right in
            // either byte order; a longer one leaves its offset from the start of the TIFF there.
            if (e.value.size() <= 4) {
                std::vector<unsigned char> inline4 = e.value;
                inline4.resize(4, 0);
                out.insert(out.end(), inline4.begin(), inline4.end());
            } else {
                put32(out, valuesAt + static_cast<std::uint32_t>(values.size()));
                values.insert(values.end(), e.value.begin(), e.value.end());
                // Keeps the next value on an even offset as long as `at` is even. The padding is
                // not part of the entry's count.
                if (values.size() % 2) values.push_back(0);
            }
        }
        // A zero link ends the chain: the EXIF and GPS directories are reached through tags of
        // IFD0, not through this link.
        put32(out, 0);
        out.insert(out.end(), values.begin(), values.end());
        return out;
    }

private:
    bool little_;
};

}  // namespace

std::vector<unsigned char> Tiff(const Exif& exif, ByteOrder order, std::uint32_t width, std::uint32_t height,
                                std::size_t pixelBytes, bool directoriesLast) {
    const Writer w(order);
    const unsigned char mark = order == ByteOrder::Little ? 'I' : 'M';
    std::vector<unsigned char> out = {mark, mark};
    w.put16(out, 42);
    // With 1000 pixel bytes, IFD0 starts at 1008 when the directories come last, and otherwise at
    // 8, right after the header.
    const std::uint32_t first = directoriesLast ? static_cast<std::uint32_t>(8 + pixelBytes) : 8;
    w.put32(out, first);
    if (directoriesLast) out.resize(out.size() + pixelBytes, 0);

    std::vector<Entry> exifEntries;
    if (!exif.dateTimeOriginal.empty()) exifEntries.push_back(w.ascii(0x9003, exif.dateTimeOriginal));
    if (!exif.offsetTimeOriginal.empty()) exifEntries.push_back(w.ascii(0x9011, exif.offsetTimeOriginal));
    std::vector<Entry> gps;
    // The GPS version is written even without a position, so this directory always has an entry.
    gps.push_back({0x0000, kByte, 4, {2, 3, 0, 0}});
    if (exif.latitude) {
        gps.push_back(w.ascii(0x0001, *exif.latitude < 0 ? "S" : "N"));
        gps.push_back(w.dms(0x0002, *exif.latitude));
    }
    if (exif.longitude) {
        gps.push_back(w.ascii(0x0003, *exif.longitude < 0 ? "W" : "E"));
        gps.push_back(w.dms(0x0004, *exif.longitude));
    }
    if (exif.altitude) {
        // The reference byte carries the sign and the rational the size in hundredths: -12.34
        // gives 1 and 1234/100.
        gps.push_back({0x0005, kByte, 1, {static_cast<unsigned char>(*exif.altitude < 0 ? 1 : 0)}});
        gps.push_back(w.rationals(0x0006, {{static_cast<std::uint32_t>(std::llround(std::abs(*exif.altitude) * 100)), 100}}));
    }

    // IFD0 first, then the EXIF and GPS directories and, unless they come last, the pixels; the
    // offsets are known once the sizes are, which do not depend on them.
    const bool image = width > 0 && height > 0;
    const auto ifd0 = [&](std::uint32_t exifAt, std::uint32_t gpsAt, std::uint32_t pixelsAt) {
        std::vector<Entry> entries;
        if (image) {
            entries.push_back(w.longValue(0x0100, width));
            entries.push_back(w.longValue(0x0101, height));
            entries.push_back(w.shortValue(0x0102, 8));
            entries.push_back(w.shortValue(0x0103, 1));
            entries.push_back(w.shortValue(0x0106, 1));
        }
        entries.push_back(w.ascii(0x010F, exif.make));
        entries.push_back(w.ascii(0x0110, exif.model));
        if (image) {
            // One strip holds all rows, so its offset and byte count are single values.
            // `pixelBytes` is not checked against the width and height.
            entries.push_back(w.longValue(0x0111, pixelsAt));
            entries.push_back(w.shortValue(0x0115, 1));
            entries.push_back(w.longValue(0x0116, height));
            entries.push_back(w.longValue(0x0117, static_cast<std::uint32_t>(pixelBytes)));
        }
        entries.push_back(w.longValue(0x8769, exifAt));
        entries.push_back(w.longValue(0x8825, gpsAt));
        return entries;
    };
    // Zeros serve for measuring, as an offset takes 4 bytes whatever its value. With no image,
    // three-letter make and model, no dates and no position, IFD0 takes 54 bytes, EXIF 6 and GPS
    // 18, so they start at 8, 62 and 68.
    const std::size_t ifd0Size = w.directory(ifd0(0, 0, 0), first).size();
    const auto exifAt = static_cast<std::uint32_t>(first + ifd0Size);
    const std::size_t exifSize = w.directory(exifEntries, exifAt).size();
    const auto gpsAt = static_cast<std::uint32_t>(exifAt + exifSize);
    const auto pixelsAt = directoriesLast ? 8U : static_cast<std::uint32_t>(gpsAt + w.directory(gps, gpsAt).size());
    // The parts must be appended in the order they were measured, with `out` ending at `first`, or
    // the offsets point elsewhere.
    for (const auto& part : {w.directory(ifd0(exifAt, gpsAt, pixelsAt), first), w.directory(exifEntries, exifAt), w.directory(gps, gpsAt)}) {
        out.insert(out.end(), part.begin(), part.end());
    }
    if (!directoriesLast) out.resize(out.size() + pixelBytes, 0);
    return out;
}

std::vector<unsigned char> Jpeg(const Exif& exif, std::size_t scanBytes, int seed, bool withExif, std::uint16_t width,
                                std::uint16_t height) {
    std::vector<unsigned char> out = {0xFF, 0xD8};
    const auto segment = [&](unsigned char marker, const std::vector<unsigned char>& body) {
        // The length counts its own two bytes but not the marker: a 9-byte body gives 00 0B. It
        // has 16 bits, so a body may have at most 65533 bytes.
        out.insert(out.end(), {0xFF, marker, static_cast<unsigned char>((body.size() + 2) >> 8), static_cast<unsigned char>(body.size() + 2)});
        out.insert(out.end(), body.begin(), body.end());
    };
    if (withExif) {
        // Offsets in the TIFF count from its own first byte, so it fits in after this prefix
        // unchanged.
        std::vector<unsigned char> app1 = {'E', 'x', 'i', 'f', 0, 0};
        const auto tiff = Tiff(exif);
        app1.insert(app1.end(), tiff.begin(), tiff.end());
        segment(0xE1, app1);
    }
    // Height goes before width: 640 by 480 is written 01 E0 02 80.
    segment(0xC0, {8, static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
                   static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width), 1, 1, 0x11, 0});
    segment(0xDA, {1, 1, 0, 0, 63, 0});
    // Entropy data never holds 0xFF unstuffed: bytes below it only.
    std::uint32_t state = static_cast<std::uint32_t>(seed) * 2654435761U + 1;
    for (std::size_t i = 0; i < scanBytes; ++i) {
        state = state * 1664525U + 1013904223U;
        // The remainder turns 255 into 0 and leaves other values alone. The same seed repeats the
        // same bytes.
        out.push_back(static_cast<unsigned char>((state >> 24) % 0xFF));
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

void Write(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(platform::ToPath(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open makes the write fail too, so this one test covers both.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Each second moves the shot 0.0001 degrees north, about 11 metres: second 5 from latitude 47
// gives 47.0005 at 10:00:05. `second` should stay within 0 to 59 to form a valid time.
Exif ShotAt(int second, double latitude, double longitude) {
    Exif exif;
    exif.latitude = latitude + second * 1e-4;
    exif.longitude = longitude;
    exif.altitude = 100;
    exif.dateTimeOriginal = "2024:05:01 10:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second);
    return exif;
}

}  // namespace imagecheck::fixture
