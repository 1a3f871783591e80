/*
 * Checks the images of a set of flights for problems and builds a report. Check lays the report
 * out first, then runs its passes over the same Image objects: readAll fills in size and metadata
 * and marks broken files, markTooSmall compares sizes within a flight, markDuplicates compares
 * files across the whole set, and a last loop notes missing positions and times. Later passes skip
 * images already marked Damaged, so the order of the passes decides what is reported. A stop
 * noticed while reading or comparing gives nullopt instead of a partial report.
 */
#include "imagecheck/check.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

#include "base/ascii.hpp"
#include "platform/file_status.hpp"

namespace imagecheck {
namespace {

// The first and last bytes compared before a whole file is.
constexpr std::size_t kEdgeBytes = 64 * 1024;

// The search looks for a slash too, so a dot in a folder name does not count: "/a.b/c" gives an
// empty extension, "/a/X.JPG" gives "jpg".
std::string extensionOf(std::string_view path) {
    const auto separator = path.find_last_of("/.");
    if (separator == std::string_view::npos || path[separator] != '.') return {};
    return base::ToLowerASCII(path.substr(separator + 1));
}

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Reads every image into `images` (laid out flight after flight), on a few threads: each takes
// the next index, so a slow disk's wait overlaps another's parsing.
bool readAll(std::vector<Image*>& images, std::stop_token stop, std::atomic<std::int64_t>* checked) {
    // Shared by the threads: each next++ hands an index to one thread only, so no two write to the
    // same Image and the images need no lock.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < images.size() && !stop.stop_requested(); i = next++) {
            Image& image = *images[i];
            auto reading = ReadImage(image.path, extensionOf(image.path));
            if (!reading) {
                // The image stays in the report with size 0 and default metadata; the Damaged mark
                // keeps it out of the later passes.
                image.problems.push_back({ProblemKind::Damaged, std::string(kUnreadable)});
            } else {
                image.size = reading->size;
                image.metadata = std::move(reading->metadata);
                if (reading->damage != Damage::None) {
                    image.problems.push_back({ProblemKind::Damaged, std::string(DamageName(reading->damage))});
                }
            }
            // Unreadable images count too, so a full pass ends at the number of images.
            if (checked != nullptr) checked->fetch_add(1, std::memory_order_relaxed);
        }
    };
    // hardware_concurrency may return 0 when it cannot tell; the clamp turns that into one thread.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
    {
        std::vector<std::jthread> helpers;
        // The calling thread works as well, so at most three helpers start, and none for 64 images
        // or fewer.
        for (unsigned t = 1; t < threads && images.size() > 64; ++t) helpers.emplace_back(work);
        work();
    }  // joined here
    return !stop.stop_requested();
}

bool damaged(const Image& image) {
    return std::any_of(image.problems.begin(), image.problems.end(), [](const Problem& p) { return p.kind == ProblemKind::Damaged; });
}

void markTooSmall(Flight& flight) {
    if (flight.images.size() < kMinFlightForSize) return;
    std::vector<std::int64_t> sizes;
    for (const auto& image : flight.images) {
        if (!damaged(image)) sizes.push_back(image.size);
    }
    // Counted again without the damaged ones: a flight of five with two damaged leaves three
    // sizes, too few to judge by.
    if (sizes.size() < kMinFlightForSize) return;
    // nth_element puts the value a full sort would put in the middle place, without sorting the
    // rest. For an even count that is the upper of the two middle sizes: 2, 8, 9 and 10 MB give 9,
    // so the limit is 2.25 MB and the first image is marked.
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
    const double median = static_cast<double>(sizes[sizes.size() / 2]);
    for (auto& image : flight.images) {
        if (!damaged(image) && static_cast<double>(image.size) < median * kTooSmallShare) {
            image.problems.push_back({ProblemKind::Damaged, std::string(kTooSmall)});
        }
    }
}

// Splits `group` by a digest; groups of one are dropped (nothing to compare with).
std::vector<std::vector<Image*>> splitBy(const std::vector<Image*>& group, std::optional<std::size_t> edge, std::stop_token stop) {
    std::map<std::string, std::vector<Image*>> byDigest;
    for (Image* image : group) {
        if (stop.stop_requested()) return {};
        // A file that cannot be read here drops out of the comparison and gets no mark.
        if (auto digest = Digest(image->path, edge)) byDigest[*digest].push_back(image);
    }
    std::vector<std::vector<Image*>> groups;
    for (auto& [digest, members] : byDigest) {
        if (members.size() > 1) groups.push_back(std::move(members));
    }
    return groups;
}

