/*
 * Checks both steps a message from the page goes through: DecodePageMessage turns JSON text into a
 * typed message or an error, and Bridge::Call looks up a method by name and runs it. In both, bad
 * input has to come back as an error result and not as an exception.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using shell::DecodePageMessage;
using shell::PageMessage;

TEST(DecodePageMessage, AcceptsTheFourKinds) {
    const auto call = DecodePageMessage(R"({"kind":"call","name":"app.App.Reset","values":[]})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->kind, PageMessage::Kind::Call);
    EXPECT_EQ(call->name, "app.App.Reset");

    const auto emit = DecodePageMessage(R"({"kind":"emit","name":"DRONE_SELECTED","values":[{"Dir":"/a"}]})");
    ASSERT_TRUE(emit);
    EXPECT_EQ(emit->kind, PageMessage::Kind::Emit);
    EXPECT_EQ(emit->values, json::parse(R"([{"Dir":"/a"}])"));

    const auto open = DecodePageMessage(R"({"kind":"openURL","url":"https://example.test/"})");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->url, "https://example.test/");

    const auto drop = DecodePageMessage(R"({"kind":"fileDrop","enabled":true})");
    ASSERT_TRUE(drop);
    EXPECT_TRUE(drop->enabled);
}

// Each text breaks one rule: not JSON, not an object, a kind of the wrong type or unknown, or a
// field that is missing, empty or of the wrong type.
TEST(DecodePageMessage, RefusesMalformedMessages) {
    for (const char* text : {"", "null", "[]", "{", R"({"kind":5})", R"({"kind":"call"})",
                             R"({"kind":"call","name":"","values":[]})", R"({"kind":"call","name":"x","values":{}})",
                             R"({"kind":"emit","name":"E"})", R"({"kind":"openURL"})", R"({"kind":"fileDrop"})",
                             R"({"kind":"eval","name":"x","values":[]})"}) {
        EXPECT_FALSE(DecodePageMessage(text)) << text;
    }
}

TEST(DecodePageMessage, RefusesOversizedMessagesUnread) {
    // One byte over the limit. Blanks are not valid JSON either, so the exact message below proves
    // that the size was checked before parsing.
    const std::string huge(shell::kMaxMessageBytes + 1, ' ');
    const auto result = DecodePageMessage(huge);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "message too large");
}

TEST(Bridge, ChecksArityAndCatchesExceptionsOfTheMethod) {
    // Each entry gives a name, the number of arguments and the function. Echo reads its first
    // argument unchecked by itself and relies on the bridge to refuse an empty list.
    shell::Bridge bridge({
        {"app.App.Echo", 1, [](const json& arguments) -> base::Result<json> { return arguments.at(0); }},
        {"app.App.Throws", 0, [](const json&) -> base::Result<json> { throw std::runtime_error("boom"); }},
    });
    EXPECT_EQ(*bridge.Call("app.App.Echo", json::array({"x"})), "x");
    EXPECT_EQ(bridge.Call("app.App.Echo", json::array()).error().message, "app.App.Echo takes 1 argument(s), got 0");
    EXPECT_EQ(bridge.Call("app.App.Nope", json::array()).error().message, "unknown method: app.App.Nope");
    // The exception's text is returned behind the method's name, so the caller can tell which call
    // failed.
    EXPECT_EQ(bridge.Call("app.App.Throws", json::array()).error().message, "app.App.Throws: boom");
}

}  // namespace
