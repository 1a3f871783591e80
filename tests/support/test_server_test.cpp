#include "support/test_server.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::TestServer;

TEST(TestServer, AnswersOnLoopbackWithHandlersFromEitherPlace) {
    TestServer server([](httplib::Server& configured) {
        configured.Get("/early", [](const httplib::Request&, httplib::Response& res) { res.set_content("early", "text/plain"); });
    });
    server.server().Get("/late", [](const httplib::Request&, httplib::Response& res) { res.set_content("late", "text/plain"); });
    ASSERT_GT(server.port(), 0);
    EXPECT_EQ(server.URL(), "http://127.0.0.1:" + std::to_string(server.port()));

    httplib::Client client("127.0.0.1", server.port());
    for (const std::string path : {"early", "late"}) {
        auto reply = client.Get("/" + path);
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 200) << path;
        EXPECT_EQ(reply->body, path);
    }
}

TEST(TestServer, StopsAndJoinsEvenWhenDestroyedRightAfterItStarted) {
    // A stop that came before the accept loop ran would leave the loop, and the join, waiting.
    for (int i = 0; i < 50; ++i) TestServer server;
}

}  // namespace
