#include "kavlo/media.hpp"

#include <cstring>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "platform/file_status.hpp"
#include "platform/path_text.hpp"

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

}  // namespace

base::Result<presignedURL> DecodePresignedURL(const std::string& text) {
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

base::Result<std::string> CompleteURL(const std::string& baseURL, const std::string& version, const std::string& id) {
    constexpr std::size_t kMaxIDBytes = 256;
    const bool unreserved = std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    });
    if (id.empty() || id.size() > kMaxIDBytes || !unreserved || id == "." || id == "..") {
        return base::Fail("invalid media id in the create reply");
    }
    return baseURL + "/" + version + "/media/" + id + "/upload";
}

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

const char* StepName(Step step) {
    switch (step) {
        case Step::Create: return "create";
        case Step::Put: return "PUT";
        case Step::Complete: return "complete";
    }
    return "";
}

// How one try of a step failed, and what may follow it.
struct detail::StepFailure {
    enum class Next {
        Retry,     // the same step again, after a wait
        Recreate,  // a fresh entry (the presigned URL was refused)
        Changed,   // the file changed: again, on a fresh entry when its size did
        Stop,      // the file fails now
        Cancelled,
    };
    Next next = Next::Stop;
    std::string message;
    std::optional<std::chrono::seconds> retryAfter;
    long status = 0;  // the reply's, when one came
    net::Reach reach = net::Reach::Connected;
};

namespace {

using Next = detail::StepFailure::Next;

Next AfterTransfer(const net::TransferError& error) {
    switch (error.failure) {
        case net::TransferFailure::NoReply: return Next::Retry;
        case net::TransferFailure::FileChanged: return Next::Changed;
        case net::TransferFailure::Cancelled: return Next::Cancelled;
        case net::TransferFailure::Local: return Next::Stop;
    }
    return Next::Stop;
}

detail::StepFailure TransferFailed(const net::TransferError& error) {
    return detail::StepFailure{AfterTransfer(error), error.message, {}, 0, error.reach};
}

}  // namespace

tl::expected<net::Response, net::TransferError> Client::send(net::Request request, net::ResponseBody body,
                                                             std::stop_token stop) const {
    request.responseBody = body;
    request.maxResponseBytes = kMaxCreateReplyBytes;
    request.connectTimeout = settings_.connectTimeout;
    request.stallTimeout = settings_.stallTimeout;
    request.stop = std::move(stop);
    return net::Send(request);
}

UploadResult Client::MediaUpload(std::stop_token stop, const UploadItem& item) const {
    std::string dotted = base::ToLowerASCII(item.extension);
    if (dotted.empty() || dotted.front() != '.') dotted.insert(dotted.begin(), '.');

    const RetryPolicy& policy = settings_.retry;
    std::int64_t size = item.size;  // announced in the create body and sent by the PUT
    std::optional<presignedURL> presigned;
    bool refusedOnce = false;
    bool putReplyLost = false;  // a PUT of this URL ended without a reply: its bytes may have arrived
    int attempts = 0;
    Step step = Step::Create;
    // A resumed file whose bytes are stored needs only its complete call.
    bool resumed = !item.sentMediaID.empty();
    if (resumed) {
        presigned = presignedURL{"", item.sentMediaID};
        step = Step::Complete;
    }
    for (;;) {
        ++attempts;
        // The turn is awaited before the link hears of the try: a wait for it is no request.
        const bool putTurn = step == Step::Put && item.turn != nullptr;
        if (putTurn && !item.turn->Begin(stop)) {
            return tl::unexpected(UploadError{step, Failure::Cancelled, "PUT: cancelled before it started", attempts});
        }
        if (item.link != nullptr) item.link->Sending();
        StepResult<void> done;
        if (step == Step::Create) {
            auto created = getPresignedURL(item.contentType, dotted, size, item.droneUUID, item.traceID, stop);
            if (created) presigned = std::move(*created);
            else done = tl::unexpected(std::move(created.error()));
        } else if (step == Step::Put) {
            std::function<void()> bodySent;
            if (putTurn) bodySent = [&item] { item.turn->BodySent(); };
            done = uploadPresigned(*presigned, item.path, item.contentType, size, item.onSent, bodySent, stop);
            if (putTurn) item.turn->End();
        } else {
            done = completePresigned(presigned->ID, stop);
        }
        if (item.link != nullptr && (done || done.error().status != 0)) item.link->Reached();
        if (done) {
            if (item.onStep) item.onStep(step, presigned->ID);
            if (step == Step::Complete) return {};
            step = step == Step::Create ? Step::Put : Step::Complete;
            --attempts;  // a step that succeeds costs no attempt
            continue;
        }
        StepFailure& failure = done.error();
        const auto fail = [&](Failure kind) {
            return tl::unexpected(UploadError{step, kind, failure.message, attempts, failure.status});
        };
        if (failure.next == Next::Cancelled || stop.stop_requested()) return fail(Failure::Cancelled);
        if (step == Step::Put && failure.status == 0) putReplyLost = true;
        if (step == Step::Put && failure.status == 409 && putReplyLost) {
            // The storage takes a URL once, and the PUT whose reply was lost may have used it: the
            // complete call tells whether the bytes arrived; an entry without them goes up anew.
            resumed = true;
            step = Step::Complete;
            continue;
        }
        if (failure.next == Next::Stop && resumed && step == Step::Complete) {
            // The stored entry is gone or refused: the file goes up again as a new one.
            resumed = false;
            step = Step::Create;
            continue;
        }
        if (failure.next == Next::Stop || (failure.next == Next::Recreate && refusedOnce)) return fail(Failure::Permanent);
        if (failure.reach == net::Reach::Unreachable && item.link != nullptr) {
            const LinkVerdict verdict = item.link->Unreachable(failure.message, stop);
            if (verdict == LinkVerdict::Retry) {
                --attempts;  // the service was away: the file is not to blame
                continue;
            }
            if (verdict == LinkVerdict::Cancelled) return fail(Failure::Cancelled);
            if (verdict == LinkVerdict::GiveUp) {
                failure.message = kServiceUnreachable;
                return fail(Failure::Unreachable);
            }
        }
        if (attempts >= policy.maxAttempts) return fail(Failure::Transient);
        if (failure.next == Next::Recreate) {
            // An expired or otherwise refused URL: one fresh entry, without waiting.
            refusedOnce = true;
            step = Step::Create;
            continue;
        }
        if (failure.next == Next::Changed) {
            const auto status = platform::StatusOf(item.path);
            if (!status) {
                failure.message = "stat " + item.path + ": " + status.error().message;
                return fail(Failure::Permanent);
            }
            if (status->size != size) {
                // The entry announced another size, which the storage binds: register the new one.
                size = status->size;
                step = Step::Create;
            }
        }
        if (!policy.Wait(attempts, failure.retryAfter, stop)) return fail(Failure::Cancelled);
    }
}

