#include "kavlo/media.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <memory>

#include "kavlo/fake_media_api.hpp"
#include "support/temp_tree.hpp"

namespace {

using testing_support::FakeMediaApi;
using testing_support::TempTree;
using Behaviour = FakeMediaApi::Behaviour;

constexpr const char* kDrone = "6f1c1f5e-8d8e-4f3a-9a55-2b7f3c1d0e42";
constexpr const char* kTrace = "0b9e3a57-3c1e-4d6f-8e0a-7d1f2c3b4a59";
constexpr const char* kOrganization = "2222aaaa-0000-4000-8000-000000000002";

class MediaUploadTest : public ::testing::Test {
protected:
    void TearDown() override { net::CloseThreadConnections(); }

    kavlo::Client Client(std::string organization = kOrganization) {
        kavlo::Settings settings;
        settings.baseURL = api_.URL();
        settings.newRequest = testing_support::StubRequestBuilder("token-123", std::move(organization));
        return kavlo::Client(std::move(settings));
    }

    base::Result<void> Upload(const std::string& path, const std::string& extension, std::int64_t size) {
        return Client().MediaUpload({}, {path, "image/jpeg", extension, size, kDrone, kTrace});
    }

    FakeMediaApi api_;
    TempTree dir_;
};

std::string Header(const FakeMediaApi::Seen& seen, const std::string& name) {
    return FakeMediaApi::Header(seen.headers, name);
}

TEST_F(MediaUploadTest, ThreeStepsWithExactBodiesAndHeaders) {
    std::string content(2048, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 256);
    const auto path = dir_.File("IMG_0001.JPG", content);

    auto result = Upload(path, "jpg", 2048);
    ASSERT_TRUE(result) << result.error().message;

    const auto seen = api_.Requests();
    ASSERT_EQ(seen.size(), 3u);

    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1alpha1/media");
    EXPECT_EQ(seen[0].body, std::string(R"({"contentType":"image/jpeg","droneId":{"id":")") + kDrone +
                                R"("},"extension":".jpg","flightIdentifier":")" + kTrace + R"(","size":2048})");
    EXPECT_EQ(Header(seen[0], "Content-Type"), "application/json");
    EXPECT_EQ(Header(seen[0], "Authorization"), "Bearer token-123");
    EXPECT_EQ(Header(seen[0], "Current-Organization"), kOrganization);

    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(seen[1].path, "/blobs/m-1.jpg?expires=1&sig=0123abcd");
    EXPECT_EQ(Header(seen[1], "Content-Type"), "image/jpeg");
    EXPECT_EQ(Header(seen[1], "Content-Length"), "2048");
    EXPECT_EQ(Header(seen[1], "Authorization"), "<none>");
    EXPECT_EQ(Header(seen[1], "Current-Organization"), "<none>");
    EXPECT_TRUE(seen[1].body == content);

    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].path, "/v1alpha1/media/m-1/upload");
    EXPECT_EQ(Header(seen[2], "Content-Length"), "0");
    EXPECT_EQ(Header(seen[2], "Content-Type"), "application/json");
    EXPECT_EQ(Header(seen[2], "Authorization"), "Bearer token-123");
    EXPECT_EQ(seen[2].body, "");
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
    for (const Case& c : {Case{"jpg", ".jpg"}, Case{"JPG", ".jpg"}, Case{".Tif", ".tif"}, Case{".TIFF", ".tiff"},
                          Case{"", "."}}) {
        FakeMediaApi api;
        TempTree dir;
        const auto path = dir.File("f", "x");
        kavlo::Settings settings;
        settings.baseURL = api.URL();
        settings.newRequest = testing_support::StubRequestBuilder("t", "");
        ASSERT_TRUE(kavlo::Client(settings).MediaUpload({}, {path, "image/tiff", c.given, 1, kDrone, kTrace})) << c.given;
        const auto creates = api.CreateBodies();
        ASSERT_EQ(creates.size(), 1u);
        EXPECT_EQ(creates.begin()->second["extension"], c.sent) << c.given;
        net::CloseThreadConnections();
    }
}

TEST_F(MediaUploadTest, StatusesOtherThan200And201StopAtTheirStep) {
    struct Case {
        const char* name;
        Behaviour behaviour;
        std::string error;  // empty: success
        size_t puts;
        size_t completes;
    };
    auto with = [](int create, int put, int complete) {
        Behaviour b;
        b.createStatus = create;
        b.putStatus = put;
        b.completeStatus = complete;
        return b;
    };
    const std::vector<Case> cases = {
        {"all 200", with(200, 200, 200), "", 1, 1},
        {"all 201", with(201, 201, 201), "", 1, 1},
        {"create 409", with(409, 200, 200), "unexpected status code: 409", 0, 0},
        {"put 403", with(201, 403, 200), "unexpected status code: 403", 1, 0},
        {"complete 204", with(201, 200, 204), "unexpected status code: 204", 1, 1},
        {"complete 500", with(201, 200, 500), "unexpected status code: 500", 1, 1},
    };
    const auto path = dir_.File("a.jpg", "abc");
    for (const auto& c : cases) {
        FakeMediaApi api;
        api.Set(c.behaviour);
        kavlo::Settings settings;
        settings.baseURL = api.URL();
        settings.newRequest = testing_support::StubRequestBuilder("t", "");
        auto result = kavlo::Client(settings).MediaUpload({}, {path, "image/jpeg", "jpg", 3, kDrone, kTrace});
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().message;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message, c.error) << c.name;
        }
        EXPECT_EQ(api.RequestsTo("PUT", "/blobs/").size(), c.puts) << c.name;
        EXPECT_EQ(api.RequestsTo("POST", "/v1alpha1/media/").size(), c.completes) << c.name;
        net::CloseThreadConnections();
    }
}

