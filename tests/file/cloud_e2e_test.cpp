// The whole pipeline against the local cloud (cloud/): scan, four workers, the media API and the
// signed-PUT storage. Skipped when the local cloud is not installed (cloud/setup not run).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "file/file_handler.hpp"
#include "file/temp_tree.hpp"
#include "kavlo/fake_media_api.hpp"
#include "kavlo/media.hpp"
#include "shell/headless_shell.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempTree;

// Seed data of the local cloud: an organization of the test pilot and one of its drones.
constexpr const char* kAlphaAerial = "22222222-2222-4222-8222-222222222222";
constexpr const char* kMavicA1 = "d1000000-0000-4000-8000-000000000001";

const fs::path kCloud = fs::path(ZOVAREZ_SOURCE_DIR) / "cloud";

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a command through the shell; its standard output, or nullopt when it failed.
std::optional<std::string> RunCommand(const std::string& command) {
    struct Closer {
        void operator()(FILE* pipe) const { (void)::pclose(pipe); }
    };
    FILE* raw = ::popen(command.c_str(), "r");
    if (raw == nullptr) return std::nullopt;
    std::string output;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, raw)) > 0) output.append(buffer, got);
    const int status = ::pclose(raw);
    if (status != 0) return std::nullopt;
    return output;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::uint64_t Checksum(const std::string& bytes) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// One local cloud on free ports with its own state folder, stopped on scope exit.
class LocalCloud {
public:
    bool Start() {
        const std::string up = Quote((kCloud / "up").string()) + " --state " + Quote(state_.root()) +
                               " --idp-port 0 --api-port 0 --storage-port 0 --quiet >/dev/null";
        started_ = RunCommand(up).has_value();
        return started_;
    }
    ~LocalCloud() {
        if (started_) (void)RunCommand(Quote((kCloud / "down").string()) + " --state " + Quote(state_.root()) + " >/dev/null 2>&1");
    }
    [[nodiscard]] nlohmann::json Info() const { return nlohmann::json::parse(ReadAll(state_.Path("cloud.json"))); }
    [[nodiscard]] std::string State() const { return state_.root(); }

    // Signs the test pilot in through the provider's pages, as the cloud's own tests do.
    [[nodiscard]] std::optional<std::string> AccessToken() const {
        const std::string script = state_.File("token.mjs", R"(
import { readFileSync } from 'node:fs';
import { loadSettings } from ')" + (kCloud / "src/config.js").string() + R"(';
import { accessToken } from ')" + (kCloud / "bench/load.js").string() + R"(';
const { urls } = JSON.parse(readFileSync(process.argv[2] + '/cloud.json', 'utf8'));
const settings = loadSettings();
const cloud = { urls, clientId: settings.ZOVAREZ_OIDC_CLIENT_ID, clientSecret: settings.ZOVAREZ_OIDC_CLIENT_SECRET };
process.stdout.write(await accessToken(cloud));
)");
        auto token = RunCommand("node " + Quote(script) + " " + Quote(state_.root()));
        if (!token || token->empty()) return std::nullopt;
        return token;
    }

    // The media entries that arrived.
    [[nodiscard]] std::vector<nlohmann::json> Media() const {
        std::vector<nlohmann::json> entries;
        auto output = RunCommand(Quote((kCloud / "arrivals").string()) + " --state " + Quote(state_.root()));
        if (!output) return entries;
        const auto whole = nlohmann::json::parse(*output, nullptr, false);
        if (whole.is_array()) return whole.get<std::vector<nlohmann::json>>();
        std::istringstream lines(*output);
        for (std::string line; std::getline(lines, line);) {
            if (auto entry = nlohmann::json::parse(line, nullptr, false); entry.is_object()) entries.push_back(entry);
        }
        return entries;
    }

private:
    TempTree state_;
    bool started_ = false;
};

TEST(LocalCloudUpload, EveryAcceptedFileArrivesIntactAndCompleted) {
    if (!fs::exists(kCloud / "node_modules") || !RunCommand("command -v node >/dev/null")) {
        GTEST_SKIP() << "the local cloud is not installed (cloud/setup)";
    }
    LocalCloud cloud;
    ASSERT_TRUE(cloud.Start()) << "cloud/up failed";
    const auto info = cloud.Info();
    const std::string api = info["urls"]["api"].get<std::string>();
    const auto token = cloud.AccessToken();
    ASSERT_TRUE(token.has_value()) << "sign-in of the test pilot failed";

    TempTree tree;
    std::multiset<std::uint64_t> expected;
    const std::vector<std::string> names = {"IMG_0001.JPG", "b.png", "c.tiff", "d.gif", "e.jpeg", "f.TIF"};
    for (int i = 0; i < 24; ++i) {
        std::string content = "image " + std::to_string(i) + " ";
        content.append(static_cast<size_t>((i * 104729) % (300 * 1024)), static_cast<char>(i));
        const std::string dir = i < 8 ? "" : (i < 16 ? "flight A/" : "flight B/deeper/");
        tree.File(dir + std::to_string(i) + "-" + names[static_cast<size_t>(i) % names.size()], content);
        expected.insert(Checksum(content));
    }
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

    auto result = handler.handlePath(tree.root(), kMavicA1);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(handler.TotalMedia(), 25);
    EXPECT_EQ(handler.CurrentMedia(), 25);
    EXPECT_EQ(handler.FailedMedia(), 0);
    for (const auto& line : shell.Logs()) {
        EXPECT_NE(line.level, shell::LogLevel::Error) << line.text;
        EXPECT_EQ(line.text.find(*token), std::string::npos);
    }

    const auto media = cloud.Media();
    ASSERT_EQ(media.size(), 24u);
    std::multiset<std::uint64_t> stored;
    std::set<std::string> flights;
    for (const auto& entry : media) {
        EXPECT_EQ(entry["status"], "uploaded");
        EXPECT_EQ(entry["drone"], kMavicA1);
        EXPECT_EQ(entry["organization"], kAlphaAerial);
        flights.insert(entry["flight"].get<std::string>());
        stored.insert(Checksum(ReadAll(fs::path(cloud.State()) / "blobs" / entry["objectKey"].get<std::string>())));
    }
    EXPECT_TRUE(stored == expected);
    EXPECT_EQ(flights.size(), 3u);  // the top folder, "flight A" and "flight B/deeper" ("flight B" holds no file)
}

}  // namespace
