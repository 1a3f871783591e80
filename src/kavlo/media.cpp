#include "kavlo/media.hpp"

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"

namespace kavlo {
namespace {

// The create reply is a small JSON object; anything longer is not one.
constexpr std::size_t kMaxCreateReplyBytes = 1u << 20;

base::Result<void> expectSuccess(const net::Response& response) {
    if (response.status == 200 || response.status == 201) return base::Ok();
    return base::Fail("unexpected status code: " + std::to_string(response.status));
}

// A missing key or null leaves the field empty; another type is an error.
base::Result<void> decodeField(const nlohmann::json& object, const char* key, std::string& field) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return base::Ok();
    if (!it->is_string()) return base::Fail(std::string("cannot decode ") + it->type_name() + " into presignedURL." + key);
    field = it->get<std::string>();
    return base::Ok();
}

base::Result<presignedURL> decodePresignedURL(const std::string& text) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        return base::Fail(std::string("decode create reply: ") + error.what());
    }
    presignedURL reply;
    if (value.is_null()) return reply;
    if (!value.is_object()) return base::Fail(std::string("cannot decode ") + value.type_name() + " into presignedURL");
    if (auto url = decodeField(value, "url", reply.URL); !url) return tl::unexpected(url.error());
    if (auto id = decodeField(value, "id", reply.ID); !id) return tl::unexpected(id.error());
    return reply;
}

}  // namespace

base::Result<std::string> CreateBody(const std::string& contentType, const std::string& extension, std::int64_t size,
                                     const std::string& droneUUID, const std::string& traceID) {
    nlohmann::ordered_json body;
    body["contentType"] = contentType;
    body["droneId"]["id"] = droneUUID;
    body["extension"] = extension;
    body["flightIdentifier"] = traceID;
    body["size"] = size;
    try {
        return body.dump();
    } catch (const nlohmann::json::exception& error) {  // text that is not UTF-8
        return base::Fail(error.what());
    }
}

base::Result<net::Response> Client::send(net::Request request, net::ResponseBody body, std::stop_token stop) const {
    request.responseBody = body;
    request.maxResponseBytes = kMaxCreateReplyBytes;
    request.connectTimeout = settings_.connectTimeout;
    request.stallTimeout = settings_.stallTimeout;
    request.stop = std::move(stop);
    return net::Perform(request);
}

base::Result<void> Client::MediaUpload(std::stop_token stop, const UploadItem& item) const {
    std::string dotted = base::ToLowerASCII(item.extension);
    if (dotted.empty() || dotted.front() != '.') dotted.insert(dotted.begin(), '.');

    auto presigned = getPresignedURL(item.contentType, dotted, item.size, item.droneUUID, item.traceID, stop);
    if (!presigned) return tl::unexpected(presigned.error());
    if (auto uploaded = uploadPresigned(*presigned, item.path, item.contentType, item.size, stop); !uploaded) {
        return uploaded;
    }
    return completePresigned(presigned->ID, stop);
}

base::Result<presignedURL> Client::getPresignedURL(const std::string& contentType, const std::string& extension,
                                                   std::int64_t size, const std::string& droneUUID,
                                                   const std::string& traceID, std::stop_token stop) const {
    const std::string url = settings_.baseURL + "/" + settings_.version + "/media";
    auto body = CreateBody(contentType, extension, size, droneUUID, traceID);
    if (!body) return tl::unexpected(body.error());
    if (!settings_.newRequest) return base::Fail("no request builder");
    auto request = settings_.newRequest("POST", url, std::move(*body));
    if (!request) return tl::unexpected(request.error());
    auto response = send(std::move(*request), net::ResponseBody::Keep, std::move(stop));
    if (!response) return tl::unexpected(response.error());
    if (auto ok = expectSuccess(*response); !ok) return tl::unexpected(ok.error());
    return decodePresignedURL(response->body);
}

base::Result<void> Client::uploadPresigned(const presignedURL& presigned, const std::string& path,
                                           const std::string& contentType, std::int64_t, std::stop_token stop) const {
    // The file is streamed: its length when opened is what is announced and sent, whatever size the
    // create call announced (a file that changed since is then refused by the storage).
    net::Request request;
    request.method = "PUT";
    request.url = presigned.URL;
    request.headers = {{"Content-Type", contentType}};
    request.bodyFile = path;
    auto response = send(std::move(request), net::ResponseBody::Discard, std::move(stop));
    if (!response) return tl::unexpected(response.error());
    return expectSuccess(*response);
}

base::Result<void> Client::completePresigned(const std::string& id, std::stop_token stop) const {
    const std::string url = settings_.baseURL + "/" + settings_.version + "/media/" + id + "/upload";
    if (!settings_.newRequest) return base::Fail("no request builder");
    auto request = settings_.newRequest("POST", url, std::nullopt);
    if (!request) return tl::unexpected(request.error());
    auto response = send(std::move(*request), net::ResponseBody::Discard, std::move(stop));
    if (!response) return tl::unexpected(response.error());
    return expectSuccess(*response);
}

}  // namespace kavlo