Client::StepResult<presignedURL> Client::getPresignedURL(const std::string& contentType, const std::string& extension,
                                                         std::int64_t size, const std::string& droneUUID,
                                                         const std::string& traceID, std::stop_token stop) const {
    const std::string url = settings_.baseURL + "/" + settings_.version + "/media";
    auto body = CreateBody(contentType, extension, size, droneUUID, traceID);
    if (!body) return tl::unexpected(StepFailure{Next::Stop, body.error().message, {}});
    if (!settings_.newRequest) return tl::unexpected(StepFailure{Next::Stop, "no request builder", {}});
    auto request = settings_.newRequest("POST", url, std::move(*body));
    if (!request) return tl::unexpected(StepFailure{Next::Stop, request.error().message, {}});
    auto response = send(std::move(*request), net::ResponseBody::Keep, std::move(stop));
    // Tried again only when nothing can have been created: no reply at all, or a status that says so.
    if (!response) return tl::unexpected(TransferFailed(response.error()));
    if (auto ok = expectSuccess(*response); !ok) {
        return tl::unexpected(StepFailure{TransientStatus(response->status) ? Next::Retry : Next::Stop, ok.error().message,
                                          RetryAfter(*response), response->status});
    }
    auto decoded = DecodePresignedURL(response->body);
    if (!decoded) return tl::unexpected(StepFailure{Next::Stop, decoded.error().message, {}, response->status});
    return *decoded;
}

Client::StepResult<void> Client::uploadPresigned(const presignedURL& presigned, const std::string& path,
                                                 const std::string& contentType, std::int64_t size,
                                                 const std::function<void(std::int64_t)>& onSent,
                                                 const std::function<void()>& onBodySent, std::stop_token stop) const {
    // The file is streamed, and must still have the size the entry announced when it is opened.
    net::Request request;
    request.method = "PUT";
    request.url = presigned.URL;
    request.headers = {{"Content-Type", contentType}};
    request.bodyFile = platform::ToPath(path);
    request.bodyFileSize = size;
    request.onUploadProgress = onSent;
    request.onBodySent = onBodySent;
    auto response = send(std::move(request), net::ResponseBody::Discard, std::move(stop));
    if (!response) return tl::unexpected(TransferFailed(response.error()));
    if (auto ok = expectSuccess(*response); !ok) {
        const Next next = response->status == 403 ? Next::Recreate
                          : TransientStatus(response->status) ? Next::Retry
                                                              : Next::Stop;
        return tl::unexpected(StepFailure{next, ok.error().message, RetryAfter(*response), response->status});
    }
    return {};
}

Client::StepResult<void> Client::completePresigned(const std::string& id, std::stop_token stop) const {
    auto url = CompleteURL(settings_.baseURL, settings_.version, id);
    if (!url) return tl::unexpected(StepFailure{Next::Stop, url.error().message, {}});
    if (!settings_.newRequest) return tl::unexpected(StepFailure{Next::Stop, "no request builder", {}});
    auto request = settings_.newRequest("POST", std::move(*url), std::nullopt);
    if (!request) return tl::unexpected(StepFailure{Next::Stop, request.error().message, {}});
    auto response = send(std::move(*request), net::ResponseBody::Discard, std::move(stop));
    if (!response) return tl::unexpected(TransferFailed(response.error()));
    if (auto ok = expectSuccess(*response); !ok) {
        return tl::unexpected(StepFailure{TransientStatus(response->status) ? Next::Retry : Next::Stop, ok.error().message,
                                          RetryAfter(*response), response->status});
    }
    return {};
}

}  // namespace kavlo
