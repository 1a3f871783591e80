#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/ascii.hpp"
#include "platform/file_status.hpp"
#include "platform/path_text.hpp"
#include "platform/socket_options.hpp"
#include "platform/thread_exit.hpp"

namespace net {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

bool GlobalInit() {
    // Static initialisation runs once even with concurrent first callers.
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

// One easy handle per thread, run by a multi handle of the thread's own that keeps the connections
// open between calls, so a worker that sends many small files to the same hosts connects once. The
// thread-local is a plain pointer and the handles go at the thread's end through AtThreadExit (see
// there why not a destructor).
struct ThreadConnections {
    MultiHandle multi;   // declared first: goes last, with the connections
    EasyHandle handle;
};

ThreadConnections& ThreadSlot() {
    thread_local ThreadConnections* slot = nullptr;
    if (slot == nullptr) {
        slot = new ThreadConnections;
        platform::AtThreadExit([](void* connections) { delete static_cast<ThreadConnections*>(connections); }, slot);
    }
    return *slot;
}

void Configure(CURL* handle);

// The thread's handle, set up once: each request sets only what differs between requests (see
// Send) instead of a reset and the whole set-up again.
CURL* ThreadHandle() {
    ThreadConnections& slot = ThreadSlot();
    if (!slot.multi) {
        slot.multi.reset(curl_multi_init());
        if (!slot.multi) return nullptr;
        // As many as a handle of its own keeps (curl_easy_perform's default).
        (void)curl_multi_setopt(slot.multi.get(), CURLMOPT_MAXCONNECTS, 5L);
    }
    if (!slot.handle) {
        slot.handle.reset(curl_easy_init());
        if (slot.handle) Configure(slot.handle.get());
    }
    return slot.handle.get();
}

// As curl_easy_perform, on the thread's multi handle. That one waits before its first step, which
// is a poll of nothing for every request on a connection kept open.
CURLcode RunTransfer(CURL* handle) {
    CURLM* multi = ThreadSlot().multi.get();
    const auto failed = [](CURLMcode code) {
        return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
    };
    if (const CURLMcode added = curl_multi_add_handle(multi, handle); added != CURLM_OK) return failed(added);
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (const CURLMcode performed = curl_multi_perform(multi, &running); performed != CURLM_OK) {
            result = failed(performed);
            break;
        }
        if (running == 0) {
            result = CURLE_FAILED_INIT;  // unless the transfer's own end says otherwise
            int left = 0;
            while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == handle) result = message->data.result;
            }
            break;
        }
        // At most a second without a progress call, which is where a stop is seen.
        if (const CURLMcode polled = curl_multi_poll(multi, nullptr, 0, 1000, nullptr); polled != CURLM_OK) {
            result = failed(polled);
            break;
        }
    }
    (void)curl_multi_remove_handle(multi, handle);
    return result;
}

// Error texts name the URL without query or fragment: presigned URLs carry their signature there.
std::string Redacted(std::string_view url) {
    const auto end = url.find_first_of("?#");
    return std::string(url.substr(0, end));
}

// Two scans for one character each rather than find_first_of, which looks each character up in the
// set: this runs over every header value, a bearer token of a kilobyte or more among them.
bool HasLineBreak(std::string_view text) {
    return text.find('\r') != std::string_view::npos || text.find('\n') != std::string_view::npos;
}

struct Transfer {
    const Request* request = nullptr;
    Response response;
    bool tooLarge = false;
    // Streaming a file body.
    std::FILE* source = nullptr;
    curl_off_t size = 0;
    curl_off_t remaining = 0;
    std::string readError;
    bool fileChanged = false;
    bool bodySentTold = false;
};

// Failures where no reply came but another try may bring one.
bool NoReply(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_SEND_FAIL_REWIND: return true;
        default: return false;
    }
}

