/*
 * Checks the random strings, the HTML escaping and the Base64 and form encodings against fixed
 * expected texts, plus a round trip for Base64URL. The tests share no state and need no server.
 */
#include <gtest/gtest.h>

#include "oidc/encoding.hpp"
#include "oidc/secrets.hpp"

namespace oidc {
namespace {

TEST(RandString, SixteenBytesGiveTwentyTwoBase64URLCharactersWithoutPadding) {
    auto first = randString(16);
    auto second = randString(16);
    ASSERT_TRUE(first && second);
    // Base64 carries 6 bits a character: 128 bits need 22 characters, 256 bits need 43.
    EXPECT_EQ(first->size(), 22u);
    EXPECT_EQ(first->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(randString(32)->size(), 43u);
}

TEST(HTMLEscape, LeavesNoMarkupAndNoWayOutOfAQuotedAttribute) {
    EXPECT_EQ(HTMLEscape(R"(<script>alert("x" + 'y')</script> & co)"),
              "&lt;script&gt;alert(&quot;x&quot; + &#39;y&#39;)&lt;/script&gt; &amp; co");
    // Text that is already escaped is escaped again.
    EXPECT_EQ(HTMLEscape("&amp;"), "&amp;amp;");
    EXPECT_EQ(HTMLEscape("Zugriff verweigert: é"), "Zugriff verweigert: é");
}

TEST(Base64URL, RoundTripsEveryLengthAndRejectsNonCanonicalText) {
    std::string bytes;
    // Lengths 0 to 69 cover each remainder modulo 3, and i * 37 passes 127 from i = 4, so high
    // bytes occur too.
    for (int i = 0; i < 70; ++i) {
        auto decoded = Base64URLDecode(Base64URLEncode(bytes));
        ASSERT_TRUE(decoded) << i;
        EXPECT_EQ(*decoded, bytes) << i;
        bytes += static_cast<char>(i * 37);
    }
    // The bits group as 62, 63 and 60: the first two are where this alphabet differs from plain
    // Base64.
    EXPECT_EQ(Base64URLEncode("\xfb\xff"), "-_8");
    for (const char* bad : {"ab=", "a", "ab+c", "ab/c", "a b", "AB", "ABC"}) {
        // "AB" and "ABC" carry stray low bits: not how an encoder writes them.
        EXPECT_FALSE(Base64URLDecode(bad)) << bad;
    }
    EXPECT_TRUE(Base64URLDecode("AA"));
    EXPECT_EQ(Base64Encode("ab"), "YWI=");
}

TEST(FormEncoding, EscapesLikeAFormAndDecodesRepeatedAndOddInput) {
    EXPECT_EQ(QueryEscape("a b&c=d/é~_.-"), "a+b%26c%3Dd%2F%C3%A9~_.-");
    EXPECT_EQ(EncodeFormSorted({{"state", "s"}, {"client_id", "c"}, {"nonce", "n"}}), "client_id=c&nonce=n&state=s");
    // Empty pieces and the bad escape in c are dropped, while an empty key is kept.
    const auto fields = DecodeForm("a=1&a=2&&b&c=%zz&d=%41+x&=e");
    const FormFields expected{{"a", "1"}, {"a", "2"}, {"b", ""}, {"d", "A x"}, {"", "e"}};
    EXPECT_EQ(fields, expected);
}

}  // namespace
}  // namespace oidc
