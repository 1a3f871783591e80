/*
 * Joins relative names to the tree's root, makes plain files and folders there, and hands paths
 * back as text with '/' separators on either platform.
 */
#include "support/temp_tree.hpp"

#include <fstream>
#include <system_error>

#include "platform/path_text.hpp"

namespace testing_support {

namespace fs = std::filesystem;

std::string TempTree::root() const { return platform::PortableSeparators(platform::FromPath(root_)); }

std::string TempTree::Path(const std::string& relative) const {
    return platform::PortableSeparators(platform::FromPath(root_ / platform::ToPath(relative)));
}

std::string TempTree::File(const std::string& relative, const std::string& content) const {
    const auto path = root_ / platform::ToPath(relative);
    // An ofstream makes no folders, so the parents must exist before the file is opened.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return Path(relative);
}

std::string TempTree::Dir(const std::string& relative) const {
    fs::create_directories(root_ / platform::ToPath(relative));
    return Path(relative);
}

}  // namespace testing_support
