/*
 * Sends requests through net::Perform and net::Send to a server in the same process, then compares
 * what the server received with what the caller got back. In the HttpTest fixture one handler
 * answers the requests as their query asks and stores each in seen_, which the tests read through
 * Requests(). Tests that need a handler of their own, a silent peer or a refused connection set
 * these up themselves. Connections stay open on the calling thread after a request, so the fixture
 * closes them at the end of each test.
 */
#include "net/http.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/temp_tree.hpp"
#include "support/test_server.hpp"

namespace {

using testing_support::TempTree;
using testing_support::TestServer;

struct Seen {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    int remotePort = 0;
};

std::string Header(const httplib::Headers& headers, const std::string& name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<none>") : it->second;
}

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs on the server's threads, hence the lock. The query drives the reply: "?status=403"
        // sets the status and "?size=1000" gives a body of 1000 characters. Without them the reply
        // is 200 with the body "ok".
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            seen_.push_back({req.method, req.path, req.headers, req.body, req.remote_port});
            res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 200;
            res.set_header("X-Reply", "yes");
            if (res.status == 204) return;  // no body may follow
            res.set_content(req.has_param("size") ? std::string(std::stoul(req.get_param_value("size")), 'r') : "ok",
                            "text/plain");
        };
        server_.server().Get(".*", record);
        server_.server().Post(".*", record);
        server_.server().Put(".*", record);
        server_.server().Delete(".*", record);
    }

    // Closes this thread's kept connections before server_ is destroyed. Otherwise the server's
    // stop would have to wait until the idle connection times out.
    void TearDown() override { net::CloseThreadConnections(); }

    // Returns a copy made under the lock, so a test can walk through it without holding mutex_. A
    // copy taken earlier doesn't grow, so call it again after further requests.
    std::vector<Seen> Requests() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    TestServer server_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

TEST_F(HttpTest, PostSendsBodyAndHeadersAsGiven) {
    net::Request request;
    request.method = "POST";
    request.url = server_.URL() + "/v1/things";
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer "}};
    request.body = R"({"a":1})";
    auto response = net::Perform(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "ok");
    // The server sets "X-Reply" and the lookup asks for "x-reply": header names are matched
    // without regard to case.
    EXPECT_EQ(response->HeaderValue("x-reply"), "yes");
    EXPECT_EQ(response->HeaderValue("X-Missing"), std::nullopt);

    const auto seen = Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1/things");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    EXPECT_EQ(Header(seen[0].headers, "Content-Type"), "application/json");
    // The body {"a":1} is 7 bytes long.
    EXPECT_EQ(Header(seen[0].headers, "Content-Length"), "7");
    // A header whose value ends in a space (an empty bearer token) arrives as it was given, less
    // the trailing white space that HTTP drops.
    EXPECT_EQ(Header(seen[0].headers, "Authorization").substr(0, 6), "Bearer");
    // With an Expect header a client may hold the body back until the server sends an interim
    // reply, which costs a wait on servers that send none.
    EXPECT_EQ(Header(seen[0].headers, "Expect"), "<none>");
}

TEST_F(HttpTest, EmptyPostCarriesZeroLengthAndNoFormContentType) {
    net::Request request;
    request.method = "POST";
    request.url = server_.URL() + "/done";
    auto response = net::Perform(request);
    ASSERT_TRUE(response) << response.error().message;
    const auto seen = Requests();
    ASSERT_EQ(seen.size(), 1u);
    // A POST without a body must still state its length, or a server may refuse it or wait for
    // content. No Content-Type may be made up for it either.
    EXPECT_EQ(Header(seen[0].headers, "Content-Length"), "0");
    EXPECT_EQ(Header(seen[0].headers, "Content-Type"), "<none>");
}

