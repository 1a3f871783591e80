/*
 * Wraps text in single quotes, inside which /bin/sh gives no character but the quote a meaning.
 */
#include "support/command.hpp"


namespace testing_support {

std::string ShellQuote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace testing_support
