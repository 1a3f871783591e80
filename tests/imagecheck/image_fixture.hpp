#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imagecheck::fixture {

// What the fixtures write into their EXIF.
struct Exif {
    std::optional<double> latitude;   // degrees, south negative
    std::optional<double> longitude;  // degrees, west negative
    std::optional<double> altitude;   // metres; below sea level negative
    std::string dateTimeOriginal;     // "2024:05:01 10:00:00"; empty: none
    std::string offsetTimeOriginal;   // "+02:00"; empty: none
    std::string make = "Zovarez Test";
    std::string model = "Survey 1";
};

// A shot of a survey: taken `second` seconds after 10:00 on 2024-05-01, 100 m up, a little further
// north with each second.
Exif ShotAt(int second, double latitude = 45.0, double longitude = 9.0);

enum class ByteOrder { Little, Big };

// A TIFF structure with IFD0 (make, model, and the image size when given), an EXIF and a GPS
// directory, offsets counted from its first byte. `imageOffset` bytes of zeros stand for pixel data
// before the directories when `directoriesLast` is set (as libtiff writes them).
std::vector<unsigned char> Tiff(const Exif& exif, ByteOrder order = ByteOrder::Little, std::uint32_t width = 0,
                                std::uint32_t height = 0, std::size_t pixelBytes = 0, bool directoriesLast = false);

// A baseline JPEG: SOI, APP1 with the EXIF (none when `withExif` is false), SOF0 with the size,
// SOS, `scanBytes` bytes of entropy data derived from `seed`, EOI.
std::vector<unsigned char> Jpeg(const Exif& exif, std::size_t scanBytes = 2048, int seed = 1, bool withExif = true,
                                std::uint16_t width = 4000, std::uint16_t height = 3000);

void Write(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace imagecheck::fixture