TEST_F(HttpTest, FileBodyIsStreamedByteExact) {
    TempTree dir;
    std::string content;
    // The pattern repeats every 251 bytes, a prime, so it never lines up with buffers of a power
    // of two: a block lost, doubled or swapped changes the content. The extra 17 bytes make the
    // last block a partial one. The product stays below 98 million, well within an int.
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) content.push_back(static_cast<char>(i * 31 % 251));
    const auto path = dir.File("blob.bin", content);

    net::Request request;
    request.method = "PUT";
    request.url = server_.URL() + "/blob?sig=secret";
    request.headers = {{"Content-Type", "image/jpeg"}};
    request.bodyFile = path;
    // Progress is told on the sending thread, rising to the whole body.
    std::vector<std::int64_t> progress;
    const auto sender = std::this_thread::get_id();
    bool otherThread = false;
    request.onUploadProgress = [&](std::int64_t sent) {
        otherThread = otherThread || std::this_thread::get_id() != sender;
        progress.push_back(sent);
    };
    auto response = net::Perform(request);
    ASSERT_TRUE(response) << response.error().message;
    ASSERT_FALSE(progress.empty());
    // Equal neighbours pass, so the same count may be told twice, but it may never fall.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), static_cast<std::int64_t>(content.size()));
    EXPECT_FALSE(otherThread);
    const auto seen = Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(Header(seen[0].headers, "Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(Header(seen[0].headers, "Content-Type"), "image/jpeg");
    EXPECT_EQ(Header(seen[0].headers, "Expect"), "<none>");
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print two strings of 3 MiB.
    EXPECT_TRUE(seen[0].body == content);
}

TEST(Http, TheSentBodyIsToldOnceBeforeTheReplyArrives) {
    TempTree dir;
    const auto path = dir.File("blob.bin", std::string(1024 * 1024 + 3, 'b'));
    // Raised by the client's callback and read on the server's thread, so it must be atomic.
    // Declared before the server, it outlives the handler that refers to it.
    std::atomic<int> told{0};
    TestServer server;
    // The reply waits until the sender has said its body is out: told only after the reply, the
    // request would fail.
    server.server().Put(".*", [&](const httplib::Request& req, httplib::Response& res) {
        // The deadline ends the wait if the callback never comes. The handler then answers 500,
        // and the test fails instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (told.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Demands exactly one call by the time of the reply. The check after the request repeats
        // this, to catch a second call made when the reply comes in.
        res.status = told.load() == 1 && req.body.size() == 1024 * 1024 + 3 ? 200 : 500;
    });
    net::Request request;
    request.method = "PUT";
    request.url = server.URL() + "/blob";
    request.bodyFile = path;
    request.onBodySent = [&] { ++told; };
    auto response = net::Perform(request);
    // No fixture does this here, and it must come before the ASSERT, which may leave the test
    // early.
    net::CloseThreadConnections();
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(told.load(), 1);
}

TEST_F(HttpTest, AnyStatusIsAResponseNotAnError) {
    for (int status : {201, 204, 403, 409, 500}) {
        net::Request request;
        request.method = "POST";
        request.url = server_.URL() + "/x?status=" + std::to_string(status);
        auto response = net::Perform(request);
        // The result holds an error only when the transfer itself fails. A 403 or 500 is a
        // completed transfer, and 204 covers a reply without a body.
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->status, status);
    }
}

TEST_F(HttpTest, ReplyLongerThanTheLimitIsAnErrorUnlessDiscarded) {
    net::Request request;
    request.url = server_.URL() + "/big?size=100000";
    // The reply has 100000 bytes, a hundred times the limit, so keeping it must fail.
    request.maxResponseBytes = 1000;
    auto response = net::Perform(request);
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().message.find("reply body exceeds 1000 bytes"), std::string::npos);

    // The limit of 1000 still stands in the request, but it doesn't apply to a body that is thrown
    // away: the same long reply now succeeds and the body is empty.
    request.responseBody = net::ResponseBody::Discard;
    response = net::Perform(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(response->body.empty());

    // Exactly at the limit is fine.
    request.responseBody = net::ResponseBody::Keep;
    request.url = server_.URL() + "/big?size=1000";
    response = net::Perform(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body.size(), 1000u);
}

TEST_F(HttpTest, ConnectionIsReusedOnTheSameThread) {
    net::Request request;
    request.url = server_.URL() + "/a";
    ASSERT_TRUE(net::Perform(request));
    request.method = "POST";
    request.body = "x";
    ASSERT_TRUE(net::Perform(request));
    const auto seen = Requests();
    ASSERT_EQ(seen.size(), 2u);
    // The remote port is the client's end of the connection. A second connection would come from
    // another port, so equal ports show that the POST went out over the connection of the GET
    // before it.
    EXPECT_EQ(seen[0].remotePort, seen[1].remotePort);
}

