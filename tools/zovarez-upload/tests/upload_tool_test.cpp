/*
 * Runs the upload tool in this process against a fake media API, with real temporary folders, and
 * judges it by exit status, printed text and the requests that arrived. The argument table needs
 * no server; the other tests use a fixture with a server, an image tree, a separate journal folder
 * and a captured error stream. Runs within a test that use the same journal remember each other,
 * and the tests of repeated and resumed uploads rest on that.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imagecheck/image_fixture.hpp"
#include "kavlo/fake_media_api.hpp"
#include "support/temp_tree.hpp"
#include "upload_tool.hpp"

namespace uploadtool {
namespace {

using testing_support::FakeMediaApi;
using testing_support::TempTree;
namespace fixture = imagecheck::fixture;

constexpr const char* kDrone = "11111111-2222-4333-8444-555555555555";
constexpr const char* kOrganization = "2222aaaa-0000-4000-8000-000000000000";

TEST(ZovarezUploadArguments, AcceptsEachFormAndRefusesWhatIsMissingOrUnknown) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;  // "" when the arguments are accepted
    };
    // Where several things are missing, the table fixes which is named first: folder, then drone,
    // then API, as in the empty list, which lacks all three.
    const Case cases[] = {
        {{"--folder", "/d", "--drone", kDrone, "--api", "http://h:1/"}, ""},
        {{"--folder=/d", "--drone=x", "--api=https://h", "--organization=o", "--verbose"}, ""},
        {{"--scan-only", "--folder", "/d"}, ""},
        {{}, "--folder is required"},
        {{"--folder", "/d", "--api", "http://h"}, "--drone is required"},
        {{"--folder", "/d", "--drone", "x"}, "--api is required"},
        {{"--folder", "/d", "--drone", "x", "--api", "h:1"}, "--api must be an http:// or https:// URL"},
        {{"--folder"}, "--folder needs a value"},
        {{"--folder="}, "--folder needs a value"},
        {{"--folder", "/a", "--folder", "/b"}, "--folder given twice"},
        {{"--folder", "/d", "extra"}, "unknown argument: extra"},
        {{"--verbose=yes"}, "--verbose takes no value"},
        {{"--folder=/d", "--drone=x", "--api=http://h", "--unreachable-limit=60"}, ""},
        {{"--folder=/d", "--drone=x", "--api=http://h", "--unreachable-limit=0"},
         "--unreachable-limit must be a number of seconds from 1 to 604800"},
        {{"--folder=/d", "--drone=x", "--api=http://h", "--unreachable-limit=15m"},
         "--unreachable-limit must be a number of seconds from 1 to 604800"},
        {{"--token", "abc"}, "the access token is read from ZOVAREZ_TOKEN, never from the command line"},
        {{"--access-token=abc"}, "the access token is read from ZOVAREZ_TOKEN, never from the command line"},
        {{"--resume", "--api", "http://h"}, ""},
        {{"--resume", "r-1", "--api", "http://h"}, ""},
        {{"--resume", "r-1"}, "--api is required"},
        {{"--resume", "--folder", "/d", "--api", "http://h"}, "--resume takes the folder from the journal, not --folder"},
        {{"--history"}, ""},
        {{"--history=yes"}, "--history takes no value"},
        {{"--folder=/d", "--drone=x", "--api=http://h", "--upload-again", "--journal=off", "--email=p@example.com"}, ""},
        {{"--check", "--folder", "/d"}, ""},
        {{"--check"}, "--folder is required"},
        {{"--check=yes", "--folder", "/d"}, "--check takes no value"},
        {{"--folder=/d", "--drone=x", "--api=http://h", "--skip-problems"}, ""},
        {{"--resume", "--api", "http://h", "--skip-problems"}, "--skip-problems applies to a new upload, not --resume"},
    };
    for (const auto& c : cases) {
        auto parsed = ParseArguments(c.arguments);
        std::string joined;
        for (const auto& a : c.arguments) joined += a + " ";
        if (c.error.empty()) {
            EXPECT_TRUE(parsed) << joined << (parsed ? "" : parsed.error().message);
        } else {
            // Must stop here on success: the next line reads the error, which an accepted result
            // does not have.
            ASSERT_FALSE(parsed) << joined;
            EXPECT_EQ(parsed.error().message, c.error) << joined;
        }
    }
    // Both trailing slashes must go, not just the last, so that a path beginning with a slash can
    // follow.
    auto parsed = ParseArguments(std::vector<std::string>{"--folder", "/d", "--drone", kDrone, "--api", "http://h:1//"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->api, "http://h:1");
    EXPECT_TRUE(ParseArguments(std::vector<std::string>{"--help"})->help);
    auto resume = ParseArguments(std::vector<std::string>{"--resume", "r-abc-1", "--api", "http://h"});
    ASSERT_TRUE(resume);
    EXPECT_TRUE(resume->resume);
    EXPECT_EQ(resume->resumeID, "r-abc-1");
    // The word after --resume starts with dashes, so it is the next option and not a run's id; the
    // id stays empty.
    auto latest = ParseArguments(std::vector<std::string>{"--resume", "--api", "http://h"});
    ASSERT_TRUE(latest);
    EXPECT_TRUE(latest->resume);
    EXPECT_EQ(latest->resumeID, "");
}

// googletest builds a new object for each test, so every test gets its own server, trees and
// journal and none sees an earlier test's uploads.
class ZovarezUploadRun : public ::testing::Test {
protected:
    // A complete set for a plain upload, returned by value so that a test can change its own copy.
    Options options(const std::string& folder) const {
        Options o;
        o.folder = folder;
        o.drone = kDrone;
        o.api = api.URL();
        o.journal = state.Path("journal.sqlite3");  // never the account's own
        o.email = "pilot@example.com";
        return o;
    }

    FakeMediaApi api;
    TempTree tree;
    // Apart from the image tree, so that the journal does not lie in the folder being scanned.
    TempTree state;
    std::ostringstream err;
};

TEST_F(ZovarezUploadRun, UploadsEveryImageWithTheTokenAndOrganizationAndExitsZero) {
    tree.File("a/one.jpg", std::string(3000, 'a'));
    tree.File("a/b/two.PNG", "22");
    tree.File("three.tif", "333");
    tree.File("notes.txt", "skipped");
    tree.File("empty.jpg", "");
    auto o = options(tree.root());
    o.organization = kOrganization;

    EXPECT_EQ(uploadtool::Run(o, "secret-token", err), kExitOk) << err.str();

    EXPECT_EQ(api.Blobs().size(), 3u);
    EXPECT_EQ(api.Completed().size(), 3u);
    // This loop would also pass with no requests at all; the counts above make sure that uploads
    // took place.
    for (const auto& create : api.RequestsTo("POST", "/v1alpha1/media")) {
        EXPECT_EQ(FakeMediaApi::Header(create.headers, "Authorization"), "Bearer secret-token");
        EXPECT_EQ(FakeMediaApi::Header(create.headers, "Current-Organization"), kOrganization);
    }
    EXPECT_NE(err.str().find("INF | Upload complete"), std::string::npos) << err.str();
    // Bytes are 3000 + 2 + 3 = 3005. The empty image counts among the 4 files and as the 1
    // skipped; the text file appears in neither.
    EXPECT_NE(err.str().find("summary: 4 files, 3 uploaded, 0 failed, 1 skipped, 3005 bytes"), std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("skipped: empty.jpg: empty file\n"), std::string::npos) << err.str();
    // The token must reach the server but not the log.
    EXPECT_EQ(err.str().find("secret-token"), std::string::npos);
    EXPECT_EQ(err.str().find("DBG | "), std::string::npos);  // Debug lines only with --verbose
}

TEST_F(ZovarezUploadRun, AFailedFileMakesTheExitStatusNonZeroAndTheOthersStillGo) {
    tree.File("ok.jpg", "1");
    tree.File("refused.jpg", "12345");
    FakeMediaApi::Behaviour refuse;
    // Picks the file by its size: the content "12345" has 5 bytes, the other file has 1.
    refuse.refusePutOfSize = 5;
    api.Set(refuse);
    auto o = options(tree.root());
    o.verbose = true;

    EXPECT_EQ(uploadtool::Run(o, "t", err), kExitFailed) << err.str();
    EXPECT_EQ(api.Completed().size(), 1u);
    // The log names the file by its full path, the closing list further down by its path within
    // the folder.
    EXPECT_NE(err.str().find("ERR | Error uploading file: unexpected status code: 403 (file " + tree.Path("refused.jpg") +
                             ", step PUT, 2 attempts)"),
              std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("DBG | Uploading file: "), std::string::npos);
    EXPECT_NE(err.str().find("failed: refused.jpg (PUT): unexpected status code: 403\nsummary: 2 files, 1 uploaded, 1 failed"),
              std::string::npos)
        << err.str();
}

TEST_F(ZovarezUploadRun, OddEntriesAreListedAsSkippedAndTheRestIsUploaded) {
    if (!testing_support::CanMakeLinks()) GTEST_SKIP() << "no symbolic links here (Wine makes none)";
    tree.File("a/one.jpg", "1");
    tree.Link(tree.Path("a/one.jpg"), "a/link.jpg");
    // If this link were followed, one.jpg would be found a second time under b-link; the single
    // completed upload shows that it is not.
    tree.Link(tree.Path("a"), "b-link");
    tree.File("line\nbreak.jpg", "");

    EXPECT_EQ(uploadtool::Run(options(tree.root()), "t", err), kExitOk) << err.str();
    EXPECT_EQ(api.Completed().size(), 1u);
    const std::string out = err.str();
    EXPECT_NE(out.find("WRN | Skipping " + tree.Path("a/link.jpg") + ": unsupported entry (symbolic link)\n"),
              std::string::npos)
        << out;
    // One string for the whole block also fixes its order. The 2 files are one.jpg and the empty
    // one; the 3 skipped are both links and the empty file. The line break in the name is printed
    // as a backslash and an n, so an entry keeps to one line.
    EXPECT_NE(out.find("skipped: a/link.jpg: unsupported entry (symbolic link)\n"
                       "skipped: b-link: unsupported entry (symbolic link)\n"
                       "skipped: line\\nbreak.jpg: empty file\n"
                       "summary: 2 files, 1 uploaded, 0 failed, 3 skipped"),
              std::string::npos)
        << out;
}

TEST_F(ZovarezUploadRun, AnInterruptCancelsTheFilesUnderWayAndTellsHowManyWereUploaded) {
    using namespace std::chrono_literals;
    tree.File("a.jpg", "abc");
    tree.File("b.jpg", "abc");
    auto arrived = std::make_shared<std::promise<void>>();
    auto createArrived = arrived->get_future();
    auto first = std::make_shared<std::atomic<bool>>(true);
    // Shared with the handlers: they may still be inside wait() after the count-down ends this scope.
    auto release = std::make_shared<testing_support::Latch>(1);
    FakeMediaApi::Behaviour hold;
    hold.onCreate = [arrived, first, release](const nlohmann::json&) {
        // A promise may be set just once, and both files can ask for a create, so the first
        // request alone does it.
        if (first->exchange(false)) arrived->set_value();
        release->wait();  // no create is answered until the test ends
    };
    api.Set(hold);
    auto run = std::async(std::launch::async, [&] { return uploadtool::Run(options(tree.root()), "t", err); });
    // Lets the held creates go on every way out, before `run` waits for its task.
    const std::unique_ptr<testing_support::Latch, void (*)(testing_support::Latch*)> releaseOnExit(release.get(), [](testing_support::Latch* held) { held->count_down(); });
    // Without this wait the stop could come before any request was under way.
    ASSERT_EQ(createArrived.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(uploadtool::RequestStop());  // the first: cancel, cutting the held files short
    ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(run.get(), kExitFailed);
    EXPECT_TRUE(api.Completed().empty());
    EXPECT_TRUE(api.RequestsTo("PUT", "/").empty());
    const std::string out = err.str();
    EXPECT_EQ(out.find("ERR | "), std::string::npos) << out;  // cut short by the cancel: no failure
    EXPECT_NE(out.find("Upload cancelled: 0 of 2 files uploaded\nsummary: 2 files, 0 uploaded, 0 failed"), std::string::npos) << out;
    EXPECT_NE(out.find(", interrupted\n"), std::string::npos) << out;
    // The run has ended, yet the first stop request is still remembered.
    EXPECT_TRUE(uploadtool::RequestStop());  // a second one: the caller ends the process
}

TEST_F(ZovarezUploadRun, NoTokenOrNoFolderSendsNothing) {
    tree.File("a.jpg", "1");
    // No token and an empty one are treated alike, as a usage error; a bad folder, further down,
    // counts as a failed run.
    EXPECT_EQ(uploadtool::Run(options(tree.root()), std::nullopt, err), kExitUsage);
    EXPECT_EQ(uploadtool::Run(options(tree.root()), "", err), kExitUsage);
    EXPECT_NE(err.str().find("ZOVAREZ_TOKEN is not set"), std::string::npos);

    EXPECT_EQ(uploadtool::Run(options(tree.Path("gone")), "t", err), kExitFailed);
    EXPECT_NE(err.str().find("ERR | failed to handle path: stat " + tree.Path("gone")), std::string::npos) << err.str();
    EXPECT_EQ(uploadtool::Run(options(tree.Path("a.jpg")), "t", err), kExitFailed);
    EXPECT_NE(err.str().find("cannot handle file: "), std::string::npos);
    EXPECT_TRUE(api.Requests().empty());
}

TEST_F(ZovarezUploadRun, ScanOnlyCountsWithoutSendingOrAToken) {
    if (!testing_support::CanMakeLinks()) GTEST_SKIP() << "no symbolic links here (Wine makes none)";
    tree.File("a/one.jpg");
    tree.File("a/b/two.jpeg");
    tree.File("c.txt");
    // No drone, API or token is given: a scan needs none of them.
    Options o;
    o.folder = tree.root();
    o.scanOnly = true;
    EXPECT_EQ(uploadtool::Run(o, std::nullopt, err), kExitOk) << err.str();
    // The folders are the root, a and a/b; c.txt is not an image and is not counted.
    EXPECT_NE(err.str().find("scanned: 2 files in 3 folders"), std::string::npos) << err.str();
    EXPECT_TRUE(api.Requests().empty());

    tree.Link(tree.Path("a/one.jpg"), "a/link.jpg");
    err.str("");
    EXPECT_EQ(uploadtool::Run(o, std::nullopt, err), kExitOk);
    EXPECT_NE(err.str().find("skipped: a/link.jpg: unsupported entry (symbolic link)\nscanned: 2 files in 3 folders, 1 skipped"),
              std::string::npos)
        << err.str();
}

// Two flights: four good images each, and one of every problem.
void WriteCheckedTree(const TempTree& tree) {
    // shot(3, 45) gives latitude 45.0003 and the time 10:00:03. The zero is added below 10 because
    // EXIF seconds have two digits, and second must stay below 60. Each second also moves the
    // position a little, as in a real flight.
    const auto shot = [](int second, double latitude) {
        fixture::Exif exif;
        exif.latitude = latitude + second * 1e-4;
        exif.longitude = 9;
        exif.dateTimeOriginal = "2024:05:01 10:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second);
        exif.offsetTimeOriginal = "+02:00";
        return exif;
    };
    tree.Dir("north");
    tree.Dir("south");
    for (int i = 0; i < 4; ++i) {
        // The north gets seconds 0 to 3, the south 20 to 23. No two of these calls have equal
        // arguments, as equal ones would make a duplicate.
        fixture::Write(tree.Path("north/" + std::to_string(i) + ".jpg"), fixture::Jpeg(shot(i, 45), 4000, i + 1));
        fixture::Write(tree.Path("south/" + std::to_string(i) + ".jpg"), fixture::Jpeg(shot(20 + i, 44), 4000, 20 + i));
    }
    auto noGps = shot(10, 45);
    noGps.latitude.reset();
    fixture::Write(tree.Path("north/no-gps.jpg"), fixture::Jpeg(noGps, 4000, 10));
    auto noTime = shot(11, 45);
    noTime.dateTimeOriginal.clear();
    fixture::Write(tree.Path("north/no-time.jpg"), fixture::Jpeg(noTime, 4000, 11));
    auto cut = fixture::Jpeg(shot(30, 44), 4000, 30);
    // Drops what follows the first 3000 bytes, the JPEG end marker included, which the check
    // reports as no-end-marker.
    cut.resize(3000);
    fixture::Write(tree.Path("south/cut.jpg"), cut);
    // The same arguments as for north/0.jpg, so the content is equal although name and folder
    // differ.
    fixture::Write(tree.Path("south/copy.jpg"), fixture::Jpeg(shot(0, 45), 4000, 1));
}

TEST_F(ZovarezUploadRun, CheckPrintsEachFlightAndTheProblemsWithoutSendingOrAToken) {
    WriteCheckedTree(tree);
    Options o;
    o.folder = tree.root();
    o.check = true;
    std::ostringstream out;
    // Problems found give the failed status, although the check itself ran to its end.
    EXPECT_EQ(uploadtool::Run(o, std::nullopt, err, out), kExitFailed) << err.str();
    // Both flights have 4 good images and 2 with problems. North ends at second 10, from the image
    // without a position, as the one made for second 11 lost its time. South starts at second 0
    // because of the copy and ends at 30 with the damaged image.
    EXPECT_EQ(out.str().substr(0, out.str().rfind("checked:")),
              "flight north: 6 images, 2024-05-01T10:00:00+02:00 to 2024-05-01T10:00:10+02:00, 2 problems\n"
              "flight south: 6 images, 2024-05-01T10:00:00+02:00 to 2024-05-01T10:00:30+02:00, 2 problems\n"
              "  north/no-gps.jpg: no position\n"
              "  north/no-time.jpg: no capture time\n"
              "  south/copy.jpg: duplicate of north/0.jpg\n"
              "  south/cut.jpg: damaged (no-end-marker)\n");
    EXPECT_NE(out.str().find("checked: 12 images in 2 flights, 4 with problems"), std::string::npos) << out.str();
    EXPECT_TRUE(api.Requests().empty());

    // Without problems the status is 0.
    TempTree clean;
    fixture::Exif good;
    good.latitude = 45;
    good.longitude = 9;
    good.dateTimeOriginal = "2024:05:01 10:00:00";
    fixture::Write(clean.Path("a.jpg"), fixture::Jpeg(good));
    o.folder = clean.root();
    out.str("");
    EXPECT_EQ(uploadtool::Run(o, std::nullopt, err, out), kExitOk) << out.str();
}

TEST_F(ZovarezUploadRun, SkipProblemsUploadsOnlyTheImagesWithoutProblems) {
    WriteCheckedTree(tree);
    Options o = options(tree.root());
    o.skipProblems = true;
    EXPECT_EQ(uploadtool::Run(o, "token", err), kExitOk) << err.str();
    // 12 images less the 4 with problems leave 8. The original of the duplicate is among them:
    // just the copy is left out.
    EXPECT_EQ(api.Completed().size(), 8u);
    EXPECT_NE(err.str().find("Leaving out " + tree.Path("south/cut.jpg") + ": damaged (no-end-marker)"), std::string::npos) << err.str();
}

TEST_F(ZovarezUploadRun, AFolderHandedOverAgainSendsNothingAndSaysSoUnlessAskedToUploadAgain) {
    tree.File("a.jpg", "1");
    tree.File("sub/b.jpg", "22");
    auto o = options(tree.root());
    o.organization = kOrganization;
    ASSERT_EQ(uploadtool::Run(o, "t", err), kExitOk) << err.str();
    ASSERT_EQ(api.Completed().size(), 2u);

    std::ostringstream again;
    // The journal of the first run is still in use, so both files are found there.
    EXPECT_EQ(uploadtool::Run(o, "t", again), kExitOk) << again.str();
    EXPECT_NE(again.str().find("All 2 files were already uploaded."), std::string::npos) << again.str();
    EXPECT_EQ(api.Completed().size(), 2u);

    o.uploadAgain = true;
    std::ostringstream repeated;
    EXPECT_EQ(uploadtool::Run(o, "t", repeated), kExitOk) << repeated.str();
    // 2 from the first run and 2 sent again.
    EXPECT_EQ(api.Completed().size(), 4u);
}

TEST_F(ZovarezUploadRun, AFailedRunResumesByIdSendingOnlyWhatDidNotArrive) {
    tree.File("ok.jpg", "1");
    tree.File("refused.jpg", "12345");
    FakeMediaApi::Behaviour refuse;
    refuse.refusePutOfSize = 5;
    api.Set(refuse);
    auto o = options(tree.root());
    o.organization = kOrganization;
    ASSERT_EQ(uploadtool::Run(o, "t", err), kExitFailed) << err.str();

    std::ostringstream listed;
    Options history = o;
    history.history = true;
    // The history goes to std::cout, so its buffer is swapped for the call. It is put back before
    // the next assertion, which could leave the test while std::cout still pointed to a local
    // stream.
    std::streambuf* saved = std::cout.rdbuf(listed.rdbuf());
    const int listedStatus = uploadtool::Run(history, std::nullopt, err);
    std::cout.rdbuf(saved);
    ASSERT_EQ(listedStatus, kExitOk) << err.str();
    EXPECT_NE(listed.str().find("  failed  "), std::string::npos) << listed.str();
    EXPECT_NE(listed.str().find("1 uploaded, 0 skipped, 1 failed of 2"), std::string::npos) << listed.str();
    EXPECT_NE(listed.str().find("(retry)"), std::string::npos) << listed.str();
    const auto idStart = listed.str().find("r-");
    ASSERT_NE(idStart, std::string::npos);
    // The id runs from "r-" to the next space: if it starts at 2 and the space is at 9, 7
    // characters are taken.
    const std::string id = listed.str().substr(idStart, listed.str().find(' ', idStart) - idStart);

    // The default behaviour no longer refuses 5 bytes, so the second try can succeed.
    api.Set({});
    Options resume = o;
    // A resumed run takes its folder from the journal; the id is enough to find it.
    resume.folder.clear();
    resume.resume = true;
    resume.resumeID = id;
    std::ostringstream resumed;
    EXPECT_EQ(uploadtool::Run(resume, "t", resumed), kExitOk) << resumed.str();
    EXPECT_EQ(api.Completed().size(), 2u);  // ok.jpg once, refused.jpg now
    // The summary covers the whole run of 2 files but counts 1 uploaded, the one sent now.
    EXPECT_NE(resumed.str().find("summary: 2 files, 1 uploaded, 0 failed"), std::string::npos) << resumed.str();

    // Nothing interrupted is left.
    resume.resumeID.clear();
    std::ostringstream none;
    // With no id the tool looks for an interrupted run by itself; the resumed one is complete, so
    // there is none and the call fails.
    EXPECT_EQ(uploadtool::Run(resume, "t", none), kExitFailed);
    EXPECT_NE(none.str().find("no interrupted run to resume"), std::string::npos) << none.str();
}

}  // namespace
}  // namespace uploadtool
