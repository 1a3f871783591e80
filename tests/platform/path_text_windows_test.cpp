/*
 * Pins down the path rules for Windows: how much of a path is its root, how a UTF-8 path becomes
 * the wide form for system calls, and that text survives the conversion both ways. Paths come in
 * with forward slashes or mixed separators and go out to the system with backslashes.
 */
#include <gtest/gtest.h>

#include "platform/path_text.hpp"
#include "platform/windows_text.hpp"

namespace {

// The root includes the separator after it when there is one: "//server/share/Flights" gives 15,
// but "//server/share" gives 14. A drive without a slash, as in "D:Flights", has a root of 2.
TEST(PathText, WindowsRootsAreKeptWhole) {
    struct Case {
        const char* name;
        const char* path;
        std::size_t root;
    };
    const std::vector<Case> cases = {
        {"drive root", "C:/", 3},
        {"drive folder", "c:/Flights/F1", 3},
        {"drive's current folder", "D:Flights", 2},
        {"root of the current drive", "/Flights", 1},
        {"relative", "Flights/F1", 0},
        {"share", "//server/share/Flights", 15},
        {"share alone", "//server/share", 14},
        {"server without a share", "//server", 0},
        {"long drive path", "//?/C:/Flights", 7},
        {"long share path", "//?/UNC/server/share/Flights", 21},
        {"device", "//./COM1", 4},
        {"empty", "", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::RootLength(c.path), c.root) << c.name;
}

TEST(PathText, FilePathsForTheWideCallsAreLongAndClean) {
    struct Case {
        const char* name;
        const char* path;
        const wchar_t* wide;
    };
    const std::vector<Case> cases = {
        {"drive path", "C:/Flights/F1", L"\\\\?\\C:\\Flights\\F1"},
        {"drive root", "C:/", L"\\\\?\\C:\\"},
        {"mixed separators", "C:\\Flights/F1\\a.jpg", L"\\\\?\\C:\\Flights\\F1\\a.jpg"},
        {"dots", "C:/Flights/./F1/../F2/", L"\\\\?\\C:\\Flights\\F2"},
        {"dots above the root", "C:/../../Flights", L"\\\\?\\C:\\Flights"},
        {"share", "//server/share/Flights", L"\\\\?\\UNC\\server\\share\\Flights"},
        {"dots above a share", "//server/share/../x", L"\\\\?\\UNC\\server\\share\\x"},
        {"already long", "//?/C:/Flights", L"\\\\?\\C:\\Flights"},
        {"relative", "Flights/F1", L"Flights\\F1"},
        {"reserved name and trailing dot and space", "C:/F/CON.jpg/x. /y ", L"\\\\?\\C:\\F\\CON.jpg\\x. \\y "},
        {"non-ASCII", "C:/Volo Zürich é/日本.jpg", L"\\\\?\\C:\\Volo Z\u00fcrich \u00e9\\\u65e5\u672c.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::windows::FilePath(c.path), std::wstring(c.wide)) << c.name;
}

TEST(PathText, Utf8AndUtf16RoundTripWithoutTheAnsiCodePage) {
    // The emoji lies outside the 16-bit range and takes two UTF-16 units, so a conversion that
    // works unit by unit would break it.
    for (const std::string text : {"", "plain", "Volo Zürich é", "日本語", "emoji 🚁"}) {
        EXPECT_EQ(platform::windows::Narrow(platform::windows::Wide(text)), text) << text;
        EXPECT_EQ(platform::FromPath(platform::ToPath(text)), text) << text;
    }
    // Compared with a fixed wide literal, because a round trip alone would also pass if both
    // directions were wrong in the same way.
    EXPECT_EQ(platform::ToPath("é").wstring(), L"\u00e9");
    EXPECT_EQ(platform::PortableSeparators("C:\\a\\b/c"), "C:/a/b/c");
}

}  // namespace
