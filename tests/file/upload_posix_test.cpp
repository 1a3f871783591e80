// Upload run cases with names only a POSIX file system holds: line breaks and tabs.
#include <gtest/gtest.h>

#include <string>

#include "file/upload_client.hpp"
#include "support/temp_tree.hpp"

namespace {

using testing_support::TempTree;
using testing_support::UploadRefused;

constexpr const char* kDrone = "6f1c1f5e-8d8e-4f3a-9a55-2b7f3c1d0e42";

TEST(UploadRunLogs, EveryFailureNamesItsFileWithControlCharactersEscaped) {
    TempTree tree;
    tree.File("x\nERR | forged.jpg", "abc");
    tree.File("tab\there\x7f.jpg", "abc");
    const auto refused = UploadRefused(tree.root(), kDrone);
    EXPECT_TRUE(refused.oneLineEach);
    EXPECT_EQ(refused.errors, (std::multiset<std::string>{
                                  "Error uploading file: unexpected status code: 404 (file " + tree.root() + "/tab\\there\\x7f.jpg, step PUT)",
                                  "Error uploading file: unexpected status code: 404 (file " + tree.root() + "/x\\nERR | forged.jpg, step PUT)",
                              }));
}

}  // namespace
