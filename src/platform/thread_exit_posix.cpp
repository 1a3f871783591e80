/*
 * Keeps a list of cleanups per thread; the list's destructor runs them when the thread ends, the
 * last registered first.
 */
#include "platform/thread_exit.hpp"

#include <utility>
#include <vector>

namespace platform {
namespace {

struct AtExit {
    std::vector<std::pair<void (*)(void*), void*>> calls;
    ~AtExit() {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) it->first(it->second);
    }
};

}  // namespace

void AtThreadExit(void (*cleanup)(void*), void* value) {
    // Constructed on a thread's first registration; later calls append to the same list.
    thread_local AtExit atExit;
    atExit.calls.emplace_back(cleanup, value);
}

}  // namespace platform
