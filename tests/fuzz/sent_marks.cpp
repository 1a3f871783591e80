// The sent-marks file a killed process left beside the journal, read back at the next start.
#include "input.hpp"
#include "journal/sent_marks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& file : journal::SentMarks::Decode(fuzz::Text(data, size))) {
        // What comes back is what a mark can hold: a sent file with an entry to complete.
        if (!file.mediaId) __builtin_trap();
        // A decoded mark encodes to itself.
        const auto again = journal::SentMarks::Decode(journal::SentMarks::Encode(file));
        if (again.size() != 1 || again[0].relativePath != file.relativePath || again[0].mediaId != file.mediaId) __builtin_trap();
    }
    return 0;
}
