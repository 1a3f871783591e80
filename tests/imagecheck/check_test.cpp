/*
 * Exercises the image check on real files in temporary folders. The TwoFlights fixture writes 16
 * images, five of them with a known problem, and lists their paths by flight. Some tests pass such
 * lists straight to Check and compare the report, while others give a Checker a scan callback,
 * start it on a folder and take the result through ReportFor and Status. Latches order the test
 * thread and the scan where that matters, so no test has to sleep.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "imagecheck/check.hpp"
#include "imagecheck/checker.hpp"
#include "imagecheck/image_fixture.hpp"
#include "support/latch.hpp"
#include "support/temp_tree.hpp"

namespace imagecheck {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using fixture::ShotAt;

// Two flights with one problem of each kind, as a pilot's card might hold them.
class TwoFlights : public ::testing::Test {
protected:
    // Capture times, positions and scan seeds differ between the images except for one deliberate
    // copy, so no image becomes a duplicate by accident. Nine files go north and seven south,
    // which makes the 16 that the tests count.
    void SetUp() override {
        tree_.Dir("north");
        tree_.Dir("south");
        for (int i = 0; i < 5; ++i) image("north/DJI_000" + std::to_string(i) + ".JPG", fixture::Jpeg(ShotAt(i), 8000, i + 1));
        fixture::Exif noGps = ShotAt(5);
        noGps.latitude.reset();
        noGps.longitude.reset();
        image("north/DJI_0005.JPG", fixture::Jpeg(noGps, 8000, 6));
        fixture::Exif noTime = ShotAt(6);
        noTime.dateTimeOriginal.clear();
        image("north/DJI_0006.JPG", fixture::Jpeg(noTime, 8000, 7));
        auto cut = fixture::Jpeg(ShotAt(7), 8000, 8);
        // The 3000 bytes taken off are the two of the end marker and the last 2998 of the scan, so
        // the header stays whole and the file stops in the middle of its scan.
        cut.resize(cut.size() - 3000);
        image("north/DJI_0007.JPG", cut);
        image("north/DJI_0008.JPG", fixture::Jpeg(ShotAt(8), 500, 9));  // whole, but a sixteenth of its neighbours

        for (int i = 0; i < 4; ++i) image("south/IMG_" + std::to_string(i) + ".jpg", fixture::Jpeg(ShotAt(20 + i, 44.0), 8000, 30 + i));
        // The fifth file listed south, hence images[4] in the test that reads its position back:
        // 44.0 + 30 * 1e-4 = 44.003.
        image("south/multi.tif", fixture::Tiff(ShotAt(30, 44.0), fixture::ByteOrder::Little, 640, 480, 9000));
        image("south/vòlo-ü.jpg", fixture::Jpeg(ShotAt(31, 44.0), 8000, 40));
        // ShotAt(1) with seed 2 repeats the arguments that made north/DJI_0001.JPG (i = 1, seed i
        // + 1), so the two files hold the same bytes.
        image("south/copy of DJI_0001.JPG", fixture::Jpeg(ShotAt(1), 8000, 2));  // the card copied twice
    }

    // Lists the file under its flight in call order, which the tests rely on when they index
    // images. A path that does not start with "north" is counted as south, and its folder has to
    // exist already.
    void image(const std::string& relative, const std::vector<unsigned char>& bytes) {
        fixture::Write(tree_.Path(relative), bytes);
        auto& files = relative.starts_with("north") ? north_ : south_;
        files.push_back(tree_.Path(relative));
    }

    std::vector<FlightFiles> flights() const { return {{tree_.Path("north"), north_}, {tree_.Path("south"), south_}}; }

    // Problems by file name.
    static std::map<std::string, std::vector<Problem>> problems(const Report& report) {
        std::map<std::string, std::vector<Problem>> found;
        for (const auto& flight : report.flights) {
            for (const auto& image : flight.images) {
                // The key is the bare file name, so problem files of the same name in two flights
                // would overwrite each other here. Give them distinct names.
                if (!image.problems.empty()) found[image.path.substr(image.path.rfind('/') + 1)] = image.problems;
            }
        }
        return found;
    }

    testing_support::TempTree tree_;
    std::vector<std::string> north_, south_;
};

TEST_F(TwoFlights, FindsEachProblemOnceAndNothingElse) {
    std::atomic<std::int64_t> checked{0};
    const auto report = Check(flights(), {}, &checked);
    ASSERT_TRUE(report);
    EXPECT_EQ(checked.load(), 16);
    EXPECT_EQ(report->Images(), 16);
    EXPECT_EQ(report->WithProblems(), 5);
    // Of two equal files the later one carries the problem, with the path of the first as its
    // detail; the first stays without a problem.
    const std::map<std::string, std::vector<Problem>> expected = {
        {"DJI_0005.JPG", {{ProblemKind::NoPosition, ""}}},
        {"DJI_0006.JPG", {{ProblemKind::NoTime, ""}}},
        {"DJI_0007.JPG", {{ProblemKind::Damaged, "no-end-marker"}}},
        {"DJI_0008.JPG", {{ProblemKind::Damaged, std::string(kTooSmall)}}},
        {"copy of DJI_0001.JPG", {{ProblemKind::Duplicate, tree_.Path("north/DJI_0001.JPG")}}},
    };
    EXPECT_EQ(problems(*report), expected);
    const Image& tiff = report->flights[1].images[4];
    ASSERT_TRUE(tiff.metadata.position);
    EXPECT_NEAR(tiff.metadata.position->latitude, 44.003, 1e-6);
}

TEST_F(TwoFlights, SameSizeAndTimeWithOtherBytesIsNoDuplicate) {
    // The same EXIF and length, another scan: a candidate the digests turn down.
    image("south/lookalike.jpg", fixture::Jpeg(ShotAt(2), 8000, 99));
    // The same first and last 64 KiB, another middle: only the whole file's digest tells them apart.
    auto big = fixture::Jpeg(ShotAt(40), 300000, 5);
    image("south/big.jpg", big);
    // Offset 150000 is past the first 65536 bytes and about as far from the end of this file of
    // over 300000 bytes, so both edges stay equal.
    big[150000] ^= 0x01;
    image("south/big-changed.jpg", big);
    const auto report = Check(flights(), {});
    ASSERT_TRUE(report);
    const auto found = problems(*report);
    EXPECT_FALSE(found.contains("lookalike.jpg"));
    EXPECT_FALSE(found.contains("big-changed.jpg"));
    EXPECT_TRUE(found.contains("copy of DJI_0001.JPG"));
}

TEST_F(TwoFlights, AStoppedCheckGivesNoReport) {
    std::stop_source stop;
    // Stopping before the call keeps the outcome independent of how fast a check runs.
    stop.request_stop();
    EXPECT_FALSE(Check(flights(), stop.get_token()));
}

TEST(Check, AFileThatCannotBeReadIsDamaged) {
    testing_support::TempTree tree;
    // The path is listed but never written. Check still returns a report, and the failure shows as
    // a problem of that one image.
    const auto report = Check({{tree.root(), {tree.Path("gone.jpg")}}}, {});
    ASSERT_TRUE(report);
    EXPECT_THAT(report->flights[0].images[0].problems, ElementsAre(Problem{ProblemKind::Damaged, std::string(kUnreadable)}));
}

TEST(Check, ASmallFlightHasNoSizeRule) {
    testing_support::TempTree tree;
    std::vector<std::string> files;
    // The scans are 100, 20000 and 20000 bytes long. That gap is wider than the 500 against 8000
    // flagged among nine files in TwoFlights, but three files are too few to compare.
    for (int i = 0; i < 3; ++i) {
        files.push_back(tree.Path(std::to_string(i) + ".jpg"));
        fixture::Write(files.back(), fixture::Jpeg(ShotAt(i), i == 0 ? 100 : 20000, i + 1));
    }
    const auto report = Check({{tree.root(), files}}, {});
    ASSERT_TRUE(report);
    EXPECT_EQ(report->WithProblems(), 0);
}

TEST(Digest, OfTheWholeFileAndOfItsEdges) {
    testing_support::TempTree tree;
    const std::string path = tree.File("abc.jpg", "abc");
    EXPECT_EQ(Digest(path), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The file's three bytes fit inside a 64 KiB edge, so the digest of the edges has to equal
    // that of the whole.
    EXPECT_EQ(Digest(path, 64 * 1024), Digest(path));
    EXPECT_FALSE(Digest(tree.Path("missing.jpg")));
}

TEST_F(TwoFlights, TheCheckerRunsInTheBackgroundAndHandsItsReportOn) {
    testing_support::Latch scanned(1);
    int scans = 0;
    // The callback holds references to the latch and the counter, so both are declared before the
    // checker and outlive it.
    Checker checker([&](const std::string&) -> base::Result<std::vector<FlightFiles>> {
        ++scans;
        scanned.count_down();
        return flights();
    });
    checker.Start(tree_.root());
    // Once the latch opens the background scan has begun, so ReportFor meets a check that is
    // already under way or done.
    scanned.wait();
    const auto report = checker.ReportFor(tree_.root(), {});
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ((*report)->WithProblems(), 5);
    const CheckStatus status = checker.Status();
    EXPECT_EQ(status.state, CheckState::Done);
    EXPECT_EQ(status.root, tree_.root());
    EXPECT_EQ(status.checked, 16);
    EXPECT_EQ(status.total, 16);
    EXPECT_EQ(status.report, *report);
    EXPECT_EQ(scans, 1);  // the background check's report was handed on, not made again

    // Cancel also drops a finished check, so the next ReportFor has nothing to hand on and has to
    // scan a second time.
    checker.Cancel();
    EXPECT_EQ(checker.Status().state, CheckState::None);
    // Without a check of that folder the report is made on the caller's task.
    ASSERT_TRUE(checker.ReportFor(tree_.root(), {}));
    EXPECT_EQ(scans, 2);
}

TEST(Checker, AFolderThatCannotBeScannedFails) {
    // The scan's error message has to come through unchanged both in ReportFor's result and in
    // Status.
    Checker checker([](const std::string& root) -> base::Result<std::vector<FlightFiles>> { return base::Fail("open " + root + ": gone"); });
    checker.Start("/nowhere");
    const auto report = checker.ReportFor("/nowhere", {});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, "open /nowhere: gone");
    EXPECT_EQ(checker.Status().state, CheckState::Failed);
    EXPECT_EQ(checker.Status().error, "open /nowhere: gone");
}

TEST(Checker, ANewHandOffCancelsTheCheckUnderWay) {
    testing_support::Latch firstStarted(1);
    testing_support::Latch release(1);
    Checker checker([&](const std::string& root) -> base::Result<std::vector<FlightFiles>> {
        if (root == "/first") {
            firstStarted.count_down();
            release.wait();
        }
        return std::vector<FlightFiles>{};
    });
    checker.Start("/first");
    firstStarted.wait();
    // Released before the second Start, so the test cannot hang even if Start waits for the first
    // scan to return.
    release.count_down();
    checker.Start("/second");
    ASSERT_TRUE(checker.ReportFor("/second", {}));
    EXPECT_EQ(checker.Status().root, "/second");
    EXPECT_EQ(checker.Status().state, CheckState::Done);
}

}  // namespace
}  // namespace imagecheck
