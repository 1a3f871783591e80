/*
 * Drives the media client's upload against a fake HTTP service on loopback and checks both the
 * result it returns and the requests the service recorded. An upload runs as a create POST, a PUT
 * of the bytes to the URL in the create reply, and a complete POST; tests script the replies,
 * alter the file from inside the service's handlers, or plug in a turn or a link. Waits between
 * attempts go through a replaceable sleeper, so a test can record them without spending time.
 * Connections kept by the test's thread have to be closed before the fake service is destroyed.
 * The remaining tests call the retry arithmetic, the body writer and the reply decoder directly,
 * the last two compared with the JSON library as reference.
 */
#include "kavlo/media.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kavlo/fake_media_api.hpp"
#include "support/temp_tree.hpp"

namespace {

using testing_support::FakeMediaApi;
using testing_support::TempTree;
using Behaviour = FakeMediaApi::Behaviour;

// Sent unchanged as droneId.id in the create body; kTrace goes out as flightIdentifier.
constexpr const char* kDrone = "6f1c1f5e-8d8e-4f3a-9a55-2b7f3c1d0e42";
constexpr const char* kTrace = "0b9e3a57-3c1e-4d6f-8e0a-7d1f2c3b4a59";
// The fixture's default organization. It is expected back in the Current-Organization header of
// the API calls and must be absent from the PUT to storage.
constexpr const char* kOrganization = "2222aaaa-0000-4000-8000-000000000002";

// Waits that take no time, recorded; a fixed random source.
struct InstantRetries {
    // Held through a shared pointer because the policy's sleeper is copied into settings and then
    // into a client, while the test goes on reading the same vector through this object.
    std::shared_ptr<std::vector<std::chrono::milliseconds>> waits = std::make_shared<std::vector<std::chrono::milliseconds>>();

    // Replaces the sleeper and the random source and leaves the rest of the policy at its
    // defaults, so the attempt limit of six and the one second starting delay seen in the tests
    // are the client's own.
    kavlo::RetryPolicy Policy() const {
        kavlo::RetryPolicy policy;
        // Captures a copy of the pointer rather than this object, so the policy may outlive the
        // InstantRetries that made it.
        policy.sleep = [waits = waits](std::chrono::milliseconds delay, std::stop_token stop) {
            waits->push_back(delay);
            // Keeps the sleeper's contract: true when the wait ran its course, false when a stop
            // was requested, just as SleepFor reports it.
            return !stop.stop_requested();
        };
        // Zero jitter gives the shortest wait, half of the nominal delay: 500 ms for the first one
        // second step. The recorded waits are therefore exact.
        policy.random = [] { return 0.0; };
        return policy;
    }
};

// For tests that start a service of their own for each case. With the default empty organization
// the stub builder leaves the Current-Organization header out.
kavlo::Settings SettingsFor(const FakeMediaApi& api, const InstantRetries& retries, std::string organization = "") {
    kavlo::Settings settings;
    settings.baseURL = api.URL();
    settings.newRequest = testing_support::StubRequestBuilder("t", std::move(organization));
    settings.retry = retries.Policy();
    return settings;
}

// GoogleTest builds a new fixture for each test, so media identifiers start again at m-1 and the
// request log and recorded waits start empty.
class MediaUploadTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the connections are gone by the time
    // api_ shuts its server down.
    void TearDown() override { net::CloseThreadConnections(); }

    // Makes a new client on each call, but they share api_ and retries_: a second upload in the
    // same test goes on with the next identifier and adds to the same list of waits. Passing an
    // empty string drops the organization header.
    kavlo::Client Client(std::string organization = kOrganization) {
        kavlo::Settings settings;
        settings.baseURL = api_.URL();
        settings.newRequest = testing_support::StubRequestBuilder("token-123", std::move(organization));
        settings.retry = retries_.Policy();
        return kavlo::Client(std::move(settings));
    }

    // The size is what the caller declares, not what is read from disk. Tests that change the file
    // during the upload rely on that difference.
    kavlo::UploadResult Upload(const std::string& path, const std::string& extension, std::int64_t size) {
        return Client().MediaUpload({}, {path, "image/jpeg", extension, size, kDrone, kTrace});
    }

    FakeMediaApi api_;
    TempTree dir_;
    InstantRetries retries_;
};

std::string Header(const FakeMediaApi::Seen& seen, const std::string& name) {
    return FakeMediaApi::Header(seen.headers, name);
}

TEST_F(MediaUploadTest, ThreeStepsWithExactBodiesAndHeaders) {
    std::string content(2048, '\0');
    // The 2048 bytes run through all 256 byte values eight times, among them NUL, CR and LF, so
    // text-mode reading or treating the content as a C string would change what arrives.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 256);
    const auto path = dir_.File("IMG_0001.JPG", content);

    // The extension is given without a dot; the create body and the storage path below both show
    // it as ".jpg".
    auto result = Upload(path, "jpg", 2048);
    ASSERT_TRUE(result) << result.error().message;

    const auto seen = api_.Requests();
    // Fatal on a mismatch, because the checks below index the three entries.
    ASSERT_EQ(seen.size(), 3u);

    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1alpha1/media");
    // Compared as text, not as parsed JSON: the key order, the absence of spaces and the dot added
    // to the extension are all part of the expectation.
    EXPECT_EQ(seen[0].body, std::string(R"({"contentType":"image/jpeg","droneId":{"id":")") + kDrone +
                                R"("},"extension":".jpg","flightIdentifier":")" + kTrace + R"(","size":2048})");
    EXPECT_EQ(Header(seen[0], "Content-Type"), "application/json");
    EXPECT_EQ(Header(seen[0], "Authorization"), "Bearer token-123");
    EXPECT_EQ(Header(seen[0], "Current-Organization"), kOrganization);

    EXPECT_EQ(seen[1].method, "PUT");
    // The fake service puts the query together again from the parameters it parsed, so this checks
    // that both arrived with their values, not the raw bytes of the query.
    EXPECT_EQ(seen[1].path, "/blobs/m-1.jpg?expires=1&sig=0123abcd");
    EXPECT_EQ(Header(seen[1], "Content-Type"), "image/jpeg");
    EXPECT_EQ(Header(seen[1], "Content-Length"), "2048");
    // The URL carries its own signature. The bearer token and the organization belong to the API
    // and must not travel to the storage.
    EXPECT_EQ(Header(seen[1], "Authorization"), "<none>");
    EXPECT_EQ(Header(seen[1], "Current-Organization"), "<none>");
    // Compared as a bool so that a failure does not print two kilobytes of binary data twice.
    EXPECT_TRUE(seen[1].body == content);

    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].path, "/v1alpha1/media/m-1/upload");
    // The complete call has no body but must still state a length of zero. Its content type comes
    // from the request builder, which sets it whether or not there is a body.
    EXPECT_EQ(Header(seen[2], "Content-Length"), "0");
    EXPECT_EQ(Header(seen[2], "Content-Type"), "application/json");
    EXPECT_EQ(Header(seen[2], "Authorization"), "Bearer token-123");
    EXPECT_EQ(seen[2].body, "");
}