// Failures that happen before any connection stands: nothing reached the service.
bool NotConnected(CURL* handle, CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT: return true;
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connected = 0;
            return curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected == 0;
        }
        default: return false;
    }
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (transfer.request->responseBody == ResponseBody::Discard) return length;
    if (transfer.response.body.size() + length > transfer.request->maxResponseBytes) {
        transfer.tooLarge = true;
        return 0;  // makes curl stop with a write error
    }
    transfer.response.body.append(data, length);
    return length;
}

size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        transfer.response.headers.clear();  // a new reply (after 100 Continue, for one)
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    transfer.response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    return length;
}

size_t ReadFileBody(char* buffer, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.remaining <= 0) return 0;
    const size_t wanted = std::min(size * count, static_cast<size_t>(transfer.remaining));
    const size_t got = std::fread(buffer, 1, wanted, transfer.source);
    if (got == 0) {
        // The announced length can no longer be met: stop rather than send a short body.
        transfer.fileChanged = std::ferror(transfer.source) == 0;
        transfer.readError = transfer.fileChanged ? "file changed while it was sent" : platform::LastReadError();
        return CURL_READFUNC_ABORT;
    }
    transfer.remaining -= static_cast<curl_off_t>(got);
    return got;
}

// libcurl sends a request again on a fresh connection when a reused one turns out to be dead;
// the body then starts over.
int SeekFileBody(void* user, curl_off_t offset, int origin) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0 || offset > transfer.size) return CURL_SEEKFUNC_CANTSEEK;
    if (!platform::Seek(transfer.source, static_cast<std::int64_t>(offset))) return CURL_SEEKFUNC_FAIL;
    transfer.remaining = transfer.size - offset;
    return CURL_SEEKFUNC_OK;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.request->onUploadProgress && uploaded > 0) transfer.request->onUploadProgress(static_cast<std::int64_t>(uploaded));
    if (transfer.source != nullptr && !transfer.bodySentTold && uploaded >= transfer.size && transfer.size > 0 &&
        transfer.request->onBodySent) {
        transfer.bodySentTold = true;  // a body sent again after a dead connection is not told twice
        transfer.request->onBodySent();
    }
    return transfer.request->stop.stop_requested() ? 1 : 0;
}

// A body's bytes count as sent (onBodySent) once they have left for the peer, not once they wait in
// the kernel: a connection queues at most this much it has not transmitted yet. Without the limit a
// file of a few MiB fits in the socket's buffers at once, and a slot freed by a "sent" body would let
// more bodies share the link than there are slots.
constexpr int kUnsentLimit = 256 * 1024;

int LimitUnsent(void*, curl_socket_t socket, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        platform::LimitUnsentBytes(static_cast<std::uintptr_t>(socket), kUnsentLimit);
    }
    return CURL_SOCKOPT_OK;
}

template <typename T>
void Set(CURL* handle, CURLoption option, T value) {
    // Options are fixed at compile time; a failure means a libcurl without a needed feature,
    // which then shows as an error of the transfer itself.
    (void)curl_easy_setopt(handle, option, value);
}

