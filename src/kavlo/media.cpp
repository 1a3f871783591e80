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

// The create reply's "url" and "id" read as the parser meets them, without building the document:
// the same grammar and errors as a parse into a value, for a fraction of its allocations. A key given
// twice counts as its last value, as in a parsed object.
class CreateReplyFields final : public nlohmann::json::json_sax_t {
public:
    struct Field {
        std::string value;                // a missing key or null leaves it empty
        const char* wrongType = nullptr;  // the type of a value that is neither a text nor null
    };
    const char* topType = nullptr;  // the type of the whole reply
    Field url;
    Field id;
    std::string parseError;

    bool null() override { return Value("null"); }
    bool boolean(bool) override { return Value("boolean"); }
    bool number_integer(number_integer_t) override { return Value("number"); }
    bool number_unsigned(number_unsigned_t) override { return Value("number"); }
    bool number_float(number_float_t, const string_t&) override { return Value("number"); }
    bool string(string_t& text) override {
        if (depth_ == 1 && field_ != nullptr) {
            *field_ = Field{std::move(text), nullptr};
            field_ = nullptr;
            return true;
        }
        return Value("string");
    }
    bool binary(binary_t&) override { return Value("binary"); }
    bool start_object(std::size_t) override {
        Value("object");
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1) field_ = name == "url" ? &url : name == "id" ? &id : nullptr;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        Value("array");
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) override {
        parseError = error.what();
        return false;
    }

private:
    // A value where one of the fields' stands sets it; the first value of all is the reply's type.
    bool Value(const char* type) {
        if (depth_ == 0) topType = type;
        if (depth_ == 1 && field_ != nullptr) {
            *field_ = Field{{}, std::strcmp(type, "null") == 0 ? nullptr : type};
            field_ = nullptr;
        }
        return true;
    }
    int depth_ = 0;
    Field* field_ = nullptr;  // the field whose value comes next
};

// JSON text of a UTF-8 string, escaped as the API's JSON library writes it; false for text that is
// not UTF-8.
bool AppendJSONString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out.push_back(kHex[c >> 4]);
                        out.push_back(kHex[c & 0xf]);
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
            }
            ++i;
            continue;
        }
        // The well-formed sequences of RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xbf;  // the bounds of the second byte
        if (c >= 0xc2 && c <= 0xdf) length = 2;
        else if (c == 0xe0) length = 3, low = 0xa0;
        else if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) length = 3;
        else if (c == 0xed) length = 3, high = 0x9f;
        else if (c == 0xf0) length = 4, low = 0x90;
        else if (c >= 0xf1 && c <= 0xf3) length = 4;
        else if (c == 0xf4) length = 4, high = 0x8f;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) return false;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    out.push_back('"');
    return true;
}

}  // namespace

base::Result<presignedURL> DecodePresignedURL(const std::string& text) {
    CreateReplyFields fields;
    if (!nlohmann::json::sax_parse(text, &fields)) {
        return base::Fail(std::string("decode create reply: ") + fields.parseError);
    }
    presignedURL reply;
    if (fields.topType == nullptr || std::strcmp(fields.topType, "null") == 0) return reply;
    if (std::strcmp(fields.topType, "object") != 0) {
        return base::Fail(std::string("cannot decode ") + fields.topType + " into presignedURL");
    }
    for (const auto& [field, key] : {std::pair{&fields.url, "url"}, std::pair{&fields.id, "id"}}) {
        if (field->wrongType != nullptr) {
            return base::Fail(std::string("cannot decode ") + field->wrongType + " into presignedURL." + key);
        }
    }
    reply.URL = std::move(fields.url.value);
    reply.ID = std::move(fields.id.value);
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
    // Written out rather than built as a document: one allocation instead of a dozen per file.
    std::string body;
    body.reserve(128 + contentType.size() + extension.size() + droneUUID.size() + traceID.size());
    const auto field = [&body](std::string_view prefix, const std::string& text) {
        body += prefix;
        return AppendJSONString(body, text);
    };
    if (!field("{\"contentType\":", contentType) || !field(",\"droneId\":{\"id\":", droneUUID) ||
        !field("},\"extension\":", extension) || !field(",\"flightIdentifier\":", traceID)) {
        return base::Fail("create body: text that is not valid UTF-8");
    }
    body += ",\"size\":";
    body += std::to_string(size);
    body += '}';
    return body;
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