// The thread's handle is not reset between requests: nothing of one request (method, body, size,
// headers, a failed open) may carry over to the next.
TEST_F(HttpTest, EachRequestOfAThreadGoesOutAsGivenWhateverCameBefore) {
    TempTree dir;
    const auto file = dir.File("f.bin", std::string(70000, 'f'));
    // One request of the sequence. When fromFile is set, body is ignored and the content comes
    // from the shared file of 70000 bytes, or from a missing one if fails is set too.
    struct Step {
        const char* method;
        std::string body;
        bool fromFile = false;
        std::string contentType;  // "" for none given
        bool fails = false;       // the body file cannot be opened
    };
    // The order matters, as each step would show something left over from the one before. After
    // the 70000-byte file, the POST must announce 7 bytes. After the failed open, the DELETE must
    // send its own 4 bytes. After the typed PUT from memory, the empty POST must have no
    // Content-Type and a length of 0.
    const std::vector<Step> steps = {
        {"PUT", "", true, "image/jpeg", false},
        {"POST", R"({"a":1})", false, "application/json", false},
        {"GET", "", false, "", false},
        {"PUT", "", true, "", true},
        {"DELETE", "gone", false, "", false},
        {"HEAD", "", false, "", false},
        {"PUT", "in memory", false, "text/plain", false},
        {"POST", "", false, "", false},
        {"PUT", "", true, "", false},
        {"GET", "", false, "", false},
    };
    // Counts the requests that must have reached the server, which leaves out the failed step.
    std::size_t sent = 0;
    for (const auto& step : steps) {
        // The index comes from the element's address, so the loop variable has to stay a reference
        // into steps.
        SCOPED_TRACE(std::string(step.method) + " #" + std::to_string(&step - steps.data()));
        net::Request request;
        request.method = step.method;
        request.url = server_.URL() + "/step";
        if (!step.contentType.empty()) request.headers = {{"Content-Type", step.contentType}};
        if (step.fromFile) request.bodyFile = step.fails ? dir.Path("missing.bin") : file;
        else request.body = step.body;
        auto response = net::Perform(request);
        if (step.fails) {
            EXPECT_FALSE(response);
            // The count isn't raised here, so the next step also proves that nothing was sent:
            // after three good steps and this one, the DELETE must be the fourth request seen, not
            // the fifth.
            continue;
        }
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->status, 200);
        const auto seen = Requests();
        ASSERT_EQ(seen.size(), ++sent);
        const Seen& last = seen.back();
        EXPECT_EQ(last.method, step.method);
        const std::string body = step.fromFile ? std::string(70000, 'f') : step.body;
        // A HEAD request has no body to compare, and a GET without a body need not state a length.
        if (last.method != "HEAD") {
            EXPECT_TRUE(last.body == body) << last.body.size() << " bytes";
            if (last.method != "GET") {
                EXPECT_EQ(Header(last.headers, "Content-Length"), std::to_string(body.size()));
            }
        }
        EXPECT_EQ(Header(last.headers, "Content-Type"), step.contentType.empty() ? "<none>" : step.contentType);
        EXPECT_EQ(Header(last.headers, "Expect"), "<none>");
        // The handler sets "ok" for HEAD as well, but a reply to HEAD carries headers alone, so
        // the caller must see an empty body and not wait for one.
        EXPECT_EQ(response->body, last.method == "HEAD" ? "" : "ok");
    }
}