TEST_F(MediaUploadTest, EachStepIsToldBeforeTheNextAndAStoredFileIsOnlyCompleted) {
    const auto path = dir_.File("IMG_0002.JPG", std::string(64, 'x'));
    struct Case {
        const char* name;
        // Empty for a file not sent before. A set identifier makes the upload begin with the
        // complete call for that entry and skip create and PUT if it succeeds.
        std::string sentMediaID;
        // Used up one per complete call, after which the fake answers 200. In the last case 404
        // therefore meets m-7 alone, and the later complete of m-1 succeeds.
        std::vector<int> completeStatuses;
        std::vector<std::string> requests;  // method and path, in order
        std::vector<std::string> told;      // step and id, in order
    };
    // In the last case the failed complete of m-7 is among the requests but not among the told
    // steps: a step is told once it has succeeded. The upload then starts over with a new entry,
    // m-1.
    const std::vector<Case> cases = {
        {"a new file", "", {},
         {"POST /v1alpha1/media", "PUT /blobs/m-1.jpg", "POST /v1alpha1/media/m-1/upload"},
         {"create m-1", "PUT m-1", "complete m-1"}},
        {"bytes already stored", "m-7", {},
         {"POST /v1alpha1/media/m-7/upload"},
         {"complete m-7"}},
        {"the stored entry is gone", "m-7", {404},
         {"POST /v1alpha1/media/m-7/upload", "POST /v1alpha1/media", "PUT /blobs/m-1.jpg", "POST /v1alpha1/media/m-1/upload"},
         {"create m-1", "PUT m-1", "complete m-1"}},
    };
    for (const auto& c : cases) {
        // A service for each case, so that the first create always yields m-1 and no requests
        // carry over from the case before.
        FakeMediaApi api;
        Behaviour behaviour;
        behaviour.completeStatuses = c.completeStatuses;
        api.Set(behaviour);
        std::vector<std::string> told;
        kavlo::UploadItem item{path, "image/jpeg", "jpg", 64, kDrone, kTrace};
        item.sentMediaID = c.sentMediaID;
        item.onStep = [&](kavlo::Step step, const std::string& id) {
            told.push_back(std::string(kavlo::StepName(step)) + " " + id);
        };
        auto result = kavlo::Client(SettingsFor(api, retries_)).MediaUpload({}, item);
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        std::vector<std::string> requests;
        // Cuts off the signed query so the lists stay readable. For a path without one, find gives
        // npos and substr keeps the whole path.
        for (const auto& seen : api.Requests()) requests.push_back(seen.method + " " + seen.path.substr(0, seen.path.find('?')));
        EXPECT_EQ(requests, c.requests) << c.name;
        EXPECT_EQ(told, c.told) << c.name;
        net::CloseThreadConnections();  // before the server goes, which would wait for them
    }
}

// A turn that records when it is taken and given back, by the requests the storage had seen then.
class RecordingTurn final : public kavlo::PutTurn {
public:
    // Keeps references to the service and the log, so both have to outlive the turn; the test
    // declares them before it.
    RecordingTurn(const FakeMediaApi& api, std::vector<std::string>& log, bool refuse) : api_(api), log_(log), refuse_(refuse) {}
    // Returning false means the turn was not obtained. The upload must then send no PUT and must
    // not call End, which would fail its check there.
    bool Begin(std::stop_token) override {
        if (refuse_) return false;
        EXPECT_FALSE(held_) << "a second PUT while one holds the turn";
        held_ = true;
        // The number is how many requests the service has recorded so far: "begin after 1" means
        // that just the create had gone out. The PUT handler records its request before it
        // answers, so "end after 2" surely includes the PUT.
        log_.push_back("begin after " + std::to_string(api_.Requests().size()));
        return true;
    }
    void End() override {
        EXPECT_TRUE(held_) << "given back without being taken";
        held_ = false;
        log_.push_back("end after " + std::to_string(api_.Requests().size()));
    }
    // Public so that the test can check, once the upload is over, that the turn was given back on
    // success, after a retry and after a refusal.
    bool held_ = false;

private:
    const FakeMediaApi& api_;
    std::vector<std::string>& log_;
    bool refuse_;
};

// Turn events and told steps go into one log, so their relative order is checked as well as their
// presence.
TEST_F(MediaUploadTest, OnlyEachPutTryHoldsTheTurnAndEveryStepIsToldBeforeTheNextRequest) {
    const auto path = dir_.File("IMG_0003.JPG", std::string(64, 'x'));
    struct Case {
        const char* name;
        std::string sentMediaID;
        std::vector<int> putStatuses;
        bool refuseTurn = false;
        std::vector<std::string> log;  // turns and told steps, in order
        int requests = 0;
    };
    // With one 503 the turn is given back between the two tries: taken after the create (1),
    // returned after the failed PUT (2), taken again at 2 and returned at 3. "PUT m-1" is told
    // once, after the try that succeeded. A file whose bytes are already stored takes no turn at
    // all.
    const std::vector<Case> cases = {
        {"a new file", "", {}, false, {"create m-1", "begin after 1", "end after 2", "PUT m-1", "complete m-1"}, 3},
        {"a PUT tried again", "", {503}, false,
         {"create m-1", "begin after 1", "end after 2", "begin after 2", "end after 3", "PUT m-1", "complete m-1"}, 4},
        {"bytes already stored", "m-7", {}, false, {"complete m-7"}, 1},
        {"the turn never comes", "", {}, true, {"create m-1"}, 1},
    };
    for (const auto& c : cases) {
        FakeMediaApi api;
        Behaviour behaviour;
        behaviour.putStatuses = c.putStatuses;
        api.Set(behaviour);
        std::vector<std::string> log;
        RecordingTurn turn(api, log, c.refuseTurn);
        kavlo::UploadItem item{path, "image/jpeg", "jpg", 64, kDrone, kTrace};
        item.sentMediaID = c.sentMediaID;
        item.turn = &turn;
        item.onStep = [&](kavlo::Step step, const std::string& id) {
            log.push_back(std::string(kavlo::StepName(step)) + " " + id);
        };
        auto result = kavlo::Client(SettingsFor(api, retries_)).MediaUpload({}, item);
        // A refused turn counts as a cancellation at the PUT step although no PUT went out. The
        // create had already been made and told by then, hence one request.
        if (c.refuseTurn) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().failure, kavlo::Failure::Cancelled) << c.name;
            EXPECT_EQ(result.error().step, kavlo::Step::Put) << c.name;
        } else {
            ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        }
        EXPECT_EQ(log, c.log) << c.name;
        EXPECT_EQ(api.Requests().size(), static_cast<std::size_t>(c.requests)) << c.name;
        EXPECT_FALSE(turn.held_) << c.name;
        net::CloseThreadConnections();  // before the server goes, which would wait for them
    }
}

TEST_F(MediaUploadTest, WithoutOrganizationNoRequestCarriesTheHeader) {
    const auto path = dir_.File("a.png", "png");
    ASSERT_TRUE(Client("").MediaUpload({}, {path, "image/png", "png", 3, kDrone, kTrace}));
    for (const auto& seen : api_.Requests()) EXPECT_EQ(Header(seen, "Current-Organization"), "<none>") << seen.path;
}

