// Upload run cases of Windows names: DEL is the only control character one can hold, and a name
// outside the ANSI code page must reach the log as it is.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "file/file_handler.hpp"
#include "file/upload_client.hpp"
#include "kavlo/fake_media_api.hpp"
#include "shell/headless_shell.hpp"
#include "support/temp_tree.hpp"

namespace {

using file::FileHandler;
using shell::LogLevel;
using testing_support::FakeMediaApi;
using testing_support::TempTree;
using testing_support::UploadTo;

constexpr const char* kDrone = "6f1c1f5e-8d8e-4f3a-9a55-2b7f3c1d0e42";

TEST(UploadRunLogs, EveryFailureNamesItsFileInUtf8WithDeleteEscaped) {
    shell::HeadlessShell shell;
    FakeMediaApi api;
    TempTree tree;
    FileHandler handler(UploadTo(api), shell::Context(shell));
    tree.File("del\x7f.jpg", "abc");
    tree.File("飛行 Zürich é.jpg", "abc");  // outside the Western (1252) code page
    tree.File("%s%n 100%.jpg", "abc");  // not a format
    FakeMediaApi::Behaviour refuse;
    refuse.putStatus = 404;
    api.Set(refuse);
    ASSERT_TRUE(handler.handlePath(tree.root(), kDrone));
    std::vector<std::string> errors;
    for (const auto& line : shell.Logs()) {
        if (line.level == LogLevel::Error) errors.push_back(line.text);
    }
    ASSERT_EQ(errors.size(), 3u);
    const std::string prefix = "Error uploading file: unexpected status code: 404 (file " + tree.root();
    EXPECT_EQ(std::set<std::string>(errors.begin(), errors.end()), (std::set<std::string>{
                                                                       prefix + "/%s%n 100%.jpg, step PUT)",
                                                                       prefix + "/飛行 Zürich é.jpg, step PUT)",
                                                                       prefix + "/del\\x7f.jpg, step PUT)",
                                                                   }));
}

}  // namespace
