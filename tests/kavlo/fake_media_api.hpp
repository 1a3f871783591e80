#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http.hpp"
#include "support/test_server.hpp"

namespace testing_support {

// A small media API and signed-PUT storage on one loopback port: create under
// /v1alpha1/media, PUT to /blobs/<id><extension>?sig=..., complete under /v1alpha1/media/<id>/upload.
// Records every request; statuses and the create reply can be set per test.
class FakeMediaApi {
public:
    struct Seen {
        std::string method;
        std::string path;  // with the query
        httplib::Headers headers;
        std::string body;
    };

    FakeMediaApi() {
        auto& server = server_.server();
        server.Post("/v1alpha1/media", [this](const httplib::Request& req, httplib::Response& res) { create(req, res); });
        server.Put(R"(/blobs/(.*))", [this](const httplib::Request& req, httplib::Response& res,
                                            const httplib::ContentReader& reader) { put(req, res, reader); });
        server.Post(R"(/v1alpha1/media/(.*)/upload)",
                    [this](const httplib::Request& req, httplib::Response& res) { complete(req, res); });
    }

    [[nodiscard]] std::string URL() const { return server_.URL(); }

    struct Behaviour {
        int createStatus = 201;
        int putStatus = 200;
        int completeStatus = 200;
        // Replaces the create reply's body (given the media identifier it would use) when set.
        std::function<std::string(const std::string& id)> createReply;
        // Runs in the create handler before it answers (to change the file meanwhile, for one).
        std::function<void(const nlohmann::json& body)> onCreate;
        // A create whose body's "size" is this value is given a URL that the PUT refuses with 403.
        std::optional<std::int64_t> refusePutOfSize;
        // Statuses of the first requests of each step, in order; the plain status after them.
        std::vector<int> createStatuses;
        std::vector<int> putStatuses;
        std::vector<int> completeStatuses;
        // Sent as "Retry-After" with every status other than 200 and 201 when not empty.
        std::string retryAfter;
        // Runs in the PUT handler once the first bytes of the body have arrived, before the rest is
        // read (to change the file while it is sent, for one); given the media identifier.
        std::function<void(const std::string& id)> onPut;
        // The first PUT that stores its body answers only after this long: a client that gives up
        // sooner has lost the reply to an upload that arrived.
        std::chrono::milliseconds firstStoredPutReplyDelay{0};
    };
    void Set(Behaviour behaviour) {
        std::lock_guard lock(mutex_);
        behaviour_ = std::move(behaviour);
        createsScripted_ = putsScripted_ = completesScripted_ = 0;
        storedPutDelayed_ = false;
    }

    [[nodiscard]] std::vector<Seen> Requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    [[nodiscard]] std::vector<Seen> RequestsTo(const std::string& method, const std::string& prefix) const {
        std::vector<Seen> matching;
        for (auto& seen : Requests()) {
            if (seen.method == method && seen.path.rfind(prefix, 0) == 0) matching.push_back(seen);
        }
        return matching;
    }
    // Stored bytes by media identifier.
    [[nodiscard]] std::map<std::string, std::string> Blobs() const {
        std::lock_guard lock(mutex_);
        return blobs_;
    }
    [[nodiscard]] std::map<std::string, nlohmann::json> CreateBodies() const {
        std::lock_guard lock(mutex_);
        return creates_;
    }
    [[nodiscard]] std::vector<std::string> Completed() const {
        std::lock_guard lock(mutex_);
        return completed_;
    }
    [[nodiscard]] int MaxConcurrentPuts() const { return maxConcurrentPuts_.load(); }