TEST(MediaExtension, IsLowerCasedWithOneLeadingDot) {
    struct Case {
        const char* given;
        const char* sent;
    };
    // A dot is added just where none leads: "jpg" gains one, ".Tif" keeps its own and becomes
    // ".tif". An empty extension is sent as a lone dot.
    for (const Case& c : {Case{"jpg", ".jpg"}, Case{"JPG", ".jpg"}, Case{".Tif", ".tif"}, Case{".TIFF", ".tiff"},
                          Case{"", "."}}) {
        FakeMediaApi api;
        TempTree dir;
        const auto path = dir.File("f", "x");
        // No retry policy is set here. The fake accepts each step the first time, so no wait comes
        // up.
        kavlo::Settings settings;
        settings.baseURL = api.URL();
        settings.newRequest = testing_support::StubRequestBuilder("t", "");
        ASSERT_TRUE(kavlo::Client(settings).MediaUpload({}, {path, "image/tiff", c.given, 1, kDrone, kTrace})) << c.given;
        const auto creates = api.CreateBodies();
        // The next check dereferences begin(), which needs an entry to be there.
        ASSERT_EQ(creates.size(), 1u);
        EXPECT_EQ(creates.begin()->second["extension"], c.sent) << c.given;
        net::CloseThreadConnections();
    }
}

TEST_F(MediaUploadTest, TransientStatusesAreTriedAgainAndOthersEndTheFileAtTheirStep) {
    using kavlo::Failure;
    using kavlo::Step;
    using Statuses = std::vector<int>;
    // The step, failure and attempts columns are read just when an error is expected; the rows
    // that succeed carry fillers there.
    struct Case {
        const char* name;
        Statuses creates, puts, completes;  // scripted replies of each step, then 201/200/200
        std::string error;                  // empty: success
        Step step;
        Failure failure;
        // Counts failed tries over the whole upload, not requests. In the row where the steps
        // share six attempts there are 3 creates, 3 PUTs and 2 completes, eight requests of which
        // two succeeded, and attempts is 6.
        int attempts;
        size_t createCalls, putCalls, completeCalls;
    };
    // A 5xx, 408 or 429 repeats the same step, so a PUT answered 503 and 502 uses one create and
    // three PUTs. A 403 on the PUT is different: it earns a single new create and with it a new
    // URL, and a second 403 ends the file as permanent. A complete answered 204 is an error too,
    // as 200 and 201 are the accepted statuses.
    const std::vector<Case> cases = {
        {"all 201", {201}, {201}, {201}, "", Step::Create, Failure::Permanent, 0, 1, 1, 1},
        {"create 503 then 201", {503, 503}, {}, {}, "", Step::Create, Failure::Permanent, 0, 3, 1, 1},
        {"create 408 and 429", {408, 429}, {}, {}, "", Step::Create, Failure::Permanent, 0, 3, 1, 1},
        {"create 409", {409}, {}, {}, "unexpected status code: 409", Step::Create, Failure::Permanent, 1, 1, 0, 0},
        {"create 400", {400}, {}, {}, "unexpected status code: 400", Step::Create, Failure::Permanent, 1, 1, 0, 0},
        {"create 500 six times", Statuses(6, 500), {}, {}, "unexpected status code: 500", Step::Create, Failure::Transient, 6,
         6, 0, 0},
        {"put 503 then 200 on the same URL", {}, {503, 502}, {}, "", Step::Create, Failure::Permanent, 0, 1, 3, 1},
        {"put 403 gets one fresh create", {}, {403}, {}, "", Step::Create, Failure::Permanent, 0, 2, 2, 1},
        {"put 403 twice", {}, {403, 403}, {}, "unexpected status code: 403", Step::Put, Failure::Permanent, 2, 2, 2, 0},
        {"put 404", {}, {404}, {}, "unexpected status code: 404", Step::Put, Failure::Permanent, 1, 1, 1, 0},
        {"put 500 six times", {}, Statuses(6, 500), {}, "unexpected status code: 500", Step::Put, Failure::Transient, 6, 1, 6,
         0},
        {"complete 500 then 200", {}, {}, {500}, "", Step::Create, Failure::Permanent, 0, 1, 1, 2},
        {"complete 204", {}, {}, {204}, "unexpected status code: 204", Step::Complete, Failure::Permanent, 1, 1, 1, 1},
        {"complete 409", {}, {}, {409}, "unexpected status code: 409", Step::Complete, Failure::Permanent, 1, 1, 1, 1},
        {"failures of every step share six attempts", {503, 503}, {503, 503}, {503, 503}, "unexpected status code: 503",
         Step::Complete, Failure::Transient, 6, 3, 3, 2},
    };
    const auto path = dir_.File("a.jpg", "abc");
    for (const auto& c : cases) {
        FakeMediaApi api;
        Behaviour behaviour;
        behaviour.createStatuses = c.creates;
        behaviour.putStatuses = c.puts;
        behaviour.completeStatuses = c.completes;
        api.Set(behaviour);
        // A recorder for each case; here it serves to skip the waits, and its contents are not
        // checked.
        InstantRetries retries;
        auto result = kavlo::Client(SettingsFor(api, retries)).MediaUpload({}, {path, "image/jpeg", "jpg", 3, kDrone, kTrace});
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().message;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message, c.error) << c.name;
            EXPECT_EQ(result.error().step, c.step) << c.name;
            EXPECT_EQ(result.error().failure, c.failure) << c.name;
            EXPECT_EQ(result.error().attempts, c.attempts) << c.name;
        }
        // The shorter prefix matches the complete calls too, so those are subtracted. In the
        // shared attempts row that is 5 POSTs less 2 completes, which leaves 3 creates.
        EXPECT_EQ(api.RequestsTo("POST", "/v1alpha1/media").size() - api.RequestsTo("POST", "/v1alpha1/media/").size(),
                  c.createCalls)
            << c.name;
        EXPECT_EQ(api.RequestsTo("PUT", "/blobs/").size(), c.putCalls) << c.name;
        EXPECT_EQ(api.RequestsTo("POST", "/v1alpha1/media/").size(), c.completeCalls) << c.name;
        net::CloseThreadConnections();
    }
}

TEST_F(MediaUploadTest, RetriesWaitWithBackOffAndHonourRetryAfter) {
    const auto path = dir_.File("a.jpg", "abc");
    Behaviour behaviour;
    // Three refusals and then the plain 200, so three waits are recorded and the upload succeeds
    // on the fourth PUT.
    behaviour.putStatuses = {503, 503, 503};
    api_.Set(behaviour);
    ASSERT_TRUE(Upload(path, "jpg", 3));
    using std::chrono::milliseconds;
    // With the random source at 0, half of 1 s, 2 s, 4 s.
    EXPECT_EQ(*retries_.waits, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000), milliseconds(2000)}));

    // The vector is shared with the policies made earlier and later, so it is emptied to leave
    // just the second upload's waits.
    retries_.waits->clear();
    behaviour.putStatuses = {429};
    // The server's 7 s is longer than the 500 ms the back-off would give, and the longer one is
    // used. The fake sends the header with refusals, not with 200 or 201.
    behaviour.retryAfter = "7";
    // Setting a behaviour also restarts the scripts, so the next PUT gets the 429 even though
    // earlier statuses were used up.
    api_.Set(behaviour);
    ASSERT_TRUE(Upload(path, "jpg", 3));
    EXPECT_EQ(*retries_.waits, (std::vector<milliseconds>{milliseconds(7000)}));
}

