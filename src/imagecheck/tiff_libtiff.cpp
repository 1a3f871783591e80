// TIFF read by libtiff: the one file that knows the library.
#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "imagecheck/metadata.hpp"

namespace imagecheck {
namespace {

// What libtiff's client functions read from: the caller's ReadAt at a position of our own.
struct Source {
    // Borrowed from ReadTiff's caller, so the Source must not outlive that call.
    const ReadAt* read;
    std::uint64_t size;
    std::uint64_t position = 0;
};

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size) {
    auto* source = static_cast<Source*>(handle);
    if (size <= 0) return 0;
    // The position moves by what was really read, so after a short read the next one continues at
    // the right byte.
    const std::size_t got = (*source->read)(source->position, {static_cast<unsigned char*>(buffer), static_cast<std::size_t>(size)});
    source->position += got;
    return static_cast<tmsize_t>(got);
}

// The file is opened for reading, so any attempt to write is refused.
tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }

// Only moves the position and checks no range: a seek past the end succeeds, and it is up to the
// next read to come back short.
toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<Source*>(handle);
    switch (whence) {
        case SEEK_SET: source->position = offset; break;
        case SEEK_CUR: source->position += offset; break;
        // The offset is unsigned, so a negative one arrives wrapped around and the addition wraps
        // it back: size 1000 with -8 gives 992.
        case SEEK_END: source->position = source->size + offset; break;
        default: return static_cast<toff_t>(-1);
    }
    return source->position;
}

// The bytes belong to the caller, who also closes the file.
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t handle) { return static_cast<Source*>(handle)->size; }
// Returning 0 tells libtiff that no mapping is available, so it goes through readProc.
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

// A damaged file is a finding, not something to print: libtiff's messages are dropped.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// The tag must be a text field, since TIFFGetField stores a char pointer unchecked. That text
// belongs to libtiff, so it is copied here before another directory is read. Non-printable bytes
// and trailing spaces are dropped; a missing tag gives an empty string.
std::string text(TIFF* tif, ttag_t tag) {
    const char* value = nullptr;
    std::string result;
    if (TIFFGetField(tif, tag, &value) != 1 || value == nullptr) return result;
    for (const char* c = value; *c != 0; ++c) {
        if (*c >= 0x20 && *c < 0x7F) result.push_back(*c);
    }
    while (!result.empty() && result.back() == ' ') result.pop_back();
    return result;
}

// A RATIONAL field as libtiff hands it: floats or doubles, by how the field is declared.
std::optional<double> rational(TIFF* tif, ttag_t tag, int index, int count) {
    const TIFFField* field = TIFFFieldWithTag(tif, tag);
    if (field == nullptr) return std::nullopt;
    // TIFFGetField is variadic and cannot check the pointer's type, so the field's value size
    // decides between float and double. A wrong guess would overwrite memory or misread the value.
    const int width = TIFFFieldSetGetSize(field);
    if (count == 1) {
        if (width == 8) {
            double value = 0;
            if (TIFFGetField(tif, tag, &value) == 1) return value;
        } else if (width == 4) {
            float value = 0;
            if (TIFFGetField(tif, tag, &value) == 1) return value;
        }
        return std::nullopt;
    }
    // With more than one value libtiff returns a pointer to its own array. The index must be below
    // the field's count; nothing here checks it.
    void* values = nullptr;
    if (TIFFGetField(tif, tag, &values) != 1 || values == nullptr) return std::nullopt;
    if (width == 8) return static_cast<const double*>(values)[index];
    if (width == 4) return static_cast<const float*>(values)[index];
    return std::nullopt;
}

std::optional<double> degrees(TIFF* tif, ttag_t value, ttag_t reference, char negative) {
    const auto d = rational(tif, value, 0, 3);
    if (!d || !std::isfinite(*d)) return std::nullopt;
    // 48, 30, 36 gives 48 + 0.5 + 0.01 = 48.51, or -48.51 when the reference letter is the
    // negative one. Missing minutes or seconds count as 0, but degrees are required.
    const double result = *d + rational(tif, value, 1, 3).value_or(0) / 60 + rational(tif, value, 2, 3).value_or(0) / 3600;
    const std::string ref = text(tif, reference);
    return !ref.empty() && ref[0] == negative ? -result : result;
}

}  // namespace

Reading ReadTiff(std::int64_t size, const ReadAt& read) {
    Reading reading;
    reading.size = size;
    // Declared before the TIFF handle, so it is still alive when TIFFClose runs at the end of the
    // function.
    Source source{&read, static_cast<std::uint64_t>(size)};
    const std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) return reading;
    // Set on these options and not globally, so other TIFFs open in the process keep their own
    // handlers.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
    // A directory that claims gigabytes of tag data is damage, not something to allocate.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), 16 << 20);
    // "m": no mapping (we hand out bytes ourselves); "O": strip tables only when asked (never).
    const std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt("image", "rmO", &source, readProc, writeProc, seekProc, closeProc,
                                                                 sizeProc, mapProc, unmapProc, options.get()));
    if (!tif) {
        reading.damage = Damage::BadStructure;
        return reading;
    }
    TIFF* t = tif.get();
    Metadata& into = reading.metadata;
    std::uint32_t width = 0, height = 0;
    // TIFFGetField writes 32 bits through the pointer, hence the locals. A missing tag leaves 0,
    // meaning unknown.
    if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) == 1) into.width = width;
    if (TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) == 1) into.height = height;
    into.make = text(t, TIFFTAG_MAKE);
    into.model = text(t, TIFFTAG_MODEL);
    toff_t exifOffset = 0, gpsOffset = 0;
    // Both offsets are fetched now because reading the EXIF directory below makes it the current
    // one, and the main directory's tags are then out of reach.
    const bool hasExif = TIFFGetField(t, TIFFTAG_EXIFIFD, &exifOffset) == 1;
    const bool hasGps = TIFFGetField(t, TIFFTAG_GPSIFD, &gpsOffset) == 1;

    // A missing or unreadable EXIF directory just leaves the capture time empty; it does not count
    // as damage.
    if (hasExif && TIFFReadEXIFDirectory(t, exifOffset) == 1) {
        into.captureTime = ParseCaptureTime(text(t, EXIFTAG_DATETIMEORIGINAL), text(t, EXIFTAG_SUBSECTIMEORIGINAL),
                                            text(t, EXIFTAG_OFFSETTIMEORIGINAL));
    }
    if (hasGps && TIFFReadGPSDirectory(t, gpsOffset) == 1) {
        const auto latitude = degrees(t, GPSTAG_LATITUDE, GPSTAG_LATITUDEREF, 'S');
        const auto longitude = degrees(t, GPSTAG_LONGITUDE, GPSTAG_LONGITUDEREF, 'W');
        // A receiver without a fix writes zeros: 0,0 is no position.
        if (latitude && longitude && std::abs(*latitude) <= 90 && std::abs(*longitude) <= 180 && (*latitude != 0 || *longitude != 0)) {
            // A NaN from the minutes or seconds fails the range tests above, so it cannot get into
            // a position.
            Position position{*latitude, *longitude, std::nullopt};
            if (auto altitude = rational(t, GPSTAG_ALTITUDE, 0, 1)) {
                std::uint8_t reference = 0;  // 1: below sea level
                (void)TIFFGetField(t, GPSTAG_ALTITUDEREF, &reference);
                position.altitude = reference == 1 ? -*altitude : *altitude;
            }
            into.position = position;
        }
    }
    return reading;
}

}  // namespace imagecheck
