/*
 * Drives PageChannel without a browser or a window. A test hands JSON envelopes to Receive as if
 * the page had sent them, bound calls and listeners run on tasks_, and whatever is meant for the
 * page is queued in FakeUi. Only RunPending, called on the test's own thread, runs that queue and
 * lets FakeView record the parsed posts. The gap between queueing and running is what several
 * tests use to change or remove the view in between. FillScript is checked on its own at the end.
 */
#include "shell/win32/page_channel.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "shell/headless_shell.hpp"
#include "support/latch.hpp"
#include "shell/win32/page_origin.hpp"

namespace shell::win32 {
namespace {

// The web view: its current document and what was posted to it.
class FakeView final : public PageView {
public:
    // Tests also pass this as the sender of a message, and overwrite it to play a navigation to
    // another page.
    std::string source = std::string(kOrigin) + "/";
    std::vector<nlohmann::json> posted;

    std::string Source() const override { return source; }
    // The parse throws on text that is not JSON, so such a post fails the test. The vector has no
    // lock and relies on being filled from RunPending on the test's thread.
    void PostText(const std::string& text) override { posted.push_back(nlohmann::json::parse(text)); }
};

// Plays the UI thread: what the channel posts waits until the test runs it.
class FakeUi {
public:
    // The returned function keeps a raw pointer to this object, which therefore has to outlive
    // whoever holds it. The lock is there because tasks may post from their own threads.
    PostToUi Poster() {
        return [this](std::function<void()> function) {
            const std::lock_guard lock(mutex_);
            pending_.push_back(std::move(function));
        };
    }
    void RunPending() {
        std::deque<std::function<void()>> batch;
        {
            const std::lock_guard lock(mutex_);
            // The queue is taken under the lock but run after its release. A function that posts
            // again would otherwise lock the same non-recursive mutex twice; as it is, its post
            // waits for the next RunPending.
            batch.swap(pending_);
        }
        for (auto& function : batch) function();
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
};

// Envelope(7, m) gives {"id":7,"message":m}. Callers write an empty argument list as
// json::array(), because bare braces would not make an array.
std::string Envelope(int id, const nlohmann::json& message) { return nlohmann::json{{"id", id}, {"message", message}}.dump(); }

class PageChannelTest : public ::testing::Test {
protected:
    PageChannelTest() {
        // The channel starts with a view attached; a test that needs it gone calls
        // SetView(nullptr) itself.
        channel_.SetView(&view_);
    }

    // Runs what the page's message started, then what it posted to the UI thread.
    void Settle() {
        // Waiting comes first: a task queues its answer while it runs, so emptying the queue
        // earlier could miss it.
        tasks_.WaitIdle();
        ui_.RunPending();
    }

    // Each binding is a name, its argument count and the function. Add indexes two arguments
    // without looking at the size, so it depends on the channel refusing a wrong count before the
    // call.
    std::vector<Binding> Bindings() {
        return {{"app.App.Add", 2,
                 [](const nlohmann::json& arguments) -> base::Result<nlohmann::json> {
                     return arguments[0].get<int>() + arguments[1].get<int>();
                 }},
                {"app.App.Fail", 0, [](const nlohmann::json&) -> base::Result<nlohmann::json> { return base::Fail("no way"); }}};
    }

