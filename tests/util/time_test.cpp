#include "util/time.hpp"

#include <gtest/gtest.h>

namespace kestrune::util::time {
namespace {

using namespace std::chrono;

Clock::time_point at_millis(std::int64_t ms) { return Clock::time_point(duration_cast<Clock::duration>(milliseconds(ms))); }

TEST(TimeTest, FormatsUtc) {
    const auto t = at_millis(1'700'000'000'123);
    EXPECT_EQ(format_rfc3339_seconds(t), "2023-11-14T22:13:20Z");
    EXPECT_EQ(format_rfc3339_millis(t), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(utc_date_string(t), "2023-11-14");
    EXPECT_EQ(format_rfc3339_millis(at_millis(-1)), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(format_rfc3339_seconds(at_millis(951'782'400'000)), "2000-02-29T00:00:00Z");
}

TEST(TimeTest, FormatsMicrosecondsTruncatedTowardsThePast) {
    struct Case {
        Clock::time_point when;
        const char* text;
    };
    const Case cases[] = {
        {Clock::time_point{}, "1970-01-01T00:00:00.000000Z"},
        {Clock::time_point(duration_cast<Clock::duration>(seconds(1709337599) + microseconds(999999) + nanoseconds(999))),
         "2024-03-01T23:59:59.999999Z"},
        {Clock::time_point(duration_cast<Clock::duration>(microseconds(-1))), "1969-12-31T23:59:59.999999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339_micros(c.when), c.text);
}

TEST(TimeTest, NowHasTheMillisecondShape) {
    const std::string now = now_rfc3339_millis();
    ASSERT_EQ(now.size(), 24u);
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now[19], '.');
    EXPECT_EQ(now.back(), 'Z');
    const auto parsed = parse_rfc3339(now);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_LE(std::llabs(unix_millis(*parsed) - unix_millis_now()), 60'000);
}

TEST(TimeTest, ParsesOffsetsAndFractions) {
    const struct {
        const char* text;
        std::int64_t millis;
    } cases[] = {
        {"2023-11-14T22:13:20Z", 1'700'000'000'000},
        {"2023-11-14T22:13:20.123Z", 1'700'000'000'123},
        {"2023-11-14T22:13:20.1239999999Z", 1'700'000'000'123},
        {"2023-11-14T23:13:20+01:00", 1'700'000'000'000},
        {"2023-11-14T17:43:20.5-04:30", 1'700'000'000'500},
        {"2023-11-14t22:13:20z", 1'700'000'000'000},
        {"2023-11-14 22:13:20Z", 1'700'000'000'000},
        {"1969-12-31T23:59:59.999Z", -1},
        {"2016-12-31T23:59:60Z", 1'483'228'799'999},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_rfc3339(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(unix_millis(*parsed), c.millis) << c.text;
    }
    const auto nanos = parse_rfc3339("2024-02-29T12:00:00.123456789Z");
    ASSERT_TRUE(nanos.has_value());
    EXPECT_EQ(duration_cast<nanoseconds>(nanos->time_since_epoch()).count() % 1'000'000'000, 123'456'789);
}

TEST(TimeTest, RoundTripsItsOwnForms) {
    for (std::int64_t ms : {0LL, 1'700'000'000'123LL, 4'102'444'799'999LL}) {
        const auto t = at_millis(ms);
        EXPECT_EQ(unix_millis(*parse_rfc3339(format_rfc3339_millis(t))), ms);
        EXPECT_EQ(unix_millis(*parse_rfc3339(format_rfc3339_seconds(t))), ms / 1000 * 1000);
    }
}

TEST(TimeTest, RefusesMalformedTimestamps) {
    for (const char* text : {
             "", "2023-11-14", "2023-11-14T22:13:20", "2023-11-14T22:13Z", "2023-11-14T22:13:20.Z",
             "2023-02-29T00:00:00Z", "2023-13-01T00:00:00Z", "2023-00-10T00:00:00Z", "2023-11-31T00:00:00Z",
             "2023-11-14T24:00:00Z", "2023-11-14T22:60:00Z", "2023-11-14T22:13:61Z", "2023-11-14T22:13:20+0100",
             "2023-11-14T22:13:20+24:00", "2023-11-14T22:13:20Zx", " 2023-11-14T22:13:20Z", "2023-1-14T22:13:20Z",
             "2023-11-14X22:13:20Z", "+023-11-14T22:13:20Z"}) {
        EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace kestrune::util::time
