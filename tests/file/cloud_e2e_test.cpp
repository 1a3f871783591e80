// The whole pipeline against the local cloud (cloud/): scan, four workers, the media API and the
// signed-PUT storage. Skipped when the local cloud is not installed (cloud/setup not run).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "file/file_handler.hpp"
#include "kavlo/fake_media_api.hpp"
#include "kavlo/media.hpp"
#include "shell/headless_shell.hpp"
#include "support/local_cloud.hpp"
#include "support/temp_tree.hpp"
#include "shared_fixtures.hpp"

namespace {

using testing_support::Checksum;
namespace fs = std::filesystem;
using testing_support::LocalCloud;
using testing_support::TempTree;

// Seed data of the local cloud: an organization of the test pilot and one of its drones.
constexpr const char* kAlphaAerial = "22222222-2222-4222-8222-222222222222";
constexpr const char* kKestrelA1 = "d1000000-0000-4000-8000-000000000001";

// Binary mode keeps Windows from translating line ends, so the checksum covers the bytes as
// stored. A file that cannot be opened gives an empty string, which equals none of the contents
// made below, since those start with "image ".
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(LocalCloudUpload, EveryAcceptedFileArrivesIntactAndCompleted) {
    if (!LocalCloud::Installed()) {
        GTEST_SKIP() << "the local cloud is not installed (cloud/setup)";
    }
    LocalCloud cloud;
    auto started = cloud.Start();
    ASSERT_TRUE(started) << started.error().message;
    const std::string api = cloud.URL("api");
    const auto token = cloud.AccessToken();
    ASSERT_TRUE(token.has_value()) << "sign-in of the test pilot failed";

    TempTree tree;
    // A multiset keeps equal checksums apart, so a file stored twice or missing shows even if
    // another has the same content.
    std::multiset<std::uint64_t> expected;
    const std::vector<std::string> names = {"IMG_0001.JPG", "b.png", "c.tiff", "d.gif", "e.jpeg", "f.TIF"};
    for (int i = 0; i < 24; ++i) {
        std::string content = "image " + std::to_string(i) + " ";
        // Sizes spread from 0 to just under 300 KiB of padding: file 3 gets 314187 % 307200 = 6987
        // bytes of value 3 after its text. File 0 gets no padding, but its text keeps it from
        // being empty.
        content.append(static_cast<size_t>((i * 104729) % (300 * 1024)), static_cast<char>(i));
        const std::string dir = i < 8 ? "" : (i < 16 ? "flight A/" : "flight B/deeper/");
        tree.File(dir + std::to_string(i) + "-" + names[static_cast<size_t>(i) % names.size()], content);
        expected.insert(Checksum(content));
    }
    // An empty image and a file of another kind lie beside real images, to show that neither
    // reaches the cloud.
    tree.File("flight A/empty.jpg", "");
    tree.File("flight A/notes.txt", "not an image");

    shell::HeadlessShell shell;
    kavlo::Settings settings;
    settings.baseURL = api;
    settings.newRequest = testing_support::StubRequestBuilder(*token, kAlphaAerial);
    auto client = std::make_shared<kavlo::Client>(settings);
    file::FileHandler handler(
        [client](std::stop_token stop, const kavlo::UploadItem& item) { return client->MediaUpload(std::move(stop), item); },
        shell::Context(shell));

    auto result = handler.handlePath(tree.root(), kKestrelA1);
    ASSERT_TRUE(result) << result.error().message;
    // The 24 images and empty.jpg make 25; notes.txt is not counted. The empty file is passed over
    // without counting as failed.
    EXPECT_EQ(handler.TotalMedia(), 25);
    EXPECT_EQ(handler.CurrentMedia(), 25);
    EXPECT_EQ(handler.FailedMedia(), 0);
    for (const auto& line : shell.Logs()) {
        EXPECT_NE(line.level, shell::LogLevel::Error) << line.text;
        // The access token must not leak into a log line of any level.
        EXPECT_EQ(line.text.find(*token), std::string::npos);
    }

    const auto media = cloud.Media();
    // One entry fewer than the total, because the empty file never gets one.
    ASSERT_EQ(media.size(), 24u);
    std::multiset<std::uint64_t> stored;
    std::set<std::string> flights;
    for (const auto& entry : media) {
        EXPECT_EQ(entry["status"], "uploaded");
        EXPECT_EQ(entry["drone"], kKestrelA1);
        EXPECT_EQ(entry["organization"], kAlphaAerial);
        flights.insert(entry["flight"].get<std::string>());
        // Reads the object from the storage's own folder, so the comparison rests on the bytes
        // that arrived and not on what the API reports.
        stored.insert(Checksum(ReadAll(fs::path(cloud.State()) / "blobs" / entry["objectKey"].get<std::string>())));
    }
    EXPECT_TRUE(stored == expected);
    EXPECT_EQ(flights.size(), 3u);  // the top folder, "flight A" and "flight B/deeper" ("flight B" holds no file)
}

}  // namespace
