// Upload run cases with names only a POSIX file system holds: line breaks and tabs.
#include <gtest/gtest.h>

#include <string>

#include "file/upload_client.hpp"
#include "support/temp_tree.hpp"
#include "shared_fixtures.hpp"

namespace {

using testing_support::TempTree;
using testing_support::UploadRefused;
using testing_support::kDrone;

// Left raw, the line break in the first name would start a second log line that looks like an
// error entry of its own.
TEST(UploadRunLogs, EveryFailureNamesItsFileWithControlCharactersEscaped) {
    TempTree tree;
    // The content must not be empty, or the file would be skipped before any PUT.
    tree.File("x\nERR | forged.jpg", "abc");
    tree.File("tab\there\x7f.jpg", "abc");
    const auto refused = UploadRefused(tree.root(), kDrone);
    EXPECT_TRUE(refused.oneLineEach);
    // A multiset, because parallel workers may log the two failures in either order.
    EXPECT_EQ(refused.errors, (std::multiset<std::string>{
                                  "Error uploading file: unexpected status code: 404 (file " + tree.root() + "/tab\\there\\x7f.jpg, step PUT)",
                                  "Error uploading file: unexpected status code: 404 (file " + tree.root() + "/x\\nERR | forged.jpg, step PUT)",
                              }));
}

}  // namespace
