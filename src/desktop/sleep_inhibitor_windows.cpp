/*
 * Keeps Windows awake through a power request, falling back to the calling thread's execution
 * state when the request cannot be created or set. The handle in SleepInhibition tells its
 * destructor which of the two to undo: kThreadState for the thread, otherwise a request handle. Of
 * the options only the reason is used.
 */
#include "desktop/sleep_inhibitor.hpp"

#include <windows.h>

#include "platform/windows_text.hpp"

namespace desktop {
namespace {

// Held through the thread's execution state rather than a power request.
constexpr std::intptr_t kThreadState = -2;

}  // namespace

SleepInhibition::~SleepInhibition() {
    // ES_CONTINUOUS alone drops the system requirement this thread set earlier.
    if (handle_ == kThreadState) {
        (void)::SetThreadExecutionState(ES_CONTINUOUS);
        return;
    }
    // Cleared before it is closed, since clearing needs an open handle.
    const auto request = reinterpret_cast<HANDLE>(handle_);
    (void)::PowerClearRequest(request, PowerRequestSystemRequired);
    (void)::CloseHandle(request);
}

std::unique_ptr<SleepInhibition> SleepInhibitor::Inhibit(const shell::Context& ctx, std::string_view listedReason) {
    // The reason shows in "powercfg /requests".
    std::wstring why = platform::windows::Wide(listedReason.empty() ? options_.why : std::string(listedReason));
    REASON_CONTEXT reason{};
    reason.Version = POWER_REQUEST_CONTEXT_VERSION;
    reason.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    // The structure only points at the text, so why must outlive PowerCreateRequest; data() gives
    // the writable pointer the field asks for.
    reason.Reason.SimpleReasonString = why.data();
    HANDLE request = ::PowerCreateRequest(&reason);
    if (request != INVALID_HANDLE_VALUE && request != nullptr) {
        if (::PowerSetRequest(request, PowerRequestSystemRequired)) {
            ctx.Debug("Keeping the machine awake during the upload");
            return std::make_unique<SleepInhibition>(reinterpret_cast<std::intptr_t>(request));
        }
        (void)::CloseHandle(request);
    }
    // Older systems, and some that lack power requests: the thread's state does the same.
    if (::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0) {
        ctx.Debug("Keeping the machine awake during the upload");
        return std::make_unique<SleepInhibition>(kThreadState);
    }
    const std::string text = "Cannot keep the machine awake during the upload: " +
                             platform::windows::ErrorText(::GetLastError());
    if (!toldUnavailable_.exchange(true)) ctx.Info(text);
    else ctx.Debug(text);
    return nullptr;
}

}  // namespace desktop
