/*
 * Starts real servers on loopback and talks to them with a client. One test covers handlers
 * registered before and after listening begins, the other a stop that follows the start at once.
 */
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

namespace {

using testing_support::TestServer;

TEST(TestServer, AnswersOnLoopbackWithHandlersFromEitherPlace) {
    TestServer server([](httplib::Server& configured) {
        configured.Get("/early", [](const httplib::Request&, httplib::Response& res) { res.set_content("early", "text/plain"); });
    });
    // The server already listens here, but no request has been sent, so the handler list is not
    // read while it changes.
    server.server().Get("/late", [](const httplib::Request&, httplib::Response& res) { res.set_content("late", "text/plain"); });
    ASSERT_GT(server.port(), 0);
    EXPECT_EQ(server.URL(), "http://127.0.0.1:" + std::to_string(server.port()));

    httplib::Client client("127.0.0.1", server.port());
    for (const std::string path : {"early", "late"}) {
        auto reply = client.Get("/" + path);
        // The reply must be there before its status and body are read.
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 200) << path;
        EXPECT_EQ(reply->body, path);
    }
}

TEST(TestServer, StopsAndJoinsEvenWhenDestroyedRightAfterItStarted) {
    // A stop that came before the accept loop ran would leave the loop, and the join, waiting: every
    // destructor returns, and what it stopped no longer answers.
    auto cycles = std::async(std::launch::async, [] {
        std::vector<int> ports;
        // Repeated because the order in which the two threads get to run varies from one start to
        // the next.
        for (int i = 0; i < 50; ++i) {
            TestServer server;
            ports.push_back(server.port());
        }
        return ports;
    });
    ASSERT_EQ(cycles.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a destructor did not return";
    const auto ports = cycles.get();
    ASSERT_EQ(ports.size(), 50u);
    for (const int port : ports) EXPECT_GT(port, 0);
    httplib::Client client("127.0.0.1", ports.back());
    client.set_connection_timeout(std::chrono::seconds(5));
    // A false result means that no reply came: the last port is closed.
    EXPECT_FALSE(client.Get("/"));
}

}  // namespace
