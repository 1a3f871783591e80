#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

// Text at the Windows API: UTF-8 inside the program, UTF-16 only at the call.
namespace platform::windows {

[[nodiscard]] std::wstring Wide(std::string_view utf8);
[[nodiscard]] std::string Narrow(std::wstring_view utf16);

// A path for the wide file calls: '/' becomes '\', and an absolute path gets the "\\?\" prefix
// ("\\?\UNC\" for a share), so that it may be longer than 260 characters. A relative path is
// only converted.
[[nodiscard]] std::wstring FilePath(std::string_view utf8);
// The same for a path object (its UTF-8 text).
[[nodiscard]] std::wstring FilePathOf(const std::filesystem::path& path);

// The system's text for an error code, in UTF-8, without the trailing line break.
[[nodiscard]] std::string ErrorText(DWORD code);

// Closes a handle on every path out.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.release();
        }
        return *this;
    }
    ~Handle() { reset(); }

    [[nodiscard]] HANDLE get() const { return handle_; }
    [[nodiscard]] bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }
    void reset() {
        if (valid()) (void)::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace platform::windows
