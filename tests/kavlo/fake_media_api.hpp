#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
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
        server.Put(R"(/blobs/(.*))", [this](const httplib::Request& req, httplib::Response& res) { put(req, res); });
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
    };
    void Set(Behaviour behaviour) {
        std::lock_guard lock(mutex_);
        behaviour_ = std::move(behaviour);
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

    void create(const httplib::Request& req, httplib::Response& res) {
        record(req);
        const Behaviour b = behaviour();
        if (b.createStatus != 200 && b.createStatus != 201) {
            res.status = b.createStatus;
            res.set_content(R"({"error":"refused"})", "application/json");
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
        res.status = b.createStatus;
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

    void put(const httplib::Request& req, httplib::Response& res) {
        const int now = ++concurrentPuts_;
        for (int seen = maxConcurrentPuts_.load(); now > seen && !maxConcurrentPuts_.compare_exchange_weak(seen, now);) {
        }
        record(req);
        const std::string name = req.matches[1];
        const std::string id = name.substr(0, name.find('.'));  // media identifier, without extension
        if (id.find("-refused") != std::string::npos) res.status = 403;
        else res.status = behaviour().putStatus;
        if (res.status == 200 || res.status == 201) {
            std::lock_guard lock(mutex_);
            blobs_[id] = req.body;
        }
        --concurrentPuts_;
    }

    void complete(const httplib::Request& req, httplib::Response& res) {
        record(req);
        res.status = behaviour().completeStatus;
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
