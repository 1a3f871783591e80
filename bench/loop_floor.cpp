// What the small profile costs when one thread drives every file's create, PUT and complete on one
// libcurl multi handle, with nothing else of the program around it: no journal, no retries, no
// progress or link state. A floor for an event-loop design of zovarez-upload, not an uploader: any
// failure ends it. It takes zovarez-upload's command line (the options bench/pair.py passes; the
// journal and the drone are ignored) and its token from ZOVAREZ_TOKEN, so that pair.py times and
// verifies it as another build:
//
//   g++ -O2 -std=c++20 bench/loop_floor.cpp -o build/loop_floor -lcurl
//   bench/pair.py --tool main=build/bench/tools/zovarez-upload/zovarez-upload --tool floor=build/loop_floor
//
// The pipeline is the tool's: at most 12 files under way, 4 of them taken and not yet sending
// (the take turns), 4 bodies on the wire (a slot is free once the body's last byte is read).
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kUnderWay = 12;
constexpr int kSlots = 4;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() { Close(); }
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

enum class Step { Create, Put, Complete };

struct Job {
    std::filesystem::path path;
    std::string flight;
    long long size = 0;
    Step step = Step::Create;
    Easy easy{curl_easy_init()};
    std::string body;   // the create's
    std::string reply;  // the create's
    std::string url;    // the PUT's, then the complete's
    std::string id;
    FileDescriptor file;
    long long unread = 0;
    bool holdsSlot = false;
};

List Headers(std::initializer_list<std::string> lines) {
    curl_slist* list = nullptr;
    for (const auto& line : lines) list = curl_slist_append(list, line.c_str());
    return List(list);
}

size_t KeepReply(char* data, size_t size, size_t count, void* user) {
    auto& job = *static_cast<Job*>(user);
    if (job.step == Step::Create) job.reply.append(data, size * count);
    return size * count;
}

int slotsFree = kSlots;

size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
    auto& job = *static_cast<Job*>(user);
    const auto wanted = static_cast<size_t>(std::min<long long>(static_cast<long long>(size * count), job.unread));
    if (wanted == 0) return 0;
    const ssize_t got = ::read(job.file.fd, buffer, wanted);
    if (got <= 0) return CURL_READFUNC_ABORT;
    job.unread -= got;
    if (job.unread == 0 && job.holdsSlot) {
        job.holdsSlot = false;  // the body's last byte is out of the file: the next PUT may go
        ++slotsFree;
    }
    return static_cast<size_t>(got);
}

// The create reply's text value of `key` (the stand-in's replies are flat and unescaped).
std::string Field(const std::string& reply, std::string_view key) {
    const std::string open = "\"" + std::string(key) + "\":\"";
    const auto start = reply.find(open);
    if (start == std::string::npos) return {};
    const auto from = start + open.size();
    return reply.substr(from, reply.find('"', from) - from);
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder, api;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--folder") folder = argv[++i];
        else if (option == "--api") api = argv[++i];
        else if (option == "--drone" || option == "--journal") ++i;
    }
    const char* token = std::getenv("ZOVAREZ_TOKEN");
    if (folder.empty() || api.empty() || token == nullptr) {
        std::fprintf(stderr, "usage: ZOVAREZ_TOKEN=... loop_floor --folder DIR --api BASE_URL\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Multi multi(curl_multi_init());
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 64L);
    const List apiHeaders = Headers({"Content-Type: application/json", std::string("Authorization: Bearer ") + token, "Expect:"});
    const List putHeaders = Headers({"Content-Type: image/jpeg", "Expect:"});

    std::deque<Job> jobs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        Job& job = jobs.emplace_back();
        job.path = entry.path();
        job.flight = entry.path().parent_path().filename().string();
        job.size = static_cast<long long>(entry.file_size());
    }

    const auto start = [&](Job& job) {
        CURL* easy = job.easy.get();
        curl_easy_reset(easy);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &job);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &KeepReply);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &job);
        if (job.step == Step::Create) {
            job.body = "{\"contentType\":\"image/jpeg\",\"droneId\":{\"id\":\"d1000000-0000-4000-8000-000000000001\"},"
                       "\"extension\":\".jpg\",\"flightIdentifier\":\"" + job.flight + "\",\"size\":" +
                       std::to_string(job.size) + "}";
            job.url = api + "/v1alpha1/media";
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, job.body.c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, apiHeaders.get());
        } else if (job.step == Step::Put) {
            job.file.fd = ::open(job.path.c_str(), O_RDONLY);
            job.unread = job.size;
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(job.size));
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadBody);
            curl_easy_setopt(easy, CURLOPT_READDATA, &job);
            curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, putHeaders.get());
        } else {
            job.url = api + "/v1alpha1/media/" + job.id + "/upload";
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, apiHeaders.get());
        }
        curl_easy_setopt(easy, CURLOPT_URL, job.url.c_str());
        curl_multi_add_handle(multi.get(), easy);
    };

    std::size_t next = 0;
    int underWay = 0, taken = 0;  // taken: under way and not yet sending
    std::size_t done = 0;
    std::deque<Job*> created;  // waiting for a slot
    while (done < jobs.size()) {
        while (underWay < kUnderWay && taken < kSlots && next < jobs.size()) {
            ++underWay;
            ++taken;
            start(jobs[next++]);
        }
        while (slotsFree > 0 && !created.empty()) {
            Job& job = *created.front();
            created.pop_front();
            --slotsFree;
            --taken;
            job.holdsSlot = true;
            job.step = Step::Put;
            start(job);
        }
        int running = 0;
        curl_multi_perform(multi.get(), &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Job* job = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&job));
            long status = 0;
            curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            curl_multi_remove_handle(multi.get(), message->easy_handle);
            if (message->data.result != CURLE_OK || status < 200 || status > 299) {
                std::fprintf(stderr, "loop_floor: %s failed: %s, status %ld\n", job->path.c_str(),
                             curl_easy_strerror(message->data.result), status);
                return 1;
            }
            if (job->step == Step::Create) {
                job->url = Field(job->reply, "url");
                job->id = Field(job->reply, "id");
                created.push_back(job);
            } else if (job->step == Step::Put) {
                job->file.Close();
                job->step = Step::Complete;
                start(*job);
            } else {
                job->easy.reset();
                --underWay;
                ++done;
            }
        }
        const bool ready = (slotsFree > 0 && !created.empty()) || (underWay < kUnderWay && taken < kSlots && next < jobs.size());
        if (done < jobs.size() && !ready) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    std::printf("summary: %zu files, %zu uploaded\n", jobs.size(), done);
    return 0;
}
