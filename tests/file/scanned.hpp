#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file/file_handler.hpp"
#include "file/tree_memory.hpp"

namespace testing_support {

// A scan as the hand-off makes it, into a tree with a top folder for the path as given. The result
// keeps the tree: its files point into the tree's memory.
class Scanned {
public:
    Scanned(const std::string& path, std::string_view drone, std::vector<file::SkippedEntry>* skipped = nullptr)
        : tree_(std::make_unique<file::tree>(path)) {
        file::FileHandler handler{nullptr};
        if (auto listed = handler.handleDir(path, tree_->top(), drone, skipped); !listed) error_ = listed.error();
    }

    explicit operator bool() const { return !error_; }
    [[nodiscard]] const base::Error& error() const { return *error_; }
    const file::folder* operator->() const { return &tree_->top(); }
    const file::folder& operator*() const { return tree_->top(); }

private:
    std::unique_ptr<file::tree> tree_;
    std::optional<base::Error> error_;
};

}  // namespace testing_support
