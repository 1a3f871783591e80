/*
 * Turns printf-style arguments into strings, for direct use through Format and for the Context log
 * methods stamped out by one macro. Both routes end in FormatList, which measures the text first
 * and then writes it.
 */
#include "shell/shell.hpp"

#include <cstdarg>
#include <cstdio>

namespace shell {
namespace {

std::string FormatList(const char* format, va_list arguments) {
    // Measuring consumes a va_list, so it works on a copy and leaves `arguments` intact for the
    // second pass.
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    // One extra byte for the terminator vsnprintf writes: "abc" needs 4, then shrinks to 3.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

std::string Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatList(format, arguments);
    va_end(arguments);
    return text;
}

// Without a shell nothing is formatted.
#define ZOVAREZ_CONTEXT_LOGF(Name, Level)                        \
    void Context::Name(const char* format, ...) const {          \
        if (shell_ == nullptr) return;                           \
        va_list arguments;                                       \
        va_start(arguments, format);                             \
        std::string text = FormatList(format, arguments);        \
        va_end(arguments);                                       \
        shell_->Log(Level, text);                                \
    }

ZOVAREZ_CONTEXT_LOGF(Debugf, LogLevel::Debug)
ZOVAREZ_CONTEXT_LOGF(Infof, LogLevel::Info)
ZOVAREZ_CONTEXT_LOGF(Warningf, LogLevel::Warning)
ZOVAREZ_CONTEXT_LOGF(Errorf, LogLevel::Error)

#undef ZOVAREZ_CONTEXT_LOGF

}  // namespace shell
