#include "file/file_handler.hpp"

namespace file {
namespace {
std::atomic<std::shared_ptr<FileHandler>> current;
}

void FileHandler::Reset() {
    handling.store(false);
    currentMedia.store(0);
    totalMedia.store(0);
    failedMedia.store(0);
}

void FileHandler::SelectFolder() {}

std::shared_ptr<FileHandler> Current() { return current.load(std::memory_order_acquire); }

base::Result<void> Setup(const shell::Context&) {
    if (!Current()) current.store(std::make_shared<FileHandler>(), std::memory_order_release);
    return base::Ok();
}

}  // namespace file