TEST_F(MediaUploadTest, NoConnectionIsTriedAgainUntilTheAttemptsAreSpent) {
    // Declared outside the block because the URL has to be read while the service lives and used
    // after it has gone.
    std::string closedURL;
    {
        FakeMediaApi gone;  // a port that was just given up: connecting is refused
        closedURL = gone.URL();
    }
    InstantRetries retries;
    kavlo::Settings settings;
    settings.baseURL = closedURL;
    settings.newRequest = testing_support::StubRequestBuilder("t", "");
    settings.retry = retries.Policy();
    const auto path = dir_.File("a.jpg", "abc");
    auto result = kavlo::Client(settings).MediaUpload({}, {path, "image/jpeg", "jpg", 3, kDrone, kTrace});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, kavlo::Step::Create);
    EXPECT_EQ(result.error().failure, kavlo::Failure::Transient);
    EXPECT_EQ(result.error().attempts, 6);
    // Waits fall between attempts, so six attempts make five waits and none follows the last
    // failure.
    EXPECT_EQ(retries.waits->size(), 5u);
    // Checks the part of the message the client builds, method and URL; the transport's own
    // wording comes after it and is not pinned.
    EXPECT_NE(result.error().message.find("POST " + closedURL + "/v1alpha1/media: "), std::string::npos)
        << result.error().message;
}

TEST_F(MediaUploadTest, APutWhoseReplyWasLostAndWhoseURLIsThenUsedUpIsCompleted) {
    // The storage keeps the body, but its reply comes after the client gave up; the URL is then
    // used up (409). The bytes are there: the file is completed, not failed and not sent again.
    FakeMediaApi::Behaviour lostReply;
    // The first PUT is stored and its reply held back; the second finds the 409. A 409 ends the
    // file elsewhere, but here it follows a try whose outcome is unknown, so it is taken as a sign
    // that the bytes arrived.
    lostReply.putStatuses = {200, 409};
    // Longer than the one second stall limit set below, so the client gives up while the handler
    // is still sleeping. The delay applies once, and the second PUT is answered without it.
    lostReply.firstStoredPutReplyDelay = std::chrono::milliseconds(4000);
    api_.Set(lostReply);
    kavlo::Settings settings;
    settings.baseURL = api_.URL();
    settings.newRequest = testing_support::StubRequestBuilder("token-123", kOrganization);
    settings.retry = retries_.Policy();
    settings.stallTimeout = std::chrono::seconds(1);
    // One byte: the transfer's speed falls under the stall limit as soon as the body is out.
    const auto path = dir_.File("a.jpg", "a");
    auto result = kavlo::Client(settings).MediaUpload({}, {path, "image/jpeg", "jpg", 1, kDrone, kTrace});
    ASSERT_TRUE(result) << result.error().message;
    // Both POSTs share this prefix: two in all less one completed entry leaves a single create.
    EXPECT_EQ(api_.RequestsTo("POST", "/v1alpha1/media").size() - api_.Completed().size(), 1u) << "one create";
    EXPECT_EQ(api_.RequestsTo("PUT", "/blobs/").size(), 2u);
    ASSERT_EQ(api_.Completed().size(), 1u);
    // Shows that the completed entry is the one whose reply was lost, with its byte in place.
    EXPECT_EQ(api_.Blobs().at(api_.Completed()[0]), "a");
}

// A link that answers each failed connection with the next scripted verdict, and counts replies.
class ScriptedLink final : public kavlo::LinkWatch {
public:
    // With an empty list, each failed connection is counted as an ordinary attempt.
    explicit ScriptedLink(std::vector<kavlo::LinkVerdict> verdicts) : verdicts_(std::move(verdicts)) {}
    void Sending() override { ++sent; }
    void Reached() override { ++reached; }
    // The cause is stored first, so the number of causes is the one-based number of this call: the
    // first call reads verdicts_[0], and calls beyond the list get Count.
    kavlo::LinkVerdict Unreachable(const std::string& cause, std::stop_token) override {
        causes.push_back(cause);
        return causes.size() <= verdicts_.size() ? verdicts_[causes.size() - 1] : kavlo::LinkVerdict::Count;
    }
    // These counters and the causes are public because the tests read them once the upload has
    // returned.
    int sent = 0;
    int reached = 0;
    std::vector<std::string> causes;

private:
    std::vector<kavlo::LinkVerdict> verdicts_;
};

TEST_F(MediaUploadTest, AFailedConnectionIsHandedToTheLinkWhichDecidesWhetherItCosts) {
    using kavlo::LinkVerdict;
    // Kept after its service is gone; the block below reads it while the service still has the
    // port.
    std::string closedURL;
    {
        FakeMediaApi gone;  // a port that was just given up: connecting is refused
        closedURL = gone.URL();
    }
    struct Case {
        const char* name;
        std::vector<LinkVerdict> verdicts;
        kavlo::Failure failure;
        std::string message;  // the start of the error's message
        // Tries answered with Retry are not charged. Three Retry verdicts and a GiveUp make four
        // tries but one attempt, and Retry followed by Cancelled also makes one.
        int attempts;
        // Waits taken through the retry policy. After a Retry the client tries again without one;
        // two Count verdicts with a limit of two attempts leave one wait between them.
        std::size_t policyWaits;
    };
    const std::vector<Case> cases = {
        // The link's waits stand in for the policy's and cost nothing: more tries than attempts.
        {"the service came back each time, then the run gave up", {LinkVerdict::Retry, LinkVerdict::Retry, LinkVerdict::Retry,
                                                                   LinkVerdict::GiveUp},
         kavlo::Failure::Unreachable, "service unreachable", 1, 0},
        {"others get through: ordinary attempts", {LinkVerdict::Count, LinkVerdict::Count}, kavlo::Failure::Transient,
         "POST " + closedURL + "/v1alpha1/media: ", 2, 1},
        {"stopped while it waited", {LinkVerdict::Retry, LinkVerdict::Cancelled}, kavlo::Failure::Cancelled,
         "POST " + closedURL + "/v1alpha1/media: ", 1, 0},
    };
    const auto path = dir_.File("a.jpg", "abc");
    for (const auto& c : cases) {
        InstantRetries retries;
        kavlo::Settings settings;
        settings.baseURL = closedURL;
        settings.newRequest = testing_support::StubRequestBuilder("t", "");
        settings.retry = retries.Policy();
        // Lower than the four tries of the first case, so that case would end too early if a Retry
        // used up an attempt.
        settings.retry.maxAttempts = 2;
        ScriptedLink link(c.verdicts);
        kavlo::UploadItem item{path, "image/jpeg", "jpg", 3, kDrone, kTrace};
        item.link = &link;
        auto result = kavlo::Client(settings).MediaUpload({}, item);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().failure, c.failure) << c.name;
        // rfind from position 0 giving 0 means that the message starts with the text; what follows
        // it is left open.
        EXPECT_EQ(result.error().message.rfind(c.message, 0), 0u) << c.name << ": " << result.error().message;
        EXPECT_EQ(result.error().attempts, c.attempts) << c.name;
        // Every verdict has to be used exactly once: a shorter list of causes means the client
        // stopped early, a longer one that it went on after the final verdict.
        EXPECT_EQ(link.causes.size(), c.verdicts.size()) << c.name;
        EXPECT_EQ(retries.waits->size(), c.policyWaits) << c.name;
        // Nothing ever answered on the closed port, so no reply may have been reported.
        EXPECT_EQ(link.reached, 0) << c.name;
        for (const auto& cause : link.causes) EXPECT_EQ(cause.rfind("POST " + closedURL + "/v1alpha1/media: ", 0), 0u);
    }
}

