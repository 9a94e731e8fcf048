// The rescan schedule's arithmetic: the due rule at its edges, the order of a pass, the next due
// time the settings show, the latest scan among stored stamps, and the ticker that skips missed
// ticks.
#include "services/repo_rescan/due.hpp"

#include <gtest/gtest.h>

#include "services/repo_rescan/scheduler.hpp"
#include "util/time.hpp"

namespace kestrune::services::repo_rescan {
namespace {

using namespace std::chrono_literals;

Clock::time_point at(const char* text) { return *util::time::parse_rfc3339(text); }

const Clock::time_point kNow = at("2026-03-31T12:00:00.500Z");

TEST(RescanDue, WholeSecondsSinceTheLastScanReachTheInterval) {
    struct Case {
        const char* name;
        RescanCadence cadence;
        std::optional<Clock::duration> ago;  // none: never scanned
        bool due;
    };
    const Case cases[] = {
        {"daily, 86399 s ago", RescanCadence::Daily, 86'399s, false},
        {"daily, 86399.999 s ago is still 86399 whole seconds", RescanCadence::Daily, 86'399'999ms, false},
        {"daily, 86400 s ago", RescanCadence::Daily, 86'400s, true},
        {"weekly, never scanned", RescanCadence::Weekly, std::nullopt, true},
        {"weekly, 604799 s ago", RescanCadence::Weekly, 604'799s, false},
        {"weekly, 604800 s ago", RescanCadence::Weekly, 604'800s, true},
        {"monthly is 30 days, 2591999 s ago", RescanCadence::Monthly, 2'591'999s, false},
        {"monthly is 30 days, 2592000 s ago", RescanCadence::Monthly, 2'592'000s, true},
        {"manual, never scanned", RescanCadence::Manual, std::nullopt, false},
        {"manual, a year ago", RescanCadence::Manual, 365 * 86'400s, false},
        {"a scan in the future (clock set back)", RescanCadence::Daily, -1s, false},
        {"a scan far in the future", RescanCadence::Daily, -(30 * 86'400s), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RescanCandidate candidate{"p", std::nullopt, c.cadence};
        if (c.ago) candidate.last_full_scan = kNow - *c.ago;
        EXPECT_EQ(is_rescan_due(candidate, kNow), c.due);
    }
}

TEST(RescanDue, APassTakesTheNeverScannedFirstThenTheOldestThenIdBytes) {
    struct Case {
        const char* name;
        std::vector<RescanCandidate> candidates;
        std::vector<std::string> order;
    };
    const auto forty_days = kNow - 40 * 24h;
    const Case cases[] = {
        {"two never scanned and one scanned 40 days ago",
         {{"b", std::nullopt, RescanCadence::Weekly},
          {"old", forty_days, RescanCadence::Weekly},
          {"a", std::nullopt, RescanCadence::Weekly}},
         {"a", "b", "old"}},
        {"oldest scan first, whatever the cadence",
         {{"x", kNow - 10 * 24h, RescanCadence::Weekly},
          {"y", kNow - 31 * 24h, RescanCadence::Monthly},
          {"z", kNow - 2 * 24h, RescanCadence::Daily}},
         {"y", "x", "z"}},
        {"equal scans by id bytes: a prefix first, upper case before lower, UTF-8 after ASCII",
         {{"ab", forty_days, RescanCadence::Daily},
          {"\xc3\xa9", forty_days, RescanCadence::Daily},
          {"a", forty_days, RescanCadence::Daily},
          {"B", forty_days, RescanCadence::Daily}},
         {"B", "a", "ab", "\xc3\xa9"}},
        {"projects not due are dropped",
         {{"manual", std::nullopt, RescanCadence::Manual},
          {"fresh", kNow - 1h, RescanCadence::Daily},
          {"future", kNow + 1h, RescanCadence::Daily},
          {"due", kNow - 25h, RescanCadence::Daily}},
         {"due"}},
        {"nothing listed", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> order;
        for (const auto& candidate : due_in_rescan_order(c.candidates, kNow)) order.push_back(candidate.project_id);
        EXPECT_EQ(order, c.order);
    }
}

TEST(RescanDue, NextDueIsTheLastScanPlusTheIntervalButNeverBeforeNow) {
    struct Case {
        const char* name;
        RescanCadence cadence;
        std::optional<Clock::time_point> last;
        std::optional<Clock::time_point> next;
    };
    const Case cases[] = {
        {"never scanned: due now", RescanCadence::Weekly, std::nullopt, kNow},
        {"weekly, eight days ago: now", RescanCadence::Weekly, kNow - 8 * 24h, kNow},
        {"weekly, two days ago", RescanCadence::Weekly, kNow - 2 * 24h, kNow + 5 * 24h},
        {"daily, 3 hours ago", RescanCadence::Daily, kNow - 3h, kNow + 21h},
        {"a future scan moves the due time past it", RescanCadence::Daily, kNow + 1h, kNow + 25h},
        {"manual with a scan", RescanCadence::Manual, kNow - 1h, std::nullopt},
        {"manual never scanned", RescanCadence::Manual, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(next_rescan_due(c.cadence, c.last, kNow), c.next);
    }
    // Thirty days, not a calendar month.
    EXPECT_EQ(next_rescan_due(RescanCadence::Monthly, at("2026-02-01T00:00:00Z"), at("2026-02-02T00:00:00Z")),
              at("2026-03-03T00:00:00Z"));
}

TEST(RescanDue, TheLatestScanIsComparedAsInstantsAndSkipsUnreadableStamps) {
    EXPECT_EQ(latest_scan_time({"2026-01-02T10:00:00Z", "2026-01-02T08:30:00-05:00", "not a time", ""}),
              at("2026-01-02T13:30:00Z"));
    EXPECT_EQ(latest_scan_time({"2026-01-02T10:00:00.123456789Z", "2026-01-02T10:00:00.1Z"}),
              at("2026-01-02T10:00:00.123456789Z"));
    EXPECT_EQ(latest_scan_time({"yesterday"}), std::nullopt);
    EXPECT_EQ(latest_scan_time({}), std::nullopt);
}

TEST(RescanDue, CadenceTextsAreExact) {
    for (auto cadence : {RescanCadence::Manual, RescanCadence::Daily, RescanCadence::Weekly, RescanCadence::Monthly}) {
        EXPECT_EQ(parse_rescan_cadence(rescan_cadence_text(cadence)), cadence);
    }
    for (const char* text : {"Weekly", "WEEKLY", " weekly", "yearly", ""}) {
        SCOPED_TRACE(text);
        auto parsed = parse_rescan_cadence(text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().to_string(), std::string("unknown repo_rescan_cadence ") + text);
    }
}

TEST(RescanTicker, MissedTicksAreSkippedOnTheScheduleOfTheFirstTick) {
    using Steady = std::chrono::steady_clock;
    const Steady::time_point first{std::chrono::hours(1000)};
    const std::chrono::milliseconds hour = 1h;
    struct Case {
        const char* name;
        Steady::duration pass_ended;  // after the tick that started it
        Steady::duration next;        // after that tick
    };
    const Case cases[] = {
        {"a short pass waits for the next hour", 5min, 1h},
        {"a pass ending on the next tick runs it", 1h, 1h},
        {"a pass of 61 minutes skips one tick", 61min, 2h},
        {"a pass of three and a half hours skips three", 210min, 4h},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(next_rescan_tick(first, hour, first + c.pass_ended), first + c.next);
    }
}

}  // namespace
}  // namespace kestrune::services::repo_rescan
