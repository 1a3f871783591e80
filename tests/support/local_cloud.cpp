/*
 * Runs the scripts of the cloud folder through /bin/sh and reads back what they leave behind.
 * Every command gets the same temporary state folder: Start has cloud/up fill it, URL and Log read
 * files from it, and the destructor passes it to cloud/down. URLs are therefore empty until Start
 * has succeeded in writing cloud.json.
 */
#include "support/local_cloud.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/command.hpp"
#include "support/source_dir.hpp"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

const fs::path kCloud = fs::path(SourceDir()) / "cloud";

std::string Script(const char* name) { return ShellQuote((kCloud / name).string()); }

// A file that is missing or cannot be opened reads as an empty string, which the callers treat as
// nothing there.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

bool LocalCloud::Installed() {
    // The file checks come first, so a shell is started only when they pass. Where RunCommand
    // cannot run anything, its error makes this false.
    return fs::exists(kCloud / "up") && fs::exists(kCloud / "node_modules") &&
           RunCommand("command -v node >/dev/null 2>&1").has_value();
}

LocalCloud::LocalCloud(LocalCloudOptions options) : options_(options) {}

LocalCloud::~LocalCloud() {
    // The members are destroyed after this body, so the state folder still exists while cloud/down
    // reads it. The result is dropped because a destructor has no one to report to.
    if (started_) (void)RunCommand(Script("down") + " --state " + ShellQuote(State()) + " >/dev/null 2>&1");
}

base::Result<void> LocalCloud::Start() {
    std::string command;
    // An assignment in front of the command sets the variable for that command alone.
    if (options_.callbackPort) command += "ZOVAREZ_CALLBACK_PORT=" + std::to_string(*options_.callbackPort) + " ";
    // Port 0 asks the system for any free port, so the real ones are known only from cloud.json.
    command += Script("up") + " --state " + ShellQuote(State()) + " --idp-port 0 --api-port 0 --storage-port 0 --quiet";
    if (options_.accessTokenTTL) command += " --access-token-ttl " + std::to_string(*options_.accessTokenTTL);
    auto up = RunCommand(command + " >/dev/null");
    // Whatever it started, cloud/down ends: it stops only the process its pid file names.
    started_ = true;
    if (!up) return base::Fail(up.error().message);
    if (Issuer().empty()) return base::Fail("cloud/up wrote no identity provider URL to cloud.json");
    return base::Ok();
}

std::string LocalCloud::URL(const std::string& name) const {
    // Parsing without exceptions turns empty or broken text into a value that is not an object.
    // The checks below matter because operator[] on a const object requires the key to exist.
    const auto info = nlohmann::json::parse(ReadAll(fs::path(State()) / "cloud.json"), nullptr, false);
    if (!info.is_object() || !info.contains("urls") || !info["urls"].is_object()) return {};
    return info["urls"].value(name, "");
}

std::string LocalCloud::Log() const { return ReadAll(fs::path(State()) / "cloud.log"); }

std::optional<std::string> LocalCloud::AccessToken() const {
    // The script lies in the state folder, where relative imports would not find the cloud's
    // modules, so it names them by path. It writes the token without a newline, and standard
    // output is returned as it stands.
    const std::string script = state_.File("token.mjs", R"(
import { readFileSync } from 'node:fs';
import { loadSettings } from ')" + (kCloud / "src/config.js").string() + R"(';
import { accessToken } from ')" + (kCloud / "bench/load.js").string() + R"(';
const { urls } = JSON.parse(readFileSync(process.argv[2] + '/cloud.json', 'utf8'));
const settings = loadSettings();
const cloud = { urls, clientId: settings.ZOVAREZ_OIDC_CLIENT_ID, clientSecret: settings.ZOVAREZ_OIDC_CLIENT_SECRET };
process.stdout.write(await accessToken(cloud));
)");
    auto token = RunCommand("node " + ShellQuote(script) + " " + ShellQuote(State()));
    if (!token || token->empty()) return std::nullopt;
    return *token;
}

std::vector<nlohmann::json> LocalCloud::Media() const {
    std::vector<nlohmann::json> entries;
    // A failed command and a cloud without arrivals both give an empty list.
    auto output = RunCommand(Script("arrivals") + " --state " + ShellQuote(State()));
    if (!output) return entries;
    // Accepts one JSON array or one object per line. Two objects on two lines fail to parse as a
    // whole and are then read singly; lines that are not objects are skipped.
    const auto whole = nlohmann::json::parse(*output, nullptr, false);
    if (whole.is_array()) return whole.get<std::vector<nlohmann::json>>();
    std::istringstream lines(*output);
    for (std::string line; std::getline(lines, line);) {
        if (auto entry = nlohmann::json::parse(line, nullptr, false); entry.is_object()) entries.push_back(entry);
    }
    return entries;
}

}  // namespace testing_support
