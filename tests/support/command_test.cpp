/*
 * Checks ShellQuote against expected texts and by having a real shell print each word back, then
 * RunCommand's output and error texts. Where commands cannot run, only the comparison of texts
 * remains.
 */
#include "support/command.hpp"

#include <gtest/gtest.h>

namespace {

using testing_support::RunCommand;
using testing_support::ShellQuote;

TEST(ShellQuote, AnyTextBecomesOneWordTheShellGivesBackUnchanged) {
    struct Case {
        const char* name;
        std::string text;
        std::string quoted;
    };
    // Each embedded quote closes the quoted part, adds an escaped quote and opens a new part, so a
    // lone ' becomes '' then \' then ''.
    const std::vector<Case> cases = {
        {"plain", "cloud/up", "'cloud/up'"},
        {"empty", "", "''"},
        {"spaces", "Flight folder 1", "'Flight folder 1'"},
        {"one quote", "pilot's flights", R"('pilot'\''s flights')"},
        {"only a quote", "'", R"(''\''')"},
        {"quotes at both ends", "'a'", R"(''\''a'\''')"},
        {"two quotes in a row", "a''b", R"('a'\'''\''b')"},
        {"expansions", "$HOME `id` $(id) ${x}", "'$HOME `id` $(id) ${x}'"},
        {"backslashes and double quotes", R"(a\b "c" \')", R"('a\b "c" \'\''')"},
        {"operators", "a; b && c | d > e < f & g", "'a; b && c | d > e < f & g'"},
        {"globs and comments", "*.jpg ?[ab] #x ~", "'*.jpg ?[ab] #x ~'"},
        {"line breaks and tabs", "a\nb\tc\n", "'a\nb\tc\n'"},
        {"non-ASCII", "Flüge 2024", "'Flüge 2024'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShellQuote(c.text), c.quoted) << c.name;
        if (!testing_support::CanRunCommands()) continue;
        // With '%s', printf adds no newline and reads no escapes in the text, so even a final line
        // break must come back.
        auto echoed = RunCommand("printf '%s' " + ShellQuote(c.text));
        ASSERT_TRUE(echoed) << c.name << ": " << echoed.error().message;
        EXPECT_EQ(*echoed, c.text) << c.name;
    }
}

TEST(RunCommand, GivesTheOutputOfASuccessAndSaysHowAFailureEnded) {
    if (!testing_support::CanRunCommands()) GTEST_SKIP() << "no POSIX shell on Windows";
    auto output = RunCommand("printf 'a\\0b'; echo c >&2");
    ASSERT_TRUE(output) << output.error().message;
    // The length is given because the string would otherwise end at the zero byte. The c went to
    // standard error and must not appear.
    EXPECT_EQ(*output, std::string("a\0b", 3));

    struct Case {
        const char* command;
        std::string error;
    };
    // $$ is the shell itself, so the signal ends the very process being waited for; SIGTERM is 15.
    // A shell exits with 127 when it finds no such program.
    for (const auto& c : {Case{"echo out; exit 3", "echo out; exit 3: exit status 3"},
                          Case{"kill -TERM $$", "kill -TERM $$: killed by signal 15"},
                          Case{"exec /nonexistent/program 2>/dev/null", "exec /nonexistent/program 2>/dev/null: exit status 127"}}) {
        auto result = RunCommand(c.command);
        ASSERT_FALSE(result) << c.command;
        EXPECT_EQ(result.error().message, c.error);
    }
}

}  // namespace