TEST_F(MediaUploadTest, EveryReplyTellsTheLinkThatTheServiceIsThereButNoTransportFailureDoes) {
    Behaviour behaviour;
    behaviour.createStatuses = {503};  // a reply, if not a welcome one
    api_.Set(behaviour);
    const auto path = dir_.File("a.jpg", "abc");
    // The service is up, so no verdict should be asked for; the empty list of causes checks that
    // at the end.
    ScriptedLink link({});
    kavlo::UploadItem item{path, "image/jpeg", "jpg", 3, kDrone, kTrace};
    item.link = &link;
    ASSERT_TRUE(Client().MediaUpload({}, item));
    EXPECT_EQ(link.reached, 4);  // create twice, PUT, complete
    // One announcement for each request, the repeated create included, to match the four replies.
    EXPECT_EQ(link.sent, 4);
    EXPECT_TRUE(link.causes.empty());
}

TEST_F(MediaUploadTest, AStopRequestEndsTheWaitBetweenAttempts) {
    const auto path = dir_.File("a.jpg", "abc");
    Behaviour behaviour;
    behaviour.putStatuses = {503};
    api_.Set(behaviour);
    std::stop_source stop;
    kavlo::Settings settings;
    settings.baseURL = api_.URL();
    settings.newRequest = testing_support::StubRequestBuilder("t", "");
    // The real sleeper: the first wait is long, the stop request comes while it runs.
    settings.retry.firstDelay = std::chrono::hours(1);
    // The limit has to be raised along with the first delay, as the back-off is held to the
    // maximum, 30 s by default.
    settings.retry.maxDelay = std::chrono::hours(1);
    // Asks for the stop and then hands over to the real sleeper. The wait ends early just if the
    // token passed in belongs to the caller's stop source; with an unrelated token the test would
    // sit here for at least half an hour.
    settings.retry.sleep = [&stop](std::chrono::milliseconds delay, std::stop_token token) {
        stop.request_stop();
        return kavlo::SleepFor(delay, std::move(token));
    };
    auto result = kavlo::Client(settings).MediaUpload(stop.get_token(), {path, "image/jpeg", "jpg", 3, kDrone, kTrace});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().failure, kavlo::Failure::Cancelled);
    EXPECT_EQ(result.error().step, kavlo::Step::Put);
    // The create had succeeded, so the file fails at the PUT step, and no second PUT may follow
    // the interrupted wait.
    EXPECT_EQ(api_.RequestsTo("PUT", "/").size(), 1u);
}

TEST(MediaRetryPolicy, DelaysDoubleUpToTheLimitWithJitterAndRetryAfter) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    struct Case {
        // Number of failures so far, counted from 1. The nominal delay is 1 s doubled for each
        // further failure, so five failures give 16 s.
        int failed;
        double random;
        // Empty when the reply named no wait. A named one is held to 300 s and used when it is
        // longer than the back-off.
        std::optional<seconds> retryAfter;
        milliseconds delay;
    };
    // The delay is half the nominal value plus the random share of the other half. Two failures at
    // 0.5 give 1000 + 500 = 1500 ms. Six would be 32 s but stop at the 30 s limit, and forty stay
    // there, giving 15 s at random 0. A Retry-After of 1 s does not shorten the 16 s of five
    // failures, and one of 86400 s is cut to 300 s.
    const Case cases[] = {
        {1, 0.0, std::nullopt, milliseconds(500)},    {1, 0.999, std::nullopt, milliseconds(999)},
        {2, 0.5, std::nullopt, milliseconds(1500)},   {5, 0.0, std::nullopt, milliseconds(8000)},
        {6, 1.0, std::nullopt, milliseconds(30000)},  {40, 0.0, std::nullopt, milliseconds(15000)},
        {1, 0.0, seconds(10), milliseconds(10000)},   {5, 1.0, seconds(1), milliseconds(16000)},
        {1, 0.0, seconds(86400), milliseconds(300000)},
    };
    for (const auto& c : cases) {
        kavlo::RetryPolicy policy;
        policy.random = [r = c.random] { return r; };
        EXPECT_EQ(policy.Delay(c.failed, c.retryAfter), c.delay) << c.failed << " " << c.random;
    }
}