    static std::string Header(const httplib::Headers& headers, const std::string& name) {
        auto it = headers.find(name);
        return it == headers.end() ? std::string("<none>") : it->second;
    }

private:
    void record(const httplib::Request& req) {
        std::string path = req.path;
        if (!req.params.empty()) {
            std::string query;
            for (const auto& [key, value] : req.params) query += (query.empty() ? "?" : "&") + key + "=" + value;
            path += query;
        }
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, path, req.headers, req.body});
    }

    Behaviour behaviour() const {
        std::lock_guard lock(mutex_);
        return behaviour_;
    }

    // The next scripted status of a step, or its plain one.
    int nextStatus(std::vector<int> Behaviour::*scripted, int plain, std::size_t& used) {
        std::lock_guard lock(mutex_);
        const auto& statuses = behaviour_.*scripted;
        return used < statuses.size() ? statuses[used++] : plain;
    }

    void refuse(httplib::Response& res, int status, const Behaviour& b) {
        res.status = status;
        if (!b.retryAfter.empty()) res.set_header("Retry-After", b.retryAfter);
        res.set_content(R"({"error":"refused"})", "application/json");
    }

    void create(const httplib::Request& req, httplib::Response& res) {
        record(req);
        const Behaviour b = behaviour();
        const int status = nextStatus(&Behaviour::createStatuses, b.createStatus, createsScripted_);
        if (status != 200 && status != 201) {
            refuse(res, status, b);
            return;
        }
        nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
        if (b.onCreate) b.onCreate(body);
        std::string id = "m-" + std::to_string(++nextId_);
        if (b.refusePutOfSize && body.is_object() && body.value("size", std::int64_t{-1}) == *b.refusePutOfSize) {
            id += "-refused";
        }
        std::string extension = body.is_object() && body.contains("extension") ? body["extension"].get<std::string>() : "";
        {
            std::lock_guard lock(mutex_);
            creates_[id] = body;
        }
        res.status = status;
        if (b.createReply) {
            res.set_content(b.createReply(id), "application/json");
            return;
        }
        nlohmann::ordered_json reply;
        reply["url"] = URL() + "/blobs/" + id + extension + "?expires=1&sig=0123abcd";
        reply["id"] = id;
        reply["status"] = "pending";  // an extra key
        res.set_content(reply.dump(), "application/json");
    }

    void put(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        const int now = ++concurrentPuts_;
        for (int seen = maxConcurrentPuts_.load(); now > seen && !maxConcurrentPuts_.compare_exchange_weak(seen, now);) {
        }
        const std::string name = req.matches[1];
        const std::string id = name.substr(0, name.find('.'));  // media identifier, without extension
        const Behaviour b = behaviour();
        std::string body;
        bool hooked = false;
        reader([&](const char* data, size_t length) {
            body.append(data, length);
            if (!hooked && b.onPut) {
                hooked = true;
                b.onPut(id);
            }
            return true;
        });
        if (!hooked && b.onPut) b.onPut(id);  // an empty body
        Seen seen{req.method, req.path, req.headers, body};
        if (!req.params.empty()) {
            std::string query;
            for (const auto& [key, value] : req.params) query += (query.empty() ? "?" : "&") + key + "=" + value;
            seen.path += query;
        }
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(seen));
        }
        const int status = nextStatus(&Behaviour::putStatuses, b.putStatus, putsScripted_);
        if (id.find("-refused") != std::string::npos) refuse(res, 403, b);
        else if (status != 200 && status != 201) refuse(res, status, b);
        else res.status = status;
        bool delayReply = false;
        if (res.status == 200 || res.status == 201) {
            std::lock_guard lock(mutex_);
            blobs_[id] = body;
            delayReply = b.firstStoredPutReplyDelay.count() > 0 && !storedPutDelayed_;
            storedPutDelayed_ = storedPutDelayed_ || delayReply;
        }
        --concurrentPuts_;
        if (delayReply) std::this_thread::sleep_for(b.firstStoredPutReplyDelay);
    }

    void complete(const httplib::Request& req, httplib::Response& res) {
        record(req);
        const Behaviour b = behaviour();
        const int status = nextStatus(&Behaviour::completeStatuses, b.completeStatus, completesScripted_);
        if (status != 200 && status != 201) refuse(res, status, b);
        else res.status = status;
        if (res.status == 200 || res.status == 201) {
            std::lock_guard lock(mutex_);
            completed_.push_back(req.matches[1]);
        }
    }

    mutable std::mutex mutex_;  // guards the behaviour and the records below
    Behaviour behaviour_;
    std::vector<Seen> seen_;
    std::map<std::string, std::string> blobs_;
    std::map<std::string, nlohmann::json> creates_;
    std::vector<std::string> completed_;
    std::size_t createsScripted_ = 0;  // scripted statuses used so far, under the mutex
    std::size_t putsScripted_ = 0;
    std::size_t completesScripted_ = 0;
    bool storedPutDelayed_ = false;
    std::atomic<int> nextId_{0};
    std::atomic<int> concurrentPuts_{0};
    std::atomic<int> maxConcurrentPuts_{0};
    // Last: stopped first, before the records its handlers write go.
    TestServer server_;
};

// The request builder's contract: JSON content type, bearer token (also when empty) and the
// organization when one is selected.
inline auto StubRequestBuilder(std::string token, std::string organization) {
    return [token = std::move(token), organization = std::move(organization)](
               std::string method, std::string url, std::optional<std::string> body) -> base::Result<net::Request> {
        net::Request request;
        request.method = std::move(method);
        request.url = std::move(url);
        request.body = body.value_or("");
        request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
        if (!organization.empty()) request.headers.push_back({"Current-Organization", organization});
        return request;
    };
}

}  // namespace testing_support