// What every request of the handle shares.
void Configure(CURL* handle) {
    Set(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    Set(handle, CURLOPT_NOSIGNAL, 1L);
    Set(handle, CURLOPT_SOCKOPTFUNCTION, &LimitUnsent);
    Set(handle, CURLOPT_FOLLOWLOCATION, 0L);
    Set(handle, CURLOPT_WRITEFUNCTION, &WriteBody);
    Set(handle, CURLOPT_HEADERFUNCTION, &WriteHeader);
    Set(handle, CURLOPT_NOPROGRESS, 0L);
    Set(handle, CURLOPT_XFERINFOFUNCTION, &Progress);
    Set(handle, CURLOPT_READFUNCTION, &ReadFileBody);
    Set(handle, CURLOPT_SEEKFUNCTION, &SeekFileBody);
    // Fewer, larger reads and sends than the default 64 KiB for files of many megabytes. Set once:
    // setting it drops the buffer, which each upload would then allocate anew.
    Set(handle, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
}

// Puts the handle's method back to a GET without a body, whatever the previous request was: the
// options that pick a method depend on each other's order in libcurl.
void ResetMethod(CURL* handle) {
    Set(handle, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));  // also makes it a POST...
    Set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    Set(handle, CURLOPT_HTTPGET, 1L);  // ...which this undoes, with NOBODY and UPLOAD
    Set(handle, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    Set(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
}

}  // namespace

void CloseThreadConnections() {
    ThreadConnections& slot = ThreadSlot();
    slot.handle.reset();
    slot.multi.reset();
}

std::optional<std::string> Response::HeaderValue(std::string_view name) const {
    for (const auto& header : headers) {
        if (base::EqualFoldASCII(header.name, name)) return header.value;
    }
    return std::nullopt;
}

base::Result<Response> Perform(const Request& request) {
    auto sent = Send(request);
    if (!sent) return base::Fail(std::move(sent.error().message));
    return std::move(*sent);
}

tl::expected<Response, TransferError> Send(const Request& request) {
    // The method and the redacted URL are written out only for a failure.
    auto failWith = [&](TransferFailure failure, std::string_view detail) {
        return tl::unexpected(
            TransferError{failure, request.method + " " + Redacted(request.url) + ": " + std::string(detail)});
    };
    auto fail = [&](std::string_view detail) { return failWith(TransferFailure::Local, detail); };

    if (!GlobalInit()) return fail("cannot initialise libcurl");
    if (request.method.empty() || HasLineBreak(request.method) || request.method.find(' ') != std::string::npos) {
        return fail("invalid method");
    }
    if (request.stop.stop_requested()) return failWith(TransferFailure::Cancelled, "cancelled");

    CURL* handle = ThreadHandle();
    if (handle == nullptr) return fail("cannot create a transfer handle");

    Transfer transfer;
    transfer.request = &request;
    HeaderList headers;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // The handle stays with the thread: nothing of this call may outlive it, on any way out.
    // Declared after what it points at, so that it lets go first.
    struct Detach {
        CURL* handle;
        ~Detach() {
            Set(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
            Set(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
            Set(handle, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
            Set(handle, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
            for (const CURLoption data :
                 {CURLOPT_WRITEDATA, CURLOPT_HEADERDATA, CURLOPT_XFERINFODATA, CURLOPT_READDATA, CURLOPT_SEEKDATA}) {
                Set(handle, data, static_cast<void*>(nullptr));
            }
        }
    } detach{handle};

    auto addHeader = [&](const std::string& line) -> bool {
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        if (extended == nullptr) return false;
        headers.release();  // now owned through `extended`
        headers.reset(extended);
        return true;
    };
    bool hasContentType = false;
    for (const auto& header : request.headers) {
        if (header.name.empty() || HasLineBreak(header.name) || HasLineBreak(header.value) ||
            header.name.find(':') != std::string::npos) {
            return fail("invalid header " + header.name);
        }
        if (base::EqualFoldASCII(header.name, "Content-Type")) hasContentType = true;
        // "Name;" is libcurl's way to send a header with an empty value.
        const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        if (!addHeader(line)) return fail("out of memory");
    }
    // No "Expect: 100-continue" round trip before uploads.
    if (!addHeader("Expect:")) return fail("out of memory");

    Set(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    Set(handle, CURLOPT_URL, request.url.c_str());
    Set(handle, CURLOPT_WRITEDATA, &transfer);
    Set(handle, CURLOPT_HEADERDATA, &transfer);
    Set(handle, CURLOPT_XFERINFODATA, &transfer);
    Set(handle, CURLOPT_READDATA, &transfer);
    Set(handle, CURLOPT_SEEKDATA, &transfer);
    // Zero is libcurl's default for each, as for a fresh handle.
    Set(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::max<std::int64_t>(request.connectTimeout.count(), 0)));
    const bool stall = request.stallTimeout.count() > 0;
    Set(handle, CURLOPT_LOW_SPEED_LIMIT, stall ? 1L : 0L);
    Set(handle, CURLOPT_LOW_SPEED_TIME, stall ? static_cast<long>(request.stallTimeout.count()) : 0L);
    ResetMethod(handle);

    FileHandle file;
    // What identifies the file's content without reading it: a writer changes the size or the
    // times, a replacement the file's index.
    std::optional<platform::FileStatus> opened;
    if (request.bodyFile) {
        const std::string path = platform::FromPath(*request.bodyFile);
        auto openedFile = platform::OpenForReading(path);
        file.reset(openedFile.file);
        if (!file) return fail("open " + path + ": " + openedFile.error);
        // The transfer reads in pieces of its own buffer's size: a stdio buffer between would only
        // cost an allocation and another stat of the file.
        (void)std::setvbuf(file.get(), nullptr, _IONBF, 0);
        auto info = platform::StatusOf(file.get());
        if (!info) return fail("stat " + path + ": " + info.error().message);
        if (info->kind != platform::FileKind::Regular) return fail("read " + path + ": not a regular file");
        if (request.bodyFileSize && *request.bodyFileSize != info->size) {
            return failWith(TransferFailure::FileChanged, "read " + path + ": file changed before it was sent");
        }
        opened = *info;
        transfer.source = file.get();
        transfer.size = static_cast<curl_off_t>(info->size);
        transfer.remaining = transfer.size;
        Set(handle, CURLOPT_UPLOAD, 1L);
        Set(handle, CURLOPT_INFILESIZE_LARGE, transfer.size);
        if (request.method != "PUT") Set(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "HEAD") {
        Set(handle, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || !request.body.empty()) {
        Set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        Set(handle, CURLOPT_POSTFIELDS, request.body.c_str());
        if (request.method != "POST") Set(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // Otherwise libcurl labels the body as a form.
        if (!hasContentType && !addHeader("Content-Type:")) return fail("out of memory");
    }
    Set(handle, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode code = RunTransfer(handle);

    if (code != CURLE_OK) {
        if (transfer.tooLarge) return fail("reply body exceeds " + std::to_string(request.maxResponseBytes) + " bytes");
        if (!transfer.readError.empty()) {
            return failWith(transfer.fileChanged ? TransferFailure::FileChanged : TransferFailure::Local,
                            "read " + platform::FromPath(*request.bodyFile) + ": " + transfer.readError);
        }
        if (code == CURLE_ABORTED_BY_CALLBACK && request.stop.stop_requested()) {
            return failWith(TransferFailure::Cancelled, "cancelled");
        }
        std::string detail = curl_easy_strerror(code);
        if (errorBuffer[0] != '\0') detail += std::string(" (") + errorBuffer + ")";
        auto failed = failWith(NoReply(code) ? TransferFailure::NoReply : TransferFailure::Local, detail);
        if (NotConnected(handle, code)) failed.value().reach = Reach::Unreachable;
        return failed;
    }
    if (opened) {
        // What was sent is one version of the file only if nothing touched it meanwhile: the open
        // file for writes, its path for a replacement.
        const std::string path = platform::FromPath(*request.bodyFile);
        const auto now = platform::StatusOf(file.get());
        const auto atPath = platform::StatusOf(path);
        if (!now || !atPath || !now->SameContentAs(*opened) || !atPath->SameContentAs(*opened)) {
            return failWith(TransferFailure::FileChanged, "read " + path + ": file changed while it was sent");
        }
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

bool ValidMethod(std::string_view method) {
    if (method.empty()) return false;
    for (const char c : method) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

base::Result<void> ValidateURL(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle) return base::Fail("net/http: out of memory");
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return base::Fail("parse \"" + url + "\": invalid URL");
    }
    char* scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return base::Fail("parse \"" + url + "\": no scheme");
    const std::string text(scheme);
    curl_free(scheme);
    if (text != "http" && text != "https") return base::Fail("unsupported protocol scheme \"" + text + "\"");
    return base::Ok();
}

}  // namespace net