TEST(MediaRetryPolicy, RetryAfterIsANumberOfSecondsOnly) {
    struct Case {
        const char* value;  // nullptr: no header
        std::optional<std::chrono::seconds> parsed;
    };
    // "0" is a valid number and differs from no value at all. Signs, fractions, dates and the
    // empty string give no value, which leaves the wait to the back-off.
    const Case cases[] = {
        {nullptr, std::nullopt}, {"120", std::chrono::seconds(120)}, {"0", std::chrono::seconds(0)},
        {"", std::nullopt},      {"-1", std::nullopt},                {"1.5", std::nullopt},
        {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
    };
    for (const auto& c : cases) {
        net::Response response;
        // A null entry adds no header, which is a different input from a header whose value is
        // empty.
        if (c.value != nullptr) response.headers.push_back({"retry-after", c.value});
        EXPECT_EQ(kavlo::RetryAfter(response), c.parsed) << (c.value ? c.value : "none");
    }
    // The transient statuses are 408, 429 and the range from 500 to 599; both ends of the range
    // are tried here, and 600 just past it below.
    for (long status : {408L, 429L, 500L, 503L, 599L}) EXPECT_TRUE(kavlo::TransientStatus(status)) << status;
    // 403 and 409 are not transient even though a PUT may recover from them: the fresh create and
    // the lost reply are handled by the upload itself, apart from this test of the status.
    for (long status : {400L, 401L, 403L, 404L, 409L, 200L, 600L}) EXPECT_FALSE(kavlo::TransientStatus(status)) << status;
}

TEST(MediaRetryPolicy, TheRealSleeperEndsAtOnceWhenStopped) {
    std::stop_source stopped;
    stopped.request_stop();
    // The stop came before the call, so an hour's wait must return false without starting.
    EXPECT_FALSE(kavlo::SleepFor(std::chrono::hours(1), stopped.get_token()));
    // A stop request from another thread wakes a wait that is under way.
    std::stop_source later;
    std::promise<void> waiting;
    // The async policy forces a thread of its own; a deferred task would not start until get() and
    // the wait below would never end.
    auto sleeper = std::async(std::launch::async, [&] {
        waiting.set_value();
        return kavlo::SleepFor(std::chrono::hours(1), later.get_token());
    });
    // Holds the stop back until the task is running. Should the stop still arrive just before the
    // sleep begins, the result is false all the same.
    waiting.get_future().wait();
    later.request_stop();
    EXPECT_FALSE(sleeper.get());
    // A default token can never be stopped, so this wait runs to its end and reports true.
    EXPECT_TRUE(kavlo::SleepFor(std::chrono::milliseconds(0), {}));
}

TEST_F(MediaUploadTest, BadCreateRepliesAreErrorsOrEmptyFields) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> reply;
        std::string errorPrefix;  // empty: success
        // Zero when the reply cannot be used for a PUT, one when the URL is good and just the
        // identifier is bad: the identifier is refused after the PUT and before the complete call.
        size_t puts;
        std::string completePath;  // "" when no complete call is expected
    };
    // 2u << 20 is 2,097,152 filler bytes. The expected error starts with "POST " rather than the
    // decoder's prefix, so a reply of this size fails in the request itself and never reaches
    // decoding.
    const std::string huge = R"({"url":")" + std::string(2u << 20, 'a') + R"("})";
    const std::vector<Case> cases = {
        {"not JSON", [](const std::string&) { return std::string("<html>oops</html>"); }, "decode create reply: ", 0, ""},
        {"an array", [](const std::string&) { return std::string("[1,2]"); }, "cannot decode array into presignedURL", 0,
         ""},
        {"id of another type", [](const std::string&) { return std::string(R"({"url":"http://x/","id":5})"); },
         "cannot decode number into presignedURL.id", 0, ""},
        {"no url", [](const std::string& id) { return R"({"id":")" + id + R"("})"; }, "PUT : ", 0, ""},
        {"url of another scheme", [](const std::string& id) { return R"({"url":"file:///tmp/x","id":")" + id + R"("})"; },
         "PUT file:///tmp/x: ", 0, ""},
        {"huge", [huge](const std::string&) { return huge; }, "POST ", 0, ""},
        // The id becomes a segment of the authorised complete call's path: one that is none is refused.
        {"no id", [this](const std::string& id) { return R"({"url":")" + api_.URL() + "/blobs/" + id + R"(.jpg"})"; },
         "invalid media id", 1, ""},
        {"id that climbs the path", [this](const std::string& id) {
             // Put into the complete path as it is, this would give
             // /v1alpha1/media/../../admin/upload, which resolves to /admin/upload and would carry
             // the bearer token there.
             return R"({"url":")" + api_.URL() + "/blobs/" + id + R"(.jpg","id":"../../admin"})"; }, "invalid media id", 1, ""},
        {"id of dots", [this](const std::string& id) {
             // A segment of two dots would drop "media" from the path and leave /v1alpha1/upload.
             return R"({"url":")" + api_.URL() + "/blobs/" + id + R"(.jpg","id":".."})"; }, "invalid media id", 1, ""},
        {"id with a query", [this](const std::string& id) {
             // The question mark would end the path at /v1alpha1/media/x, and "/upload" would land
             // in the fragment.
             return R"({"url":")" + api_.URL() + "/blobs/" + id + R"(.jpg","id":"x?y=1#z"})"; }, "invalid media id", 1, ""},
        {"id with an escape", [this](const std::string& id) {
             // The percent-encoded form of two dots, refused like the plain form because a server
             // may decode it before it resolves the path.
             return R"({"url":")" + api_.URL() + "/blobs/" + id + R"(.jpg","id":"%2e%2e"})"; }, "invalid media id", 1, ""},
    };
    const auto path = dir_.File("a.jpg", "abc");
    for (const auto& c : cases) {
        // The service is shared by all cases and its log keeps growing, so the requests of this
        // case are those after this mark.
        const size_t before = api_.Requests().size();
        Behaviour behaviour;
        behaviour.createReply = c.reply;
        api_.Set(behaviour);
        auto result = Upload(path, "jpg", 3);
        if (c.errorPrefix.empty()) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().message;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message.rfind(c.errorPrefix, 0), 0u) << c.name << ": " << result.error().message;
        }
        const auto seen = api_.Requests();
        std::vector<FakeMediaApi::Seen> fresh(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end());
        size_t puts = 0;
        std::string completePath;
        for (const auto& s : fresh) {
            if (s.method == "PUT") ++puts;
            // A POST to any path other than the create path is taken as the complete call, so a
            // request to a wrong path would show up here too.
            if (s.method == "POST" && s.path != "/v1alpha1/media") completePath = s.path;
        }
        EXPECT_EQ(puts, c.puts) << c.name;
        EXPECT_EQ(completePath, c.completePath) << c.name;
    }
}

TEST_F(MediaUploadTest, FileThatChangedSizeAfterTheCreateIsCreatedAgainWithTheSizeSent) {
    const auto path = dir_.File("grow.jpg", std::string(100, 'a'));
    Behaviour behaviour;
    bool grown = false;
    behaviour.onCreate = [&](const nlohmann::json&) {
        // exchange returns the old value, so the file grows during the first create alone. The
        // temporary stream closes at the end of the statement, so the 50 bytes are in the file
        // before the create is answered.
        if (!std::exchange(grown, true)) std::ofstream(path, std::ios::app) << std::string(50, 'b');
    };
    api_.Set(behaviour);
    ASSERT_TRUE(Upload(path, "jpg", 100));
    const auto creates = api_.CreateBodies();
    ASSERT_EQ(creates.size(), 2u);
    // The entry made with the old size stays behind, neither filled nor completed; the new entry
    // is declared with the 150 bytes found on disk.
    EXPECT_EQ(creates.at("m-1")["size"], 100);
    EXPECT_EQ(creates.at("m-2")["size"], 150);
    const auto puts = api_.RequestsTo("PUT", "/blobs/");
    ASSERT_EQ(puts.size(), 1u);  // nothing was sent on the entry of the old size
    // A prefix check, as the recorded path goes on with the signed query.
    EXPECT_EQ(puts[0].path.rfind("/blobs/m-2.jpg", 0), 0u);
    EXPECT_EQ(Header(puts[0], "Content-Length"), "150");
    EXPECT_EQ(puts[0].body, std::string(100, 'a') + std::string(50, 'b'));
    EXPECT_EQ(api_.Completed(), (std::vector<std::string>{"m-2"}));
}

TEST_F(MediaUploadTest, FileChangedWhileItWasSentIsSentAgainWithItsNewContent) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;  // runs once, while the first PUT arrives
        std::string stored;
        // One when the size stayed the same, because the entry still describes the file and its
        // URL is used again; two when the file grew, because the size is part of the create body.
        size_t creates;
    };
    // Four thousand bytes, which is also the size declared for each upload below.
    const std::string before(4000, 'a');
    // Opening for both reading and writing overwrites the first four bytes without truncating, so
    // "BBBB" is followed by the remaining 3996 bytes and the size is unchanged.
    const std::vector<Case> cases = {
        {"rewritten in place, same size", [](const std::string& p) { std::ofstream(p, std::ios::in | std::ios::out) << "BBBB"; },
         "BBBB" + std::string(3996, 'a'), 1},
        {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "tail"; }, before + "tail", 2},
        {"replaced by another file",
         [](const std::string& p) {
             // Writes the new file beside the old one and renames it into place. The size is again
             // 4000, so the size alone does not reveal the change.
             std::ofstream(p + ".new", std::ios::binary) << std::string(4000, 'c');
             std::filesystem::rename(p + ".new", p);
         },
         std::string(4000, 'c'), 1},
    };
    std::string refusedChanges;
    for (const auto& c : cases) {
        FakeMediaApi api;
        const auto path = dir_.File("changing.jpg", before);
        Behaviour behaviour;
        bool changed = false;
        std::string refused;
        // Runs on the service's thread once the first bytes have arrived, so the client has
        // already opened the file and begun to send it.
        behaviour.onPut = [&](const std::string&) {
            // Alters the file during the first PUT alone; the second must find it at rest to
            // succeed.
            if (std::exchange(changed, true)) return;
            try {
                c.change(path);
            } catch (const std::filesystem::filesystem_error& error) {
                // Wine will not replace a file another handle holds open (shared for deletion).
                refused = error.what();
                // The change did not take place, so the file time is left alone as well and the
                // upload goes through with the old content.
                return;
            }
            // File times have the kernel's tick as their grain: mark the change beyond doubt.
            std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        };
        api.Set(behaviour);
        InstantRetries retries;
        auto result = kavlo::Client(SettingsFor(api, retries)).MediaUpload({}, {path, "image/jpeg", "jpg", 4000, kDrone, kTrace});
        // Done ahead of the checks, because a failed ASSERT or the continue below leaves the scope
        // and destroys the service.
        net::CloseThreadConnections();
        if (!refused.empty()) {
            refusedChanges += std::string(c.name) + ": " + refused + "; ";
            // The other cases are still checked in full; the test is marked as skipped at the end
            // if any change was refused.
            continue;
        }
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        const auto completed = api.Completed();
        ASSERT_EQ(completed.size(), 1u) << c.name;
        EXPECT_TRUE(api.Blobs().at(completed[0]) == c.stored) << c.name;
        // The first PUT was accepted by the service but carried content that no longer matches the
        // file, so it must not be completed; the second sends the file as it is now.
        EXPECT_EQ(api.RequestsTo("PUT", "/blobs/").size(), 2u) << c.name;
        EXPECT_EQ(api.CreateBodies().size(), c.creates) << c.name;
        // The completed entry has to declare the size of the bytes it holds: 4004 for the grown
        // file and 4000 for the other two.
        EXPECT_EQ(api.CreateBodies().at(completed[0])["size"], static_cast<std::int64_t>(c.stored.size())) << c.name;
    }
    if (!refusedChanges.empty()) GTEST_SKIP() << "the system refused a change: " << refusedChanges;
}

