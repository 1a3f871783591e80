#pragma once

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace base {

// The languages of the pages; the few texts the native half shows follow them.
enum class Language { English, Italian };

// "it", "it-IT", "it_IT.UTF-8" are Italian; anything else is English, as in the pages.
[[nodiscard]] inline Language LanguageOf(std::string_view code) {
    const std::string lower = ToLowerASCII(code.substr(0, 2));
    const bool italian = lower == "it" && (code.size() == 2 || code[2] == '-' || code[2] == '_' || code[2] == '.');
    return italian ? Language::Italian : Language::English;
}

// The code the pages use for a language.
[[nodiscard]] inline const char* CodeOf(Language language) { return language == Language::Italian ? "it" : "en"; }

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The system locale's language, as the C library would choose messages: LC_ALL, then LC_MESSAGES,
// then LANG; English when none is set.
[[nodiscard]] inline Language SystemLanguage(const EnvironmentLookup& lookup = {}) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::optional<std::string> value;
        if (lookup) {
            value = lookup(name);
        } else if (const char* set = std::getenv(name)) {
            value = set;
        }
        if (value && !value->empty()) return LanguageOf(*value);
    }
    return Language::English;
}

}  // namespace base
