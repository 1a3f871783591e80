/*
 * Checks which texts the journal's parsed types accept, and that its states and causes survive
 * being turned into text and back. Each kind of text has a table of named cases, and a
 * parameterized test compares whether Parse gave a value with what the case expects. The fixtures
 * are empty and exist to tie each table to its own test. The last test needs no table and loops
 * over the enumerators.
 */
#include "journal/types.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// The name also becomes part of the test's name, so it must be unique within its table and made of
// letters, digits or underscores. The text is a std::string so that it can hold a NUL or a
// generated run of characters.
struct TextCase {
    const char* name;
    std::string text;
    bool accepted;
};

// Names the case in test output instead of its bytes.
void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}


// A class of its own, because a table is instantiated for a fixture: with a shared one, each table
// would run against the tests of the other types too.
class IdentifierTest : public ::testing::TestWithParam<TextCase> {};

// One table serves three types, so a rule changed for just one of them fails here.
TEST_P(IdentifierTest, AcceptsOnlyTheShapeOfAnIdentifier) {
    const auto& c = GetParam();
    EXPECT_EQ(journal::MediaId::Parse(c.text).has_value(), c.accepted);
    EXPECT_EQ(journal::FlightTraceId::Parse(c.text).has_value(), c.accepted);
    EXPECT_EQ(journal::RunId::Parse(c.text).has_value(), c.accepted);
}

// The length limit is tested from both sides: 128 characters pass and 129 do not. Dots, dashes and
// underscores are accepted, while spaces, line breaks and the punctuation of URLs and queries are
// refused, which keeps signed addresses and bearer tokens out of the journal.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentifierTest,
    ::testing::Values(TextCase{"Uuid", "0b9e3a57-3c1e-4d6f-8e0a-7d1f2c3b4a59", true},
                      TextCase{"DottedName", "media_12.v2", true},
                      TextCase{"LongestAllowed", std::string(128, 'a'), true},
                      TextCase{"Empty", "", false},
                      TextCase{"TooLong", std::string(129, 'a'), false},
                      TextCase{"PresignedUrl", "https://storage.local/b/k?X-Amz-Signature=abc", false},
                      TextCase{"BearerToken", "Bearer eyJhbGciOi", false},
                      TextCase{"JwtWithPadding", "eyJ.eyJ=", false},
                      TextCase{"QueryString", "id?code=abc", false},
                      TextCase{"Newline", "id\nother", false}),
    [](const auto& param) { return std::string(param.param.name); });

class RelativePathTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(RelativePathTest, AcceptsOnlyACleanPathBelowTheTopFolder) {
    EXPECT_EQ(journal::RelativePath::Parse(GetParam().text).has_value(), GetParam().accepted);
}

// Dots are judged by whole path segments: "a..b/.hidden.jpg" passes, while a segment that is
// exactly ".." or "." is refused. The NUL case passes its length of 3, as the string would
// otherwise stop at the NUL and hold just "a".
INSTANTIATE_TEST_SUITE_P(Cases, RelativePathTest,
                         ::testing::Values(TextCase{"FileName", "IMG_0001.JPG", true},
                                           TextCase{"Nested", "flight 1/IMG_0001.JPG", true},
                                           TextCase{"DotsInsideAName", "a..b/.hidden.jpg", true},
                                           TextCase{"Empty", "", false},
                                           TextCase{"Absolute", "/home/pilot/IMG.JPG", false},
                                           TextCase{"Parent", "../IMG.JPG", false},
                                           TextCase{"CurrentFolder", "./IMG.JPG", false},
                                           TextCase{"TrailingSlash", "flight/", false},
                                           TextCase{"Url", "https://storage.local/b/k", false},
                                           TextCase{"Nul", std::string("a\0b", 3), false}),
                         [](const auto& param) { return std::string(param.param.name); });

class FolderPathTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(FolderPathTest, AcceptsOnlyACleanAbsolutePath) {
    EXPECT_EQ(journal::FolderPath::Parse(GetParam().text).has_value(), GetParam().accepted);
}

// The root is the one accepted path that ends in a slash; "/home/pilot/" is refused. Spaces inside
// a name are fine.
INSTANTIATE_TEST_SUITE_P(Cases, FolderPathTest,
                         ::testing::Values(TextCase{"Root", "/", true},
                                           TextCase{"Survey", "/home/pilot/survey 2026", true},
                                           TextCase{"Relative", "survey", false},
                                           TextCase{"Parent", "/home/../etc", false},
                                           TextCase{"DoubleSlash", "/home//pilot", false},
                                           TextCase{"TrailingSlash", "/home/pilot/", false},
                                           TextCase{"Url", "https://storage.local/b", false}),
                         [](const auto& param) { return std::string(param.param.name); });

class LabelTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(LabelTest, AcceptsOneLineOfTextThatIsNoAddress) {
    EXPECT_EQ(journal::Label::Parse(GetParam().text).has_value(), GetParam().accepted);
}

// Labels are looser than identifiers: spaces, an @ and non-ASCII characters pass. A URL, a line
// break, an empty text and a text of 321 characters do not.
INSTANTIATE_TEST_SUITE_P(Cases, LabelTest,
                         ::testing::Values(TextCase{"Email", "pilot@example.com", true},
                                           TextCase{"DroneName", "Kestrel 3 — north field", true},
                                           TextCase{"Empty", "", false},
                                           TextCase{"Url", "https://storage.local/b/k?sig=1", false},
                                           TextCase{"TwoLines", "a\nb", false},
                                           TextCase{"TooLong", std::string(321, 'a'), false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(StateTextTest, EveryStateAndCauseReadsBackAsItself) {
    using journal::Cause;
    using journal::FileState;
    using journal::RunState;
    // These lists are written by hand, so a new enumerator goes unchecked until it is added here.
    for (auto state : {RunState::Running, RunState::Completed, RunState::Failed, RunState::Cancelled, RunState::Discarded, RunState::TakenOver}) {
        // A text that cannot be read back gives no value, which does not equal the state, so it
        // fails as well.
        EXPECT_EQ(journal::RunStateFromText(journal::ToText(state)), state);
    }
    for (auto state : {FileState::Queued, FileState::Created, FileState::Sent, FileState::Uploaded, FileState::Skipped,
                       FileState::Failed}) {
        EXPECT_EQ(journal::FileStateFromText(journal::ToText(state)), state);
    }
    // None is a cause with a text of its own, and must read back as None and not as a missing
    // value.
    for (auto cause : {Cause::None, Cause::AlreadyUploaded, Cause::Unreadable, Cause::Changed, Cause::Rejected,
                       Cause::ServerError, Cause::NoReply, Cause::Cancelled, Cause::Other}) {
        EXPECT_EQ(journal::CauseFromText(journal::ToText(cause)), cause);
    }
    // An unknown word gives no value instead of falling back to some default state.
    EXPECT_FALSE(journal::FileStateFromText("done").has_value());
}

}  // namespace
