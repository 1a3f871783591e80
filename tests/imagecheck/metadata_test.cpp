/*
 * Checks what the image readers take from JPEG and TIFF bytes and which kind of damage they
 * report. The fixtures build files with known values; ReadJpeg gets them as one block in memory,
 * ReadTiff through a callback that serves ranges, and ReadImage from disk, where a file larger
 * than kHeadBytes has its important parts far from the start. Damage is made by cutting or
 * altering a good file, so a failure points at one cause. A last table feeds date, fraction and
 * offset strings to ParseCaptureTime.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "imagecheck/image_fixture.hpp"
#include "imagecheck/metadata.hpp"
#include "support/temp_tree.hpp"

namespace imagecheck {
namespace {

using fixture::ByteOrder;

// Passes the file as a head that already reaches its end, with an empty tail. The result points
// into the vector, which therefore has to outlive the read; a temporary in the same expression
// does.
Bytes whole(const std::vector<unsigned char>& bytes) {
    return {{bytes.data(), bytes.size()}, {}, static_cast<std::int64_t>(bytes.size())};
}

Reading readTiff(const std::vector<unsigned char>& bytes) {
    return ReadTiff(static_cast<std::int64_t>(bytes.size()), [&bytes](std::uint64_t offset, std::span<unsigned char> into) -> std::size_t {
        // Checked before the subtraction below, which would wrap around for an offset past the
        // end.
        if (offset >= bytes.size()) return 0;
        // A read across the end is shortened: for 100 bytes, a request of 12 at offset 96 returns
        // 4.
        const std::size_t n = std::min<std::size_t>(into.size(), bytes.size() - offset);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, into.begin());
        return n;
    });
}

fixture::Exif surveyExif() {
    fixture::Exif exif;
    exif.latitude = 45.4642;
    // West of Greenwich, so the tests also cover the reference letter that carries the sign.
    exif.longitude = -9.19;
    exif.altitude = 120.5;
    exif.dateTimeOriginal = "2024:05:01 10:00:00";
    exif.offsetTimeOriginal = "+02:00";
    return exif;
}

TEST(ReadJpeg, ReadsPositionCaptureTimeCameraAndPixelSize) {
    const auto bytes = fixture::Jpeg(surveyExif(), 2048, 1, true, 5472, 3648);
    const Reading reading = ReadJpeg(whole(bytes));
    EXPECT_EQ(reading.damage, Damage::None);
    ASSERT_TRUE(reading.metadata.position);
    EXPECT_NEAR(reading.metadata.position->latitude, 45.4642, 1e-6);
    EXPECT_NEAR(reading.metadata.position->longitude, -9.19, 1e-6);
    // A missing altitude would read as 0 and fail the comparison with 120.5.
    EXPECT_NEAR(reading.metadata.position->altitude.value_or(0), 120.5, 1e-6);
    ASSERT_TRUE(reading.metadata.captureTime);
    EXPECT_EQ(reading.metadata.captureTime->text, "2024-05-01T10:00:00+02:00");
    // The local 10:00 at +02:00 is 08:00 UTC, so the milliseconds take the offset into account
    // while the text keeps the local time and names the offset.
    EXPECT_EQ(reading.metadata.captureTime->ms, 1714550400000);  // 08:00:00 UTC
    EXPECT_EQ(reading.metadata.make, "Zovarez Test");
    EXPECT_EQ(reading.metadata.model, "Survey 1");
    EXPECT_EQ(reading.metadata.width, 5472);
    EXPECT_EQ(reading.metadata.height, 3648);
}

TEST(ReadJpeg, AnImageWithoutGpsOrTimeHasNeitherAndIsNotDamaged) {
    fixture::Exif exif;
    // A default Exif still writes make, model and an otherwise empty GPS directory, so the EXIF
    // block is present and parses.
    const Reading withEmptyExif = ReadJpeg(whole(fixture::Jpeg(exif)));
    EXPECT_FALSE(withEmptyExif.metadata.position);
    EXPECT_FALSE(withEmptyExif.metadata.captureTime);
    EXPECT_EQ(withEmptyExif.damage, Damage::None);

    const Reading withoutExif = ReadJpeg(whole(fixture::Jpeg(exif, 512, 1, /*withExif=*/false)));
    EXPECT_FALSE(withoutExif.metadata.position);
    // With no EXIF block at all, the width can come from nowhere but the frame header.
    EXPECT_EQ(withoutExif.metadata.width, 4000);
    EXPECT_EQ(withoutExif.damage, Damage::None);
}

