#include "file/link_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using file::LinkState;
using kavlo::LinkVerdict;
using namespace std::chrono_literals;

// What the link told, in order.
struct Told {
    std::vector<std::string> events;

    file::PauseEvents Events() {
        return {
            [this](const std::string& cause, std::chrono::milliseconds next) {
                events.push_back("paused: " + cause + " " + std::to_string(next.count()) + " ms");
            },
            [this] { events.push_back("resumed"); },
            [this](std::chrono::seconds after) { events.push_back("gave up after " + std::to_string(after.count()) + " s"); },
        };
    }
};

file::PauseSettings Settings() {
    file::PauseSettings settings;
    settings.random = [] { return 0.0; };
    settings.now = [] { return std::chrono::steady_clock::time_point{}; };
    // A probe's wait ends as if stopped: these cases never get that far, and must not hang if they do.
    settings.sleep = [](std::chrono::milliseconds, std::stop_token) { return false; };
    return settings;
}

TEST(LinkState, AFailedConnectionWhileAnotherWorkerHearsRepliesIsAnOrdinaryFailure) {
    Told told;
    LinkState link(2, Settings(), told.Events());
    link.Took(0);
    link.Took(1);
    link.Reached(1);
    EXPECT_EQ(link.Unreachable(0, "refused", {}), LinkVerdict::Count);
    EXPECT_FALSE(link.Paused());
    EXPECT_TRUE(told.events.empty());
}

TEST(LinkState, TheLastWorkerGettingThroughFinishingPausesAndTheFailingOneFinishingEndsThePause) {
    Told told;
    LinkState link(2, Settings(), told.Events());
    link.Took(0);
    link.Took(1);
    link.Reached(1);
    ASSERT_EQ(link.Unreachable(0, "refused", {}), LinkVerdict::Count);
    link.Finished(1);  // only a failing worker is left
    EXPECT_TRUE(link.Paused());
    // Its file ended for another reason: nothing is left to try, so idle workers must take files again.
    link.Finished(0);
    EXPECT_FALSE(link.Paused());
    EXPECT_EQ(told.events, (std::vector<std::string>{"paused: refused 500 ms", "resumed"}));
}

TEST(LinkState, AnyReplyEndsAPauseWhichAnOlderFailureDoesNotStartAgainAndAStopEndsEveryWait) {
    Told told;
    LinkState link(2, Settings(), told.Events());
    link.Took(0);
    link.Took(1);
    link.Reached(1);
    ASSERT_EQ(link.Unreachable(0, "refused", {}), LinkVerdict::Count);
    link.Finished(1);
    ASSERT_TRUE(link.Paused());
    link.Reached(0);  // a request under way got through after all
    EXPECT_FALSE(link.Paused());
    EXPECT_EQ(told.events, (std::vector<std::string>{"paused: refused 500 ms", "resumed"}));

    // A request that went out before the service came back failed in the old outage: sent again at
    // once, without a new pause.
    EXPECT_EQ(link.Unreachable(1, "refused", {}), LinkVerdict::Retry);
    EXPECT_FALSE(link.Paused());

    link.Stop();
    link.Sending(0);
    EXPECT_EQ(link.Unreachable(0, "refused", {}), LinkVerdict::Cancelled);
    link.WaitUntilOpen({});  // returns: a stopped link holds nobody
    EXPECT_FALSE(link.GaveUp());
}

}  // namespace
