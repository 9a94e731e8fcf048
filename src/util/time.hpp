// UTC timestamps in the RFC 3339 forms the program writes and reads.
//
// Every function works in UTC and reads no time-zone settings; all are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::util::time {

using Clock = std::chrono::system_clock;

// "YYYY-MM-DDTHH:MM:SS.mmmZ" for now (milliseconds truncated).
std::string now_rfc3339_millis();
// "YYYY-MM-DDTHH:MM:SS.mmmZ" for a given instant (milliseconds truncated).
std::string format_rfc3339_millis(Clock::time_point when);
// "YYYY-MM-DDTHH:MM:SS.uuuuuuZ" for a given instant (microseconds truncated towards the past).
std::string format_rfc3339_micros(Clock::time_point when);
// The same text in a buffer of its own, for writers that append it to a larger text and would
// otherwise allocate a string per timestamp (the log line formats).
struct TimestampText {
    char data[32];
    std::size_t size = 0;
    std::string_view view() const { return {data, size}; }
};
TimestampText rfc3339_micros_text(Clock::time_point when);
// "YYYY-MM-DDTHH:MM:SSZ" (sub-second part truncated).
std::string format_rfc3339_seconds(Clock::time_point when);
// "YYYY-MM-DD" of the instant's UTC date.
std::string utc_date_string(Clock::time_point when);

// An RFC 3339 date-time as written: the instant and the UTC offset it carried.
struct OffsetTimestamp {
    std::chrono::sys_time<std::chrono::nanoseconds> utc;
    std::int32_t offset_seconds = 0;  // east of UTC; "Z" is 0
    bool operator==(const OffsetTimestamp&) const = default;
};

// Why a text is not an RFC 3339 date-time, in the words callers append to their own message:
// "premature end of input", "input contains invalid characters", "input is out of range" or
// "trailing input" (static text).
struct Rfc3339Fault {
    std::string_view why;
};

// The one RFC 3339 reader. Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; 't', 'z' and a
// space in place of 'T' are accepted as RFC 3339 allows. Fractions keep up to nanoseconds (further
// digits are dropped). A leap second (:60) reads as the last nanosecond of the 59th second, so it
// stays inside its minute and never sorts after a later instant. Out-of-range fields, impossible
// dates and a missing offset are faults.
std::expected<OffsetTimestamp, Rfc3339Fault> read_rfc3339(std::string_view text);

// The instant of `read_rfc3339`, or none on any fault.
std::optional<Clock::time_point> parse_rfc3339(std::string_view text);

// The stamps of records written by any writer: RFC 3339 with its offset (after trimming Unicode
// white space), else with every trailing 'Z' removed "YYYY-MM-DDTHH:MM:SS[.fraction]" or
// "YYYY-MM-DD HH:MM:SS[.fraction]" taken as UTC; none otherwise.
std::optional<Clock::time_point> parse_index_timestamp(std::string_view text);

// The start of the week (Monday 00:00:00.000 UTC) holding an RFC 3339 time (any offset), as
// "YYYY-MM-DDT00:00:00.000Z"; none when the text is not RFC 3339. A week start is its own start.
std::optional<std::string> week_start_utc(std::string_view rfc3339);

// Milliseconds since the Unix epoch.
std::int64_t unix_millis_now();
std::int64_t unix_millis(Clock::time_point when);

}  // namespace kestrune::util::time
