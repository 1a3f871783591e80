// EXIF read by libexif: the one file that knows the library.
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <cmath>
#include <memory>
#include <string>

#include "imagecheck/metadata.hpp"

namespace imagecheck {
namespace {

struct ExifDataUnref {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

// The entry belongs to `data` and lives no longer than it; a missing tag gives nullptr, which the
// readers below accept. `tag` is a plain number because libexif defines the GPS tags as macros,
// outside the ExifTag enum.
ExifEntry* entry(ExifData* data, ExifIfd ifd, unsigned tag) {
    ExifContent* content = data->ifd[ifd];
    return content == nullptr ? nullptr : exif_content_get_entry(content, static_cast<ExifTag>(tag));
}

// An ASCII value up to its first NUL, printable characters only, without trailing blanks.
std::string text(const ExifEntry* e) {
    std::string value;
    // UNDEFINED is let through as well and read byte by byte in the same way; other formats give
    // an empty string.
    if (e == nullptr || e->data == nullptr || (e->format != EXIF_FORMAT_ASCII && e->format != EXIF_FORMAT_UNDEFINED)) return value;
    for (unsigned i = 0; i < e->size && e->data[i] != 0; ++i) {
        const unsigned char c = e->data[i];
        if (c >= 0x20 && c < 0x7F) value.push_back(static_cast<char>(c));
    }
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

// Component `index` of a RATIONAL entry; nullopt when missing or divided by zero.
std::optional<double> rational(const ExifEntry* e, unsigned index, ExifByteOrder order) {
    // A RATIONAL is two 4-byte numbers, so component 2 needs 24 bytes. Both the stated count and
    // the real size are checked before the data is touched.
    if (e == nullptr || e->format != EXIF_FORMAT_RATIONAL || e->components <= index || e->size < (index + 1) * 8) return std::nullopt;
    const ExifRational value = exif_get_rational(e->data + index * 8, order);
    if (value.denominator == 0) return std::nullopt;
    return static_cast<double>(value.numerator) / static_cast<double>(value.denominator);
}

// Degrees, minutes and seconds; a reference of 'S' or 'W' turns it negative.
std::optional<double> degrees(const ExifEntry* value, const ExifEntry* reference, ExifByteOrder order, char negative) {
    const auto d = rational(value, 0, order);
    if (!d) return std::nullopt;
    const double minutes = rational(value, 1, order).value_or(0);
    const double seconds = rational(value, 2, order).value_or(0);
    // 47/1, 30/1 and 36/1 give 47 + 0.5 + 0.01 = 47.51, or -47.51 when the reference starts with
    // `negative`. Missing minutes or seconds count as 0, and a missing reference leaves the value
    // positive.
    const double result = *d + minutes / 60 + seconds / 3600;
    const std::string ref = text(reference);
    return !ref.empty() && ref[0] == negative ? -result : result;
}

// 0 stands for a missing entry, one too short or one of another format; ReadExif takes a 0 as no
// size.
std::int64_t integer(const ExifEntry* e, ExifByteOrder order) {
    if (e == nullptr || e->components < 1) return 0;
    if (e->format == EXIF_FORMAT_SHORT && e->size >= 2) return exif_get_short(e->data, order);
    if (e->format == EXIF_FORMAT_LONG && e->size >= 4) return exif_get_long(e->data, order);
    return 0;
}

}  // namespace

// True means that EXIF entries were found, not that each field was: absent texts stay empty and
// absent sizes 0. On false `into` is left as it was.
bool ReadExif(std::span<const unsigned char> exif, Metadata& into) {
    const std::unique_ptr<ExifData, ExifDataUnref> data(exif_data_new());
    if (!data) return false;
    // Read only: no entries made up to follow the standard (it would invent a capture time).
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), exif.data(), static_cast<unsigned int>(exif.size()));
    ExifData* d = data.get();
    // exif_data_load_data returns nothing, so an empty first directory is the sign that the bytes
    // held no usable EXIF.
    if (d->ifd[EXIF_IFD_0] == nullptr || d->ifd[EXIF_IFD_0]->count == 0) return false;
    // Entry data stays in the byte order of the file, so each number read below needs it.
    const ExifByteOrder order = exif_data_get_byte_order(d);

    into.make = text(entry(d, EXIF_IFD_0, EXIF_TAG_MAKE));
    into.model = text(entry(d, EXIF_IFD_0, EXIF_TAG_MODEL));
    into.width = integer(entry(d, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), order);
    into.height = integer(entry(d, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), order);
    // One missing side replaces both, so that width and height come from the same pair of tags.
    if (into.width == 0 || into.height == 0) {  // a TIFF's own size
        into.width = integer(entry(d, EXIF_IFD_0, EXIF_TAG_IMAGE_WIDTH), order);
        into.height = integer(entry(d, EXIF_IFD_0, EXIF_TAG_IMAGE_LENGTH), order);
    }

    ExifEntry* original = entry(d, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
    into.captureTime = ParseCaptureTime(text(original), text(entry(d, EXIF_IFD_EXIF, EXIF_TAG_SUB_SEC_TIME_ORIGINAL)),
                                        text(entry(d, EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME_ORIGINAL)));

    const auto latitude = degrees(entry(d, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE), entry(d, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF), order, 'S');
    const auto longitude = degrees(entry(d, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE), entry(d, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF), order, 'W');
    // A receiver without a fix writes zeros: 0,0 is no position.
    if (latitude && longitude && std::abs(*latitude) <= 90 && std::abs(*longitude) <= 180 && (*latitude != 0 || *longitude != 0)) {
        Position position{*latitude, *longitude, std::nullopt};
        if (auto altitude = rational(entry(d, EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE), 0, order)) {
            // A RATIONAL has no sign, so a separate byte tells heights below sea level: 120/1 with
            // a byte of 1 gives -120. Without that byte the altitude counts as above.
            const ExifEntry* below = entry(d, EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE_REF);
            const bool belowSea = below != nullptr && below->format == EXIF_FORMAT_BYTE && below->size >= 1 && below->data[0] == 1;
            position.altitude = belowSea ? -*altitude : *altitude;
        }
        into.position = position;
    }
    return true;
}

}  // namespace imagecheck