TEST(Http, RefusedRequestsAreErrorsWithoutTheQuery) {
    TempTree dir;
    // A request that must fail, with the start of its error text and the two values that net::Send
    // reports. The defaults describe a request turned down before anything is sent.
    struct Case {
        const char* name;
        net::Request request;
        std::string expected;
        net::TransferFailure failure = net::TransferFailure::Local;
        net::Reach reach = net::Reach::Connected;  // only a refused connection says the service is out of reach
    };
    net::Request base;
    std::vector<Case> cases;
    {
        net::Request r = base;
        r.url = "";
        // With neither method nor URL given, the text begins "GET : ", which also shows that GET
        // is the default method.
        cases.push_back({"empty URL", r, "GET : "});
    }
    {
        net::Request r = base;
        r.url = "file:///etc/passwd";
        cases.push_back({"other scheme", r, "GET file:///etc/passwd: "});
    }
    {
        net::Request r = base;
        r.url = "http://127.0.0.1:1/x?sig=secret";
        cases.push_back({"nothing listening", r, "GET http://127.0.0.1:1/x: ", net::TransferFailure::NoReply,
                         net::Reach::Unreachable});
    }
    {
        net::Request r = base;
        r.method = "PUT";
        r.url = "http://127.0.0.1:1/x?sig=secret";
        // The address is the one where nothing listens. If the file were opened only after
        // connecting, the case would report Unreachable instead of a local failure.
        r.bodyFile = dir.Path("missing.jpg");
        cases.push_back({"missing body file", r, "PUT http://127.0.0.1:1/x: open "});
    }
    {
        net::Request r = base;
        r.method = "PUT";
        r.url = "http://127.0.0.1:1/x";
        r.bodyFile = dir.File("three.jpg", "abc");
        // The file holds the 3 bytes "abc" but 2 are announced. Sending it would break the
        // announced length, so it must fail as FileChanged.
        r.bodyFileSize = 2;  // announced before the file grew
        cases.push_back({"body file of another size than announced", r,
                         "PUT http://127.0.0.1:1/x: read " + r.bodyFile->string() + ": file changed before it was sent",
                         net::TransferFailure::FileChanged});
    }
    {
        net::Request r = base;
        std::stop_source stopped;
        stopped.request_stop();
        r.url = "http://127.0.0.1:1/x";
        // The token shares ownership of the stop state, so the request stays stopped after the
        // source goes out of scope.
        r.stop = stopped.get_token();
        cases.push_back({"stopped before it began", r, "GET http://127.0.0.1:1/x: cancelled", net::TransferFailure::Cancelled});
    }
    // Either character alone ends a header line for some servers.
    struct Broken {
        const char* label;
        const char* name;
        const char* value;
    };
    // Sent as given, the first value would put "Injected: 1" on a line of its own, and the server
    // would read it as another header.
    for (const Broken& broken : {Broken{"CR LF in a header value", "X-Evil", "a\r\nInjected: 1"},
                                 Broken{"LF alone in a header value", "X-Evil", "a\nInjected: 1"},
                                 Broken{"CR alone in a header value", "X-Evil", "a\rInjected: 1"},
                                 Broken{"line break in a header name", "X-Evil\nInjected", "1"}}) {
        net::Request r = base;
        r.url = "http://127.0.0.1:1/x";
        r.headers = {{broken.name, broken.value}};
        cases.push_back({broken.label, r, "GET http://127.0.0.1:1/x: invalid header"});
    }
    {
        net::Request r = base;
        // The space would split the request line into "GET /x /x HTTP/1.1", giving the server a
        // different target.
        r.method = "GET /x";
        r.url = "http://127.0.0.1:1/x";
        cases.push_back({"invalid method", r, "GET /x http://127.0.0.1:1/x: invalid method"});
    }
    for (const auto& c : cases) {
        auto response = net::Perform(c.request);
        ASSERT_FALSE(response) << c.name;
        // A match at position 0 means the text starts with the expected words. What follows, such
        // as the system's reason, is left open.
        EXPECT_EQ(response.error().message.rfind(c.expected, 0), 0u) << c.name << ": " << response.error().message;
        // The query may hold a signature, so it must not turn up in the rest of the text either.
        EXPECT_EQ(response.error().message.find("secret"), std::string::npos) << c.name;
        // Each case is sent a second time, because the failure kind and the reach are read from
        // the error of net::Send.
        auto sent = net::Send(c.request);
        ASSERT_FALSE(sent) << c.name;
        EXPECT_EQ(sent.error().failure, c.failure) << c.name;
        EXPECT_EQ(sent.error().reach, c.reach) << c.name;
    }
}

TEST(Http, StopTokenCancelsAWaitingRequest) {
    // Before the server: its handler may still be waking up when the test ends.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    TestServer server;
    server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        // The 30 seconds are only an upper bound that lets the handler end if it is never
        // released.
        released.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        res.set_content("late", "text/plain");
    });

    std::stop_source stop;
    net::Request request;
    request.url = server.URL() + "/slow";
    request.stop = stop.get_token();
    std::thread canceller([&] {
        // Gives the request time to reach the handler, so that the stop meets a request already
        // waiting for its reply.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    auto response = net::Perform(request);
    // Joined before the first ASSERT: leaving the test with a joinable std::thread would end the
    // whole program.
    canceller.join();
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the handler can't test the flag, find it false and then miss the
        // notification. It must also happen before the ASSERT, or the server's destructor could
        // wait for the handler's full 30 seconds.
        release = true;
    }
    released.notify_all();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, "GET " + server.URL() + "/slow: cancelled");
}

TEST(Http, StalledPeerFailsAfterTheStallTimeout) {
    // A listening socket that never accepts: the connection is made by the kernel, then nothing moves.
    testing_support::StalledListener listener;

    net::Request request;
    request.url = listener.URL() + "/";
    // Short, so the test ends soon. The peer stays silent, so only this timeout can end the
    // request.
    request.stallTimeout = std::chrono::seconds(1);
    auto response = net::Send(request);
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().message.find("Timeout"), std::string::npos) << response.error().message;
    EXPECT_EQ(response.error().failure, net::TransferFailure::NoReply);  // worth another try
    EXPECT_EQ(response.error().reach, net::Reach::Connected);  // the service is there, only slow
}

}  // namespace