// Latitude 0 and longitude 0 together are read as "no fix", although the GPS entries are present
// and well formed.
TEST(ReadJpeg, ZeroCoordinatesAreNoPosition) {
    fixture::Exif exif = surveyExif();
    exif.latitude = 0;
    exif.longitude = 0;
    EXPECT_FALSE(ReadJpeg(whole(fixture::Jpeg(exif))).metadata.position);
}

// Each case owns its bytes, so the view that whole() makes of them stays valid during the test.
// The name serves both the failure message and the test's own name.
struct DamageCase {
    const char* name;
    std::vector<unsigned char> bytes;
    Damage expected;
};

class JpegDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(JpegDamage, IsFoundFromTheHeaderAndTheEnd) {
    EXPECT_EQ(ReadJpeg(whole(GetParam().bytes)).damage, GetParam().expected) << GetParam().name;
}

std::vector<DamageCase> damageCases() {
    const auto good = fixture::Jpeg(surveyExif(), 4096);
    auto truncated = good;
    // Loses the end marker and 998 bytes of the scan; the header segments stay complete.
    truncated.resize(good.size() - 1000);
    auto padded = good;
    padded.insert(padded.end(), 300, 0);
    auto cutInHeader = good;
    // Forty bytes end inside the APP1 segment: 12 go to the start marker, the segment's marker and
    // length and the "Exif" prefix, so only 28 of the TIFF block remain.
    cutInHeader.resize(40);
    auto badMarker = good;
    // Index 2 is the 0xFF that opens the first segment, right after the two-byte start marker.
    badMarker[2] = 0x12;
    const std::string text = "not an image at all";
    return {
        {"intact", good, Damage::None},
        {"zeros after the end marker", padded, Damage::None},
        {"cut in the scan", truncated, Damage::NoEndMarker},
        {"cut in the header", cutInHeader, Damage::BadHeader},
        {"a segment without its marker", badMarker, Damage::BadHeader},
        {"text", std::vector<unsigned char>(text.begin(), text.end()), Damage::BadHeader},
        {"empty", {}, Damage::BadHeader},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegDamage, ::testing::ValuesIn(damageCases()),
                         [](const auto& test) {
                             std::string name = test.param.name;
                             // Test names may hold only letters, digits and underscores, so "cut
                             // in the scan" becomes cut_in_the_scan. Case names have to stay
                             // distinct after this change. The cast is needed because isalnum is
                             // undefined for negative char values.
                             for (char& c : name) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(ReadTiff, ReadsGpsInEitherByteOrder) {
    // The same values have to come out of both orders, so a reader that mixes them up fails one of
    // the rounds.
    for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        const auto bytes = fixture::Tiff(surveyExif(), order, 1280, 960, 4096);
        const Reading reading = readTiff(bytes);
        EXPECT_EQ(reading.damage, Damage::None);
        ASSERT_TRUE(reading.metadata.position);
        EXPECT_NEAR(reading.metadata.position->latitude, 45.4642, 1e-6);
        EXPECT_EQ(reading.metadata.width, 1280);
        EXPECT_EQ(reading.metadata.height, 960);
        ASSERT_TRUE(reading.metadata.captureTime);
        EXPECT_EQ(reading.metadata.captureTime->text, "2024-05-01T10:00:00+02:00");
    }
}

TEST(ReadTiff, AStructureThatDoesNotParseIsDamaged) {
    auto good = fixture::Tiff(surveyExif(), ByteOrder::Little, 64, 64, 4096);
    auto badMagic = good;
    // The low byte of the magic number 42, which comes first in little-endian order.
    badMagic[2] = 41;
    auto pastTheEnd = good;
    // Makes the directory offset 0xFFF0, or 65520, well past the end of a file of about 4.5 KB.
    pastTheEnd[4] = 0xF0;
    pastTheEnd[5] = 0xFF;
    auto emptyDirectory = good;
    // The first directory starts at offset 8 with its two-byte entry count, so this leaves a
    // directory with no entries.
    emptyDirectory[8] = 0;
    emptyDirectory[9] = 0;
    for (const auto& bytes : {badMagic, pastTheEnd, emptyDirectory, std::vector<unsigned char>{'I', 'I'}}) {
        EXPECT_EQ(readTiff(bytes).damage, Damage::BadStructure);
    }
}

TEST(ReadImage, FindsATiffsDirectoriesAtItsEnd) {
    testing_support::TempTree tree;
    const std::string path = tree.Path("last.tif");
    // The zeros push the directories to offset 8 + 3 * kHeadBytes, so the reader has to follow the
    // header's offset to find them.
    fixture::Write(path, fixture::Tiff(surveyExif(), ByteOrder::Little, 2000, 1500, 3 * kHeadBytes, /*directoriesLast=*/true));
    const auto reading = ReadImage(path, "tif");
    ASSERT_TRUE(reading) << reading.error().message;
    EXPECT_EQ(reading->damage, Damage::None);
    ASSERT_TRUE(reading->metadata.position);
    EXPECT_NEAR(reading->metadata.position->longitude, -9.19, 1e-6);
    EXPECT_EQ(reading->metadata.width, 2000);
}

TEST(ReadImage, ReadsALargeJpegsEndMarkerFromItsTail) {
    testing_support::TempTree tree;
    const auto bytes = fixture::Jpeg(surveyExif(), 3 * kHeadBytes);
    tree.Dir("volo");
    const std::string intact = tree.Path("volo/è-ü.jpg");  // a name beyond ASCII
    fixture::Write(intact, bytes);
    auto cut = bytes;
    // Takes the end marker and the last eight bytes of the scan, a loss that shows only at the end
    // of the file.
    cut.resize(bytes.size() - 10);
    const std::string truncated = tree.Path("volo/cut.JPG");
    fixture::Write(truncated, cut);

    const auto good = ReadImage(intact, "jpg");
    ASSERT_TRUE(good) << good.error().message;
    EXPECT_EQ(good->damage, Damage::None);
    // The size is that of the whole file, not of the parts that were read.
    EXPECT_EQ(good->size, static_cast<std::int64_t>(bytes.size()));
    EXPECT_TRUE(good->metadata.position);
    const auto bad = ReadImage(truncated, "jpg");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->damage, Damage::NoEndMarker);
}

TEST(ReadImage, AMissingFileIsAnError) {
    testing_support::TempTree tree;
    // A file that cannot be opened gives an error, not a Reading with damage; Check is what turns
    // it into a problem of the image.
    EXPECT_FALSE(ReadImage(tree.Path("missing.jpg"), "jpg"));
}

// No text means that parsing has to fail, and ms is then not compared.
struct TimeCase {
    std::string dateTime, subSeconds, offset;
    std::optional<std::string> text;
    std::int64_t ms = 0;
};

class CaptureTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(CaptureTimes, ParseAsTheCameraWroteThem) {
    const auto& c = GetParam();
    const auto time = ParseCaptureTime(c.dateTime, c.subSeconds, c.offset);
    // Presence is compared first, so the return below is reached only when both sides have no
    // time.
    ASSERT_EQ(time.has_value(), c.text.has_value()) << c.dateTime;
    if (!time) return;
    EXPECT_EQ(time->text, *c.text);
    EXPECT_EQ(time->ms, c.ms);
}

// Without an offset the time counts as UTC. "25" is a decimal fraction, so it adds 250 ms and not
// 25, and it stays out of the text. At -03:30 the instant is 13:30 UTC, 12600000 ms later. An
// offset of +99:00 is dropped and the time kept, while an impossible month or day, blanks or a
// missing time of day give no result.
INSTANTIATE_TEST_SUITE_P(Cases, CaptureTimes, ::testing::Values(
    TimeCase{"2024:05:01 10:00:00", "", "", "2024-05-01T10:00:00", 1714557600000},
    TimeCase{"2024:05:01 10:00:00", "25", "", "2024-05-01T10:00:00", 1714557600250},
    TimeCase{"2024:05:01 10:00:00", "", "-03:30", "2024-05-01T10:00:00-03:30", 1714570200000},
    TimeCase{"2024:05:01 10:00:00", "", "+99:00", "2024-05-01T10:00:00", 1714557600000},
    TimeCase{"0000:00:00 00:00:00", "", "", std::nullopt},
    TimeCase{"                   ", "", "", std::nullopt},
    TimeCase{"2024:13:01 10:00:00", "", "", std::nullopt},
    TimeCase{"2024:02:30 10:00:00", "", "", std::nullopt},
    TimeCase{"2024:05:01", "", "", std::nullopt}));

}  // namespace
}  // namespace imagecheck