TEST_F(MediaUploadTest, AFileThatKeepsChangingFailsOnceTheAttemptsAreSpent) {
    const auto path = dir_.File("busy.jpg", "abcd");
    Behaviour behaviour;
    // Gives each change its own file time, one hour further back than the last.
    int changes = 0;
    behaviour.onPut = [&](const std::string&) {
        // The size stays at four, and from the second change on the content stays "xbcd" too, so
        // the file time is what marks these later changes.
        std::ofstream(path, std::ios::in | std::ios::out) << "x";
        // A time of its own for every change: file times have the kernel's tick as their grain.
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(++changes));
    };
    api_.Set(behaviour);
    auto result = Upload(path, "jpg", 4);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, kavlo::Step::Put);
    EXPECT_EQ(result.error().failure, kavlo::Failure::Transient);
    // The URL in the message has lost its query, so the signature is not shown. It still names m-1
    // after the last attempt, because an unchanged size needs no new create.
    EXPECT_EQ(result.error().message, "PUT " + api_.URL() + "/blobs/m-1.jpg: read " + path + ": file changed while it was sent");
    EXPECT_TRUE(api_.Completed().empty());
}

TEST_F(MediaUploadTest, FileGoneBeforeThePutFailsAfterTheCreate) {
    const auto path = dir_.File("gone.jpg", "abc");
    Behaviour behaviour;
    // The file disappears before the create is answered, so the client meets the loss when it
    // opens the file for the PUT.
    behaviour.onCreate = [&](const nlohmann::json&) { std::filesystem::remove(path); };
    api_.Set(behaviour);
    auto result = Upload(path, "jpg", 3);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("open " + path + ": " + testing_support::MissingFileText()), std::string::npos)
        << result.error().message;
    EXPECT_EQ(result.error().step, kavlo::Step::Put);
    EXPECT_EQ(result.error().failure, kavlo::Failure::Permanent);  // a vanished file is not tried again
    // The signature in the URL grants access to the storage and must stay out of error text.
    EXPECT_EQ(result.error().message.find("sig="), std::string::npos);
    // The file could not be opened, so the step fails before any request to the storage goes out.
    EXPECT_EQ(api_.RequestsTo("PUT", "/").size(), 0u);
    EXPECT_EQ(api_.Completed().size(), 0u);
}

TEST_F(MediaUploadTest, AStopRequestEndsTheStepUnderWayAndFailsTheFile) {
    using namespace std::chrono_literals;
    const auto path = dir_.File("a.jpg", "abc");
    // A promise can be moved but not copied, while std::function needs a copyable callable; the
    // shared pointer lets the handler hold it.
    auto arrived = std::make_shared<std::promise<void>>();
    auto createArrived = arrived->get_future();
    // Shared with the handler: it may still be inside wait() after the count-down ends this scope.
    auto release = std::make_shared<testing_support::Latch>(1);
    Behaviour behaviour;
    behaviour.onCreate = [arrived, release](const nlohmann::json&) {
        arrived->set_value();
        release->wait();  // the media API holds the create until the test ends
    };
    api_.Set(behaviour);
    std::stop_source stop;
    // The upload runs on its own thread so that this one can ask for the stop. The future of an
    // async task waits for the task in its destructor, which is why the held create has to be let
    // go first.
    auto upload = std::async(std::launch::async, [&] {
        return Client().MediaUpload(stop.get_token(), {path, "image/jpeg", "jpg", 3, kDrone, kTrace});
    });
    // Lets the held create go on every way out (before `upload` waits for its task), so that the
    // fake API can stop.
    const std::unique_ptr<testing_support::Latch, void (*)(testing_support::Latch*)> releaseOnExit(release.get(), [](testing_support::Latch* held) { held->count_down(); });
    // Makes sure the create has reached the handler, so the stop hits a request that is under way
    // and not one still to be sent. The limit of 30 s turns a hang into a failure.
    ASSERT_EQ(createArrived.wait_for(30s), std::future_status::ready);
    stop.request_stop();
    // Returns while the reply is still held (a libcurl progress tick: at most about a second).
    ASSERT_EQ(upload.wait_for(30s), std::future_status::ready);
    auto result = upload.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().failure, kavlo::Failure::Cancelled);
    EXPECT_EQ(result.error().step, kavlo::Step::Create);
    EXPECT_TRUE(api_.RequestsTo("PUT", "/").empty());
    EXPECT_TRUE(api_.Completed().empty());
}

TEST_F(MediaUploadTest, RequestBuilderErrorIsReturnedAndNothingIsSent) {
    kavlo::Settings settings;
    settings.baseURL = api_.URL();
    settings.newRequest = [](std::string, std::string, std::optional<std::string>) -> base::Result<net::Request> {
        // Fails before a request exists, as when no session can supply a token.
        return base::Fail("oidc: no session record");
    };
    const auto path = dir_.File("a.jpg", "abc");
    auto result = kavlo::Client(settings).MediaUpload({}, {path, "image/jpeg", "jpg", 3, kDrone, kTrace});
    ASSERT_FALSE(result);
    // The builder's message comes through unchanged, without a method and URL in front, since no
    // request was made.
    EXPECT_EQ(result.error().message, "oidc: no session record");
    // Permanent, so the builder is not asked again.
    EXPECT_EQ(result.error().failure, kavlo::Failure::Permanent);
    EXPECT_TRUE(api_.Requests().empty());
}

