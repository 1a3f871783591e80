/*
 * Converts text between UTF-8 and UTF-16 and builds file paths and error messages on top. Each
 * path is tested for its kind with '/' separators, widened, turned to '\' and, if it carries the
 * "\\?\" prefix, rebuilt element by element. A conversion that fails gives an empty string, so
 * callers see no error.
 */
#include "platform/windows_text.hpp"

#include <algorithm>
#include <vector>

#include "platform/path_text.hpp"

namespace platform::windows {

std::wstring Wide(std::string_view utf8) {
    // MultiByteToWideChar fails on a zero length, so empty input returns early. The first call
    // only measures; the explicit size means no terminating null is counted.
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    (void)::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string Narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int size = static_cast<int>(utf16.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    (void)::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::wstring FilePath(std::string_view utf8) {
    const std::string path = PortableSeparators(utf8);
    const std::size_t root = RootLength(path);
    std::wstring wide;
    if (path.starts_with("//?/") || path.starts_with("//./")) {
        // Already prefixed, so a second prefix would break it.
        wide = Wide(path);
    } else if (root >= 3 && path[1] == ':') {
        wide = L"\\\\?\\" + Wide(path);
    } else if (root > 2 && path.starts_with("//")) {
        // The two leading slashes give way to the prefix: "//server/share/a" ends as
        // "\\?\UNC\server\share\a".
        wide = L"\\\\?\\UNC\\" + Wide(std::string_view(path).substr(2));
    } else {
        wide = Wide(path);
    }
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    if (wide.starts_with(L"\\\\?\\")) {
        // The prefix turns off the system's own cleaning: "." and ".." must not reach it. The root's
        // elements ("C:", or "UNC", the server and the share) stay.
        const std::size_t rootElements = wide.starts_with(L"\\\\?\\UNC\\") ? 3 : 1;
        std::vector<std::wstring_view> elements;
        // The elements are views into `wide`, which must stay unchanged until `cleaned` is built.
        std::wstring_view rest(wide);
        rest.remove_prefix(4);
        while (!rest.empty()) {
            const std::size_t end = rest.find(L'\\');
            const std::wstring_view element = rest.substr(0, end);
            rest.remove_prefix(end == std::wstring_view::npos ? rest.size() : end + 1);
            if (element.empty() || element == L".") continue;
            if (element == L"..") {
                // A surplus ".." stops at the root: "C:\a\..\..\b" drops "a", ignores the second
                // ".." and ends as "\\?\C:\b".
                if (elements.size() > rootElements) elements.pop_back();
                continue;
            }
            elements.push_back(element);
        }
        std::wstring cleaned = L"\\\\?\\";
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i > 0) cleaned.push_back(L'\\');
            cleaned.append(elements[i]);
        }
        if (elements.size() == rootElements) cleaned.push_back(L'\\');  // a drive's or share's root
        return cleaned;
    }
    return wide;
}

std::wstring FilePathOf(const std::filesystem::path& path) { return FilePath(FromPath(path)); }

std::string ErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores a pointer to its own buffer through
    // the cast argument, and LocalFree must release it.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        text = Narrow(std::wstring_view(buffer, length));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
            text.pop_back();
        }
    }
    if (buffer != nullptr) (void)::LocalFree(buffer);
    // Reached for unknown codes or when the system has no English text: 12345 gives "error 12345".
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

}  // namespace platform::windows
