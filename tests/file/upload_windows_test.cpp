// Upload run cases of Windows names: DEL is the only control character one can hold, and a name
// outside the ANSI code page must reach the log as it is.
#include <gtest/gtest.h>

#include <string>

#include "file/upload_client.hpp"
#include "support/temp_tree.hpp"
#include "shared_fixtures.hpp"

namespace {

using testing_support::TempTree;
using testing_support::UploadRefused;
using testing_support::kDrone;

TEST(UploadRunLogs, EveryFailureNamesItsFileInUtf8WithDeleteEscaped) {
    TempTree tree;
    tree.File("del\x7f.jpg", "abc");
    tree.File("飛行 Zürich é.jpg", "abc");  // outside the Western (1252) code page
    tree.File("%s%n 100%.jpg", "abc");  // not a format
    const auto refused = UploadRefused(tree.root(), kDrone);
    const std::string prefix = "Error uploading file: unexpected status code: 404 (file " + tree.root();
    EXPECT_EQ(refused.errors, (std::multiset<std::string>{
                                  prefix + "/%s%n 100%.jpg, step PUT)",
                                  prefix + "/飛行 Zürich é.jpg, step PUT)",
                                  prefix + "/del\\x7f.jpg, step PUT)",
                              }));
}

}  // namespace