bool markDuplicates(const std::vector<Image*>& images, std::stop_token stop) {
    // Candidates: the same size and capture time (no time counts as one value).
    using Key = std::tuple<std::int64_t, bool, std::int64_t>;
    std::map<Key, std::vector<Image*>> candidates;
    for (Image* image : images) {
        if (damaged(*image)) continue;
        const auto& time = image->metadata.captureTime;
        // Whether there is a time is part of the key, so a missing time, entered as 0, does not
        // match a real time of 0 ms.
        candidates[Key{image->size, time.has_value(), time ? time->ms : 0}].push_back(image);
    }
    for (auto& [key, group] : candidates) {
        if (group.size() < 2) continue;
        // Only when the edges match is a whole file read.
        for (const auto& edges : splitBy(group, kEdgeBytes, stop)) {
            for (const auto& same : splitBy(edges, std::nullopt, stop)) {
                // `images` is in scan order and so is every group: the first copy is kept.
                for (std::size_t i = 1; i < same.size(); ++i) {
                    // Every later copy names the same kept file: three equal files give two
                    // Duplicate problems with one path.
                    same[i]->problems.push_back({ProblemKind::Duplicate, same.front()->path});
                }
            }
        }
        // splitBy comes back empty on a stop, which would look like no duplicates; this check
        // turns it into a failure.
        if (stop.stop_requested()) return false;
    }
    return true;
}

}  // namespace

std::string_view ProblemKindName(ProblemKind kind) {
    switch (kind) {
        case ProblemKind::NoPosition: return "no-position";
        case ProblemKind::NoTime: return "no-time";
        case ProblemKind::Damaged: return "damaged";
        case ProblemKind::Duplicate: return "duplicate";
    }
    return "damaged";
}

std::int64_t Report::Images() const {
    std::int64_t count = 0;
    for (const auto& flight : flights) count += static_cast<std::int64_t>(flight.images.size());
    return count;
}

std::int64_t Report::WithProblems() const {
    std::int64_t count = 0;
    for (const auto& flight : flights) {
        // Counts images, not problems: one that lacks both position and time adds one.
        count += std::count_if(flight.images.begin(), flight.images.end(), [](const Image& image) { return !image.problems.empty(); });
    }
    return count;
}

std::optional<std::string> Digest(const std::string& path, std::optional<std::size_t> edge) {
    auto opened = platform::OpenForReading(path);
    if (opened.file == nullptr) return std::nullopt;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(opened.file, &std::fclose);
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<unsigned char> buffer(std::min(edge.value_or(std::size_t{1} << 20), std::size_t{1} << 20));
    // Hashes up to `limit` bytes from the current position. Reaching the end of the file early is
    // a success and a read error is not, so a file shorter than `limit` still gets a digest.
    const auto feed = [&](std::size_t limit) {
        std::size_t left = limit;
        while (left > 0) {
            const std::size_t got = std::fread(buffer.data(), 1, std::min(left, buffer.size()), file.get());
            if (got == 0) return !std::ferror(file.get());
            if (EVP_DigestUpdate(context.get(), buffer.data(), got) != 1) return false;
            left -= got;
        }
        return true;
    };
    if (edge) {
        const auto status = platform::StatusOf(file.get());
        if (!status) return std::nullopt;
        if (!feed(*edge)) return std::nullopt;
        // The tail starts no earlier than where the head stopped, so no byte is hashed twice. With
        // an edge of 64 KiB, a 100 KiB file gives max(64, 36) and its last 36 KiB are read; a 200
        // KiB file gives max(64, 136) and its last 64 KiB are read. A file no longer than the edge
        // was read whole already.
        const std::int64_t from = std::max<std::int64_t>(static_cast<std::int64_t>(*edge), status->size - static_cast<std::int64_t>(*edge));
        if (status->size > static_cast<std::int64_t>(*edge)) {
            if (!platform::Seek(file.get(), from) || !feed(*edge)) return std::nullopt;
        }
    } else if (!feed(static_cast<std::size_t>(-1))) {
        return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Two digits per byte, high half first: 0x0F becomes "0f", and the 32 bytes of a SHA-256
    // become 64 characters.
    for (unsigned i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0xF]);
    }
    return hex;
}

std::optional<Report> Check(const std::vector<FlightFiles>& flights, std::stop_token stop, std::atomic<std::int64_t>* checked) {
    Report report;
    report.flights.reserve(flights.size());
    std::vector<Image*> images;
    for (const auto& input : flights) {
        Flight& flight = report.flights.emplace_back();
        flight.path = input.path;
        flight.images.resize(input.files.size());
        for (std::size_t i = 0; i < input.files.size(); ++i) flight.images[i].path = input.files[i];
    }
    // Pointers are taken only once every flight has all its images: the vectors no longer grow, so
    // the pointers hold for all the passes below.
    for (auto& flight : report.flights) {
        for (auto& image : flight.images) images.push_back(&image);
    }
    if (!readAll(images, stop, checked)) return std::nullopt;
    // Comes before the duplicates, so that an image marked too small is left out of that
    // comparison.
    for (auto& flight : report.flights) markTooSmall(flight);
    if (!markDuplicates(images, stop)) return std::nullopt;
    for (Image* image : images) {
        if (damaged(*image)) continue;  // what it holds is not to be trusted
        if (!image->metadata.position) image->problems.push_back({ProblemKind::NoPosition, {}});
        if (!image->metadata.captureTime) image->problems.push_back({ProblemKind::NoTime, {}});
    }
    return report;
}

}  // namespace imagecheck
