#include "platform/environment.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>

#include "platform/windows_text.hpp"

namespace platform {

std::optional<std::string> EnvironmentVariable(std::string_view name) {
    const std::wstring wide = windows::Wide(name);
    // The size with the terminating NUL: 1 for an empty value, 0 for none.
    const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    value.resize(length);
    return windows::Narrow(value);
}

std::vector<std::string> CommandLineArguments(int /*argc*/, char** /*argv*/) {
    int count = 0;
    wchar_t** raw = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (raw == nullptr) return {};
    const std::unique_ptr<wchar_t*, decltype(&::LocalFree)> owned(raw, &::LocalFree);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(windows::Narrow(raw[i]));
    return arguments;
}

}  // namespace platform
