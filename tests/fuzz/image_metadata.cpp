// An image file from a pilot's card, read as the check reads it: the JPEG reader over the start and
// end a file would give, the TIFF reader (libtiff) over the same bytes, and the size-only reader.
#include <algorithm>
#include <cstring>
#include <span>

#include "imagecheck/metadata.hpp"
#include "input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using imagecheck::kHeadBytes;
    using imagecheck::kTailBytes;
    const std::span<const unsigned char> file(data, size);
    // As ReadImage reads a file: its start, and its last bytes when the start did not hold it all.
    const std::size_t headLength = std::min(size, kHeadBytes);
    const std::size_t tailFrom = std::max(headLength, size > kTailBytes ? size - kTailBytes : 0);
    const imagecheck::Bytes bytes{file.first(headLength), file.subspan(tailFrom), static_cast<std::int64_t>(size)};

    const auto jpeg = imagecheck::ReadJpeg(bytes);
    if (jpeg.damage == imagecheck::Damage::BadStructure) __builtin_trap();  // a TIFF's damage, not a JPEG's
    const auto tiff = imagecheck::ReadTiff(static_cast<std::int64_t>(size), [&](std::uint64_t offset, std::span<unsigned char> into) {
        if (offset >= size) return std::size_t{0};
        const std::size_t n = std::min<std::uint64_t>(into.size(), size - offset);
        std::memcpy(into.data(), data + offset, n);
        return n;
    });
    for (const auto* reading : {&jpeg, &tiff}) {
        // Whatever the bytes, what comes back is a place on Earth and a size that can be.
        if (const auto& position = reading->metadata.position) {
            if (!(position->latitude >= -90 && position->latitude <= 90) ||
                !(position->longitude >= -180 && position->longitude <= 180)) {
                __builtin_trap();
            }
        }
        if (reading->metadata.width < 0 || reading->metadata.height < 0) __builtin_trap();
    }
    (void)imagecheck::ReadOther(bytes);
    return 0;
}