    HeadlessShell shell_;
    TaskGroup tasks_;
    FakeUi ui_;
    FakeView view_;
    // Declared last, so that it is built after the members it is given and destroyed before them;
    // the poster points into ui_.
    PageChannel channel_{Bindings(), kOrigin, {.shell = shell_, .tasks = tasks_, .postToUi = ui_.Poster()}};
};

TEST_F(PageChannelTest, ABoundCallIsAnsweredWithTheSameJsonAsOnLinux) {
    channel_.Receive(view_.source, Envelope(7, {{"kind", "call"}, {"name", "app.App.Add"}, {"values", {2, 3}}}), {});
    Settle();
    ASSERT_EQ(view_.posted.size(), 1u);
    // The id comes back unchanged, which is how the page matches a reply to its call; 2 + 3 gives
    // the result 5.
    EXPECT_EQ(view_.posted[0], (nlohmann::json{{"type", "reply"}, {"id", 7}, {"ok", true}, {"result", 5}}));
}

TEST_F(PageChannelTest, AFailedOrMiscountedCallRejectsWithTheErrorText) {
    channel_.Receive(view_.source, Envelope(1, {{"kind", "call"}, {"name", "app.App.Fail"}, {"values", nlohmann::json::array()}}), {});
    channel_.Receive(view_.source, Envelope(2, {{"kind", "call"}, {"name", "app.App.Add"}, {"values", {1}}}), {});
    channel_.Receive(view_.source, Envelope(3, {{"kind", "call"}, {"name", "app.App.Missing"}, {"values", nlohmann::json::array()}}), {});
    Settle();
    ASSERT_EQ(view_.posted.size(), 3u);
    // The three calls may finish in any order, so the replies are looked up by id and not by
    // position. An id that was never answered reads as an empty text and fails its comparison.
    std::map<int, std::string> errors;
    for (const auto& reply : view_.posted) {
        EXPECT_FALSE(reply["ok"].get<bool>());
        errors[reply["id"].get<int>()] = reply["error"].get<std::string>();
    }
    EXPECT_EQ(errors[1], "no way");
    EXPECT_EQ(errors[2], "app.App.Add takes 2 argument(s), got 1");
    EXPECT_EQ(errors[3], "unknown method: app.App.Missing");
}

TEST_F(PageChannelTest, AForeignPageIsNeitherHeardNorAnswered) {
    // Two of these begin with the whole of kOrigin and go on with ".evil" or "x", so comparing
    // prefixes alone would let them in. An empty source counts as foreign too.
    for (const char* foreign : {"https://evil.example/", "http://zovarez.localhost.evil/", "http://zovarez.localhostx/",
                                "app://zovarez/", ""}) {
        channel_.Receive(foreign, Envelope(1, {{"kind", "call"}, {"name", "app.App.Add"}, {"values", {1, 1}}}), {});
    }
    Settle();
    EXPECT_TRUE(view_.posted.empty());
    EXPECT_TRUE(shell_.Logged(LogLevel::Warning, "bridge: message from a foreign page"));

    // Our own page asked, then the view went elsewhere before the answer: the answer is dropped.
    channel_.Receive(view_.source, Envelope(2, {{"kind", "call"}, {"name", "app.App.Add"}, {"values", {1, 1}}}), {});
    // The reply to id 2 is already queued when the source changes below. Dropping it therefore
    // requires the source to be looked at when the queued function runs, not when it is posted.
    tasks_.WaitIdle();
    view_.source = "https://evil.example/";
    channel_.Emit("SOME_EVENT", nlohmann::json::array({1}));
    ui_.RunPending();
    EXPECT_TRUE(view_.posted.empty());
}

TEST_F(PageChannelTest, MalformedMessagesAreRefusedWithAWarning) {
    // 1e300 is a valid JSON number but far outside the range of int. The last text is one byte
    // over the limit and is not JSON either, so its warning shows that the size is checked before
    // parsing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "bridge: message is not a JSON object"},
        {"[1,2]", "bridge: message is not a JSON object"},
        {R"({"message": {"kind": "emit", "name": "X", "values": []}})", "bridge: message has no id"},
        {R"({"id": "1", "message": {"kind": "emit", "name": "X", "values": []}})", "bridge: message has no id"},
        {R"({"id": 1, "message": {"kind": "teleport"}})", "bridge: unknown message kind: teleport"},
        {R"({"id": 1, "message": {"kind": "call", "name": "app.App.Add", "values": {}}})", "bridge: message values are not a list"},
        {R"({"drop": {"x": "1", "y": 2}})", "bridge: drop has no coordinates"},
        {R"({"drop": {"x": 1e300, "y": 2}})", "bridge: drop has no coordinates"},
        {std::string(kMaxMessageBytes + 1, ' '), "bridge: message too large"},
    };
    for (const auto& [text, warning] : cases) {
        channel_.Receive(view_.source, text, {});
        // Looked up before Settle, so the refusal has to be logged within Receive itself. No case
        // gets a reply, not even those with a usable id.
        EXPECT_TRUE(shell_.Logged(LogLevel::Warning, warning)) << warning;
    }
    Settle();
    EXPECT_TRUE(view_.posted.empty());
}

TEST_F(PageChannelTest, EventsGoBothWaysAndNativeListenersRunOnTasks) {
    // One count for the page's emit and one for the channel's own Emit: the native listener hears
    // both.
    testing_support::Latch heard(2);
    std::vector<nlohmann::json> values;
    std::mutex mutex;
    channel_.Listen("DRONE_SELECTED", [&](const Values& got) {
        {
            const std::lock_guard lock(mutex);
            values.push_back(got);
        }
        heard.count_down();
    });
    channel_.Receive(view_.source, Envelope(4, {{"kind", "emit"}, {"name", "DRONE_SELECTED"}, {"values", {"a"}}}), {});
    channel_.Emit("DRONE_SELECTED", "b");  // a single value travels as a list of one
    heard.wait();
    Settle();
    // Two posts, not three: the page's own event is answered with a null result but not sent back
    // to it. The fixed order means that the reply is queued before Emit queues its event.
    ASSERT_EQ(view_.posted.size(), 2u);
    EXPECT_EQ(view_.posted[0], (nlohmann::json{{"type", "reply"}, {"id", 4}, {"ok", true}, {"result", nullptr}}));
    EXPECT_EQ(view_.posted[1], (nlohmann::json{{"type", "event"}, {"name", "DRONE_SELECTED"}, {"values", {"b"}}}));
    EXPECT_EQ(values.size(), 2u);
}

TEST_F(PageChannelTest, OpenURLGoesToTheShell) {
    channel_.Receive(view_.source, Envelope(5, {{"kind", "openURL"}, {"url", "https://example.com/help"}}), {});
    // The URL is read only after settling, so the test does not depend on which thread opens it.
    Settle();
    EXPECT_EQ(shell_.OpenedURLs(), std::vector<std::string>{"https://example.com/help"});
}

TEST_F(PageChannelTest, DropsReachPageAndCallbacksOnlyWhileThePageIsRegistered) {
    std::mutex mutex;
    std::vector<std::tuple<int, int, std::vector<std::string>>> drops;
    channel_.AddDropCallback([&](int x, int y, const std::vector<std::string>& paths) {
        const std::lock_guard lock(mutex);
        drops.emplace_back(x, y, paths);
    });
    // The expected x is 120, not 121: coordinates are cut to whole numbers, not rounded. The paths
    // travel beside the message as Receive's third argument, not inside the JSON.
    const std::string drop = R"({"drop": {"x": 120.6, "y": 40}})";
    const std::vector<std::string> paths = {"C:\\Flights\\Day 1", "C:\\Flights\\Ünïcode.jpg"};

    channel_.Receive(view_.source, drop, paths);  // not registered yet
    Settle();
    EXPECT_TRUE(view_.posted.empty());

    channel_.Receive(view_.source, Envelope(1, {{"kind", "fileDrop"}, {"enabled", true}}), {});
    channel_.Receive(view_.source, drop, paths);
    channel_.Receive(view_.source, drop, {});  // a drop without files is no drop
    Settle();
    // The first post is the reply to the registration and the second is the drop; the drop without
    // files adds neither a post nor a callback.
    ASSERT_EQ(view_.posted.size(), 2u);
    EXPECT_EQ(view_.posted[1], (nlohmann::json{{"type", "drop"}, {"x", 120}, {"y", 40}, {"paths", paths}}));
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], std::make_tuple(120, 40, paths));