TEST(MediaCreateBody, NonUtf8TextIsAnEncodingError) {
    // The bytes 0xFF and 0xFE cannot occur in UTF-8. The failure has to come back as a result, not
    // as an exception.
    auto body = kavlo::CreateBody("image/jpeg", ".jpg", 1, "\xff\xfe", kTrace);
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().message.find("UTF-8"), std::string::npos);
}

// The body is written without the JSON library; the library's own dump of the same document is the
// reference, byte for byte, and so is its refusal of text that is not UTF-8.
TEST(MediaCreateBody, IsTheLibrarysCompactDumpForAnyTextOrRefusedWhenItRefuses) {
    // The valid rows sit on the edges of each sequence length, such as U+0080 and U+07FF for two
    // bytes, U+D7FF and U+E000 on either side of the surrogates, and U+10FFFF as the last code
    // point. The rows from the lone continuation byte on are malformed. The row of other controls
    // gives its length, since the NUL inside it would otherwise end the string.
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"plain", "image/jpeg"},
        {"empty", ""},
        {"quote and backslash", "a\"b\\c"},
        {"short escapes", "\b\f\n\r\t"},
        {"other controls", std::string("\x01\x1f\x00z", 4)},
        {"delete", "\x7f"},
        {"two bytes", "\xc2\x80 \xdf\xbf \xc3\xa9"},
        {"three bytes", "\xe0\xa0\x80 \xef\xbf\xbf \xe2\x82\xac \xed\x9f\xbf \xee\x80\x80"},
        {"four bytes", "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf \xf3\xa0\x80\x80"},
        {"lone continuation", "\x80"},
        {"overlong two", "\xc0\x80"},
        {"overlong three", "\xe0\x80\x80"},
        {"overlong four", "\xf0\x80\x80\x80"},
        {"surrogate", "\xed\xa0\x80"},
        {"past the last code point", "\xf4\x90\x80\x80"},
        {"lead byte out of range", "\xf5\x80\x80\x80"},
        {"cut short", "ok\xe2\x82"},
        {"continuation missing", "\xe2\x28\xa1"},
    };
    for (const auto& [name, text] : texts) {
        // Puts the text into one of the four text fields at a time and leaves the others valid, so
        // a field that is written without escaping or checking is named by its place.
        for (int place = 0; place < 4; ++place) {
            const std::string contentType = place == 0 ? text : "image/jpeg";
            const std::string extension = place == 1 ? text : ".jpg";
            const std::string drone = place == 2 ? text : kDrone;
            const std::string trace = place == 3 ? text : kTrace;
            // The large value is 2^53 + 1, which a double cannot hold, so a detour through
            // floating point would change its last digit. The other value covers the minus sign.
            const std::int64_t size = place == 0 ? -1 : 9'007'199'254'740'993;
            // Keeps keys in the order they are inserted, so the assignments below fix the order
            // the written body must have.
            nlohmann::ordered_json reference;
            reference["contentType"] = contentType;
            reference["droneId"]["id"] = drone;
            reference["extension"] = extension;
            reference["flightIdentifier"] = trace;
            reference["size"] = size;
            // Stays empty when dump throws, as it does by default on text that is not UTF-8; the
            // body writer then has to refuse as well.
            std::optional<std::string> dumped;
            try {
                dumped = reference.dump();
            } catch (const nlohmann::json::exception&) {
            }
            const auto body = kavlo::CreateBody(contentType, extension, size, drone, trace);
            if (dumped) {
                ASSERT_TRUE(body) << name << " in field " << place << ": " << body.error().message;
                EXPECT_EQ(*body, *dumped) << name << " in field " << place;
            } else {
                ASSERT_FALSE(body) << name << " in field " << place << ": " << *body;
                EXPECT_NE(body.error().message.find("UTF-8"), std::string::npos) << name;
            }
        }
    }
}

// The reply is read without building a document; reading it into one is the reference: the same
// fields, or the same error.
base::Result<kavlo::presignedURL> DecodeAsDocument(const std::string& text) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        // Includes the library's own message, so the decoder under test has to report the same
        // cause and position for malformed text.
        return base::Fail(std::string("decode create reply: ") + error.what());
    }
    kavlo::presignedURL reply;
    // A reply of null counts as one with no fields and succeeds with both strings empty.
    if (value.is_null()) return reply;
    if (!value.is_object()) return base::Fail(std::string("cannot decode ") + value.type_name() + " into presignedURL");
    // The order matters when both fields have a wrong type: the error for url is the one reported.
    for (const auto& [key, field] : {std::pair{"url", &reply.URL}, std::pair{"id", &reply.ID}}) {
        const auto it = value.find(key);
        // A missing field and a null one are treated alike and leave the string empty. They are
        // not errors at this stage.
        if (it == value.end() || it->is_null()) continue;
        if (!it->is_string()) return base::Fail(std::string("cannot decode ") + it->type_name() + " into presignedURL." + key);
        *field = it->get<std::string>();
    }
    return reply;
}

TEST(MediaCreateReply, ReadsAsAParsedDocumentWould) {
    // Where a key is repeated the parsed document keeps the last value, so a number followed by
    // text is fine, text followed by a number is an error, and text followed by null leaves the
    // field empty. Keys nested in other values must not be taken for the outer ones.
    const std::vector<std::string> replies = {
        R"({"url":"http://s/o?sig=1","id":"m-1"})",
        R"(  {"id" : "m-1" , "url" : "u" , "extra" : [1, {"url": 5}]}  )",
        R"({"url":"first","url":"second"})",
        R"({"url":5,"url":"text wins when last"})",
        R"({"url":"text","url":5})",
        R"({"url":"text","url":null})",
        R"({"url":null,"id":null})",
        R"({"other":{"url":"nested","id":"nested"}})",
        R"({"url":"\u00e9\"\\\/","id":"\ud83d\ude00"})",
        R"({"url":true})",
        R"({"id":{"a":1}})",
        R"({"id":[]})",
        R"({"url":1.5,"id":"x"})",
        R"({"url":"x","id":-3})",
        R"({})",
        "null",
        "[1,2]",
        R"("text")",
        "42",
        "false",
        "",
        "<html>oops</html>",
        R"({"url":"x"} trailing)",
        R"({"url":"x")",
        R"({"url":"x",})",
        "{\"url\":\"\xff\"}",
    };
    for (const auto& reply : replies) {
        const auto expected = DecodeAsDocument(reply);
        const auto decoded = kavlo::DecodePresignedURL(reply);
        // Both sides must agree on success before either value is read. The message shows the
        // error of whichever side failed.
        ASSERT_EQ(decoded.has_value(), expected.has_value())
            << reply << ": " << (decoded ? expected.error().message : decoded.error().message);
        if (expected) {
            EXPECT_EQ(decoded->URL, expected->URL) << reply;
            EXPECT_EQ(decoded->ID, expected->ID) << reply;
        } else {
            // The whole text has to match, including the parser's position details, not just the
            // fact of a failure.
            EXPECT_EQ(decoded.error().message, expected.error().message) << reply;
        }
    }
}

}  // namespace
