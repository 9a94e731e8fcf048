/*
 * Pins the conversion between clock instants and RFC 3339 text in both directions. Formatting is
 * checked at second, millisecond and microsecond precision, including instants before 1970.
 * Reading is checked through read_rfc3339, which gives the instant, the offset and a reason on
 * refusal, and through parse_rfc3339, which must agree with it but gives only the instant. The
 * last test joins the two directions.
 */
#include "util/time.hpp"

#include <gtest/gtest.h>

namespace kestrune::util::time {
namespace {

using namespace std::chrono;

// Casts to the clock's own tick, whose length differs between platforms.
Clock::time_point at_millis(std::int64_t ms) { return Clock::time_point(duration_cast<Clock::duration>(milliseconds(ms))); }

TEST(TimeTest, FormatsUtc) {
    const auto t = at_millis(1'700'000'000'123);
    EXPECT_EQ(format_rfc3339_seconds(t), "2023-11-14T22:13:20Z");
    EXPECT_EQ(format_rfc3339_millis(t), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(utc_date_string(t), "2023-11-14");
    // One millisecond before the epoch belongs to the previous second, with fraction .999.
    // Rounding towards zero would pick the wrong second.
    EXPECT_EQ(format_rfc3339_millis(at_millis(-1)), "1969-12-31T23:59:59.999Z");
    // 2000 is divisible by 400 and so has a February 29, unlike most century years.
    EXPECT_EQ(format_rfc3339_seconds(at_millis(951'782'400'000)), "2000-02-29T00:00:00Z");
}

TEST(TimeTest, FormatsMicrosecondsTruncatedTowardsThePast) {
    struct Case {
        Clock::time_point when;
        const char* text;
    };
    // The 999 extra nanoseconds must be dropped; rounding up would carry through to the next day.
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
    // 24 is 10 for the date, T, 8 for the time, the point, 3 digits and Z. The checks by index
    // below rely on this length.
    ASSERT_EQ(now.size(), 24u);
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now[19], '.');
    EXPECT_EQ(now.back(), 'Z');
    const auto parsed = parse_rfc3339(now);
    ASSERT_TRUE(parsed.has_value());
    // The two clock readings are taken at different moments, so a minute of difference is allowed.
    EXPECT_LE(std::llabs(unix_millis(*parsed) - unix_millis_now()), 60'000);
}

TEST(ReadRfc3339, KeepsTheInstantAndTheOffset) {
    struct Case {
        const char* text;
        sys_time<nanoseconds> utc;
        std::int32_t offset;
    };
    const sys_seconds base{seconds(1'700'000'000)};  // 2023-11-14T22:13:20Z
    const sys_seconds leap_day_end = sys_days(2017y / January / 1);
    // The instant is the written time minus the offset: 17:43:20.5 at -04:30 is 22:13:20.5 in UTC,
    // with offset -(4 * 3600 + 30 * 60) = -16200. The offset is kept beside the instant, which
    // alone would not reveal it.
    const Case cases[] = {
        {"2023-11-14T22:13:20Z", base, 0},
        {"2023-11-14T22:13:20.1Z", base + 100ms, 0},
        {"2023-11-14T22:13:20.123Z", base + 123ms, 0},
        {"2023-11-14T22:13:20.123456789Z", base + 123'456'789ns, 0},
        {"2023-11-14T22:13:20.1234567899Z", base + 123'456'789ns, 0},  // digits past nanoseconds dropped
        {"2023-11-14T23:13:20+01:00", base, 3600},
        {"2023-11-14T17:43:20.5-04:30", base + 500ms, -16200},
        {"2023-11-14T22:13:20-00:00", base, 0},
        {"2023-11-15T22:12:20+23:59", base, 86340},
        {"2023-11-14t22:13:20z", base, 0},
        {"2023-11-14 22:13:20Z", base, 0},
        {"1969-12-31T23:59:59.999Z", sys_seconds{} - 1ms, 0},
        // A leap second stays in its minute, fraction or not, whatever the offset.
        {"2016-12-31T23:59:60Z", leap_day_end - 1ns, 0},
        {"2016-12-31T23:59:60.5Z", leap_day_end - 1ns, 0},
        {"2017-01-01T00:59:60+01:00", leap_day_end - 1ns, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = read_rfc3339(c.text);
        ASSERT_TRUE(read.has_value()) << read.error().why;
        EXPECT_EQ(read->utc, c.utc);
        EXPECT_EQ(read->offset_seconds, c.offset);
        // The expected instant is cast to the clock's tick as well, so the comparison also holds
        // where that tick is coarser than a nanosecond.
        EXPECT_EQ(parse_rfc3339(c.text), time_point_cast<Clock::duration>(c.utc));
    }
}

TEST(ReadRfc3339, NamesWhyATextIsRefused) {
    struct Case {
        const char* text;
        std::string_view why;
    };
    constexpr std::string_view kEnd = "premature end of input";
    constexpr std::string_view kInvalid = "input contains invalid characters";
    constexpr std::string_view kRange = "input is out of range";
    // A text that merely stops gives the "end" reason, while a wrong character in its place gives
    // "invalid": compare "20." with "20.Z". Well-formed fields with impossible values are out of
    // range, such as February 29 in 2023 or second 61, although 60 is accepted as a leap second.
    const Case cases[] = {
        {"", kEnd},
        {"2023-11-14", kEnd},
        {"2023-11-14T22:13:20", kEnd},
        {"2023-11-14T22:13:20.", kEnd},
        {"2023-11-14T22:13Z", kInvalid},
        {"2023-11-14T22:13:20.Z", kInvalid},
        {"2023-11-14T22:13:20+0100", kInvalid},
        {"2023-11-14T22:13:20+1:00", kInvalid},
        {" 2023-11-14T22:13:20Z", kInvalid},
        {"2023-1-14T22:13:20Z", kInvalid},
        {"2023-11-14X22:13:20Z", kInvalid},
        {"+023-11-14T22:13:20Z", kInvalid},
        {"2023-02-29T00:00:00Z", kRange},
        {"2023-13-01T00:00:00Z", kRange},
        {"2023-00-10T00:00:00Z", kRange},
        {"2023-11-31T00:00:00Z", kRange},
        {"2023-11-14T24:00:00Z", kRange},
        {"2023-11-14T22:60:00Z", kRange},
        {"2023-11-14T22:13:61Z", kRange},
        {"2023-11-14T22:13:20+24:00", kRange},
        {"2023-11-14T22:13:20+00:60", kRange},
        {"2023-11-14T22:13:20Zx", "trailing input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = read_rfc3339(c.text);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().why, c.why);
        EXPECT_FALSE(parse_rfc3339(c.text).has_value());
    }
}

TEST(TimeTest, RoundTripsItsOwnForms) {
    for (std::int64_t ms : {0LL, 1'700'000'000'123LL, 4'102'444'799'999LL}) {
        const auto t = at_millis(ms);
        EXPECT_EQ(unix_millis(*parse_rfc3339(format_rfc3339_millis(t))), ms);
        // Integer division drops the milliseconds, as the seconds form does: 1'700'000'000'123
        // becomes 1'700'000'000'000. This matches only for values that are not negative, since
        // division rounds towards zero.
        EXPECT_EQ(unix_millis(*parse_rfc3339(format_rfc3339_seconds(t))), ms / 1000 * 1000);
    }
}

}  // namespace
}  // namespace kestrune::util::time