    channel_.Receive(view_.source, Envelope(2, {{"kind", "fileDrop"}, {"enabled", false}}), {});
    channel_.Receive(view_.source, drop, paths);
    Settle();
    EXPECT_EQ(drops.size(), 1u);
    EXPECT_EQ(view_.posted.size(), 3u);  // the reply to the unregistration only
}

TEST_F(PageChannelTest, NothingIsPostedOnceTheViewIsGone) {
    channel_.Receive(view_.source, Envelope(1, {{"kind", "call"}, {"name", "app.App.Add"}, {"values", {1, 1}}}), {});
    // Lets the reply be queued while the view is still set, so that the queued function is what
    // meets the missing view.
    tasks_.WaitIdle();
    channel_.SetView(nullptr);
    ui_.RunPending();
    EXPECT_TRUE(view_.posted.empty());
}

TEST(FillScript, PutsTheMethodsAndTheQuotedOriginIntoEveryPlaceholder) {
    // The origin stands twice in the template to show that every occurrence is replaced. It goes
    // in with its quotes, so the template must not add its own.
    const std::string script = FillScript("const m = __ZOVAREZ_METHODS__; if (o === __ZOVAREZ_ORIGIN__ || __ZOVAREZ_ORIGIN__) {}",
                                          {"app.App.A", "app.App.B"}, "http://zovarez.localhost");
    EXPECT_EQ(script,
              R"(const m = ["app.App.A","app.App.B"]; if (o === "http://zovarez.localhost" || "http://zovarez.localhost") {})");
}

}  // namespace
}  // namespace shell::win32
