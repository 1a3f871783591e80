// Upload run cases with names only a POSIX file system holds: line breaks and tabs.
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

TEST(UploadRunLogs, EveryFailureNamesItsFileWithControlCharactersEscaped) {
    shell::HeadlessShell shell;
    FakeMediaApi api;
    TempTree tree;
    FileHandler handler(UploadTo(api), shell::Context(shell));
    tree.File("x\nERR | forged.jpg", "abc");
    tree.File("tab\there\x7f.jpg", "abc");
    FakeMediaApi::Behaviour refuse;
    refuse.putStatus = 404;
    api.Set(refuse);
    ASSERT_TRUE(handler.handlePath(tree.root(), kDrone));
    std::vector<std::string> errors;
    for (const auto& line : shell.Logs()) {
        EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
        if (line.level == LogLevel::Error) errors.push_back(line.text);
    }
    ASSERT_EQ(errors.size(), 2u);
    const std::set<std::string> texts(errors.begin(), errors.end());
    EXPECT_EQ(texts, (std::set<std::string>{
                         "Error uploading file: unexpected status code: 404 (file " + tree.root() + "/tab\\there\\x7f.jpg, step PUT)",
                         "Error uploading file: unexpected status code: 404 (file " + tree.root() + "/x\\nERR | forged.jpg, step PUT)",
                     }));
}

}  // namespace
