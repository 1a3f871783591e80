#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/language.hpp"
#include "shell/shell.hpp"

namespace desktop {

// A held inhibitor lock: the descriptor that logind handed out, or on Windows the power request.
// Closing it releases the lock.
class SleepInhibition {
public:
    explicit SleepInhibition(std::intptr_t handle) : handle_(handle) {}
    SleepInhibition(const SleepInhibition&) = delete;
    SleepInhibition& operator=(const SleepInhibition&) = delete;
    ~SleepInhibition();

private:
    std::intptr_t handle_;
};

// Why the machine stays awake, as the desktop lists it, in the pages' language.
[[nodiscard]] inline const char* UploadReason(base::Language language) {
    return language == base::Language::Italian ? "Caricamento delle immagini del drone" : "Uploading drone imagery";
}

// Keeps the machine from sleeping and idling while an upload runs: logind's Inhibit on the system
// bus; on Windows a power request (or, where there is none, the calling thread's execution state,
// so the result must then be dropped on the thread that asked). Thread-safe.
class SleepInhibitor {
public:
    struct Options {
        std::string what = "sleep:idle";
        std::string who = "ZOVARez";
        std::string why = "Uploading drone imagery";
        std::string mode = "block";
        int timeoutMs = 3000;  // a hung logind must not hold the hand-off long
    };

    SleepInhibitor() = default;
    explicit SleepInhibitor(Options options) : options_(std::move(options)) {}

    // The lock, held until the result is dropped; nullptr when there is no system bus or logind
    // refuses. The first such failure is logged at Info (a desktop without logind is no fault),
    // later ones at Debug.
    // `listedReason`, when given, replaces the reason of the options.
    [[nodiscard]] std::unique_ptr<SleepInhibition> Inhibit(const shell::Context& ctx, std::string_view listedReason = {});

private:
    Options options_;
    std::atomic<bool> toldUnavailable_{false};
};

}  // namespace desktop