TEST_F(MediaUploadTest, BadCreateRepliesAreErrorsOrEmptyFields) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> reply;
        std::string errorPrefix;  // empty: success
        size_t puts;
        std::string completePath;  // "" when no complete call is expected
    };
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
        {"no id", [this](const std::string& id) { return R"({"url":")" + api_.URL() + "/blobs/" + id + R"(.jpg"})"; }, "",
         1, "/v1alpha1/media//upload"},
    };
    const auto path = dir_.File("a.jpg", "abc");
    for (const auto& c : cases) {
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
            if (s.method == "POST" && s.path != "/v1alpha1/media") completePath = s.path;
        }
        EXPECT_EQ(puts, c.puts) << c.name;
        EXPECT_EQ(completePath, c.completePath) << c.name;
    }
}

TEST_F(MediaUploadTest, FileThatGrewAfterItsSizeWasTakenIsSentWhole) {
    const auto path = dir_.File("grow.jpg", std::string(100, 'a'));
    Behaviour behaviour;
    behaviour.onCreate = [&](const nlohmann::json&) { std::ofstream(path, std::ios::app) << std::string(50, 'b'); };
    api_.Set(behaviour);
    ASSERT_TRUE(Upload(path, "jpg", 100));
    EXPECT_EQ(api_.CreateBodies().begin()->second["size"], 100);
    const auto puts = api_.RequestsTo("PUT", "/blobs/");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(Header(puts[0], "Content-Length"), "150");
    EXPECT_EQ(puts[0].body, std::string(100, 'a') + std::string(50, 'b'));
}

TEST_F(MediaUploadTest, FileGoneBeforeThePutFailsAfterTheCreate) {
    const auto path = dir_.File("gone.jpg", "abc");
    Behaviour behaviour;
    behaviour.onCreate = [&](const nlohmann::json&) { std::filesystem::remove(path); };
    api_.Set(behaviour);
    auto result = Upload(path, "jpg", 3);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("open " + path + ": No such file or directory"), std::string::npos)
        << result.error().message;
    EXPECT_EQ(result.error().message.find("sig="), std::string::npos);
    EXPECT_EQ(api_.RequestsTo("PUT", "/").size(), 0u);
    EXPECT_EQ(api_.Completed().size(), 0u);
}

TEST_F(MediaUploadTest, AStopRequestEndsTheStepUnderWayAndFailsTheFile) {
    using namespace std::chrono_literals;
    const auto path = dir_.File("a.jpg", "abc");
    std::promise<void> arrived;
    auto createArrived = arrived.get_future();
    std::latch release(1);
    Behaviour behaviour;
    behaviour.onCreate = [&](const nlohmann::json&) {
        arrived.set_value();
        release.wait();  // the media API holds the create until the test ends
    };
    api_.Set(behaviour);
    std::stop_source stop;
    auto upload = std::async(std::launch::async, [&] {
        return Client().MediaUpload(stop.get_token(), {path, "image/jpeg", "jpg", 3, kDrone, kTrace});
    });
    // Lets the held create go on every way out (before `upload` waits for its task), so that the
    // fake API can stop.
    const std::unique_ptr<std::latch, void (*)(std::latch*)> releaseOnExit(&release, [](std::latch* held) { held->count_down(); });
    ASSERT_EQ(createArrived.wait_for(30s), std::future_status::ready);
    stop.request_stop();
    // Returns while the reply is still held (a libcurl progress tick: at most about a second).
    ASSERT_EQ(upload.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(upload.get());
    EXPECT_TRUE(api_.RequestsTo("PUT", "/").empty());
    EXPECT_TRUE(api_.Completed().empty());
}

TEST_F(MediaUploadTest, RequestBuilderErrorIsReturnedAndNothingIsSent) {
    kavlo::Settings settings;
    settings.baseURL = api_.URL();
    settings.newRequest = [](std::string, std::string, std::optional<std::string>) -> base::Result<net::Request> {
        return base::Fail("oidc: no session record");
    };
    const auto path = dir_.File("a.jpg", "abc");
    auto result = kavlo::Client(settings).MediaUpload({}, {path, "image/jpeg", "jpg", 3, kDrone, kTrace});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "oidc: no session record");
    EXPECT_TRUE(api_.Requests().empty());
}

TEST(MediaCreateBody, NonUtf8TextIsAnEncodingError) {
    auto body = kavlo::CreateBody("image/jpeg", ".jpg", 1, "\xff\xfe", kTrace);
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().message.find("UTF-8"), std::string::npos);
}

}  // namespace
