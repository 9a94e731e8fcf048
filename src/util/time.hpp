// UTC timestamps in the RFC 3339 forms the program writes and reads.
//
// Every function works in UTC and reads no time-zone settings; all are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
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
// "YYYY-MM-DDTHH:MM:SSZ" (sub-second part truncated).
std::string format_rfc3339_seconds(Clock::time_point when);
// "YYYY-MM-DD" of the instant's UTC date.
std::string utc_date_string(Clock::time_point when);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; 't', 'z' and a space in place of
// 'T' are accepted as RFC 3339 allows. Fractions keep up to nanoseconds (further digits are
// dropped); a leap second (:60) reads as the last nanosecond of the 59th second, so it stays
// inside its minute. Anything else, including out-of-range fields and impossible dates, gives
// nullopt.
std::optional<Clock::time_point> parse_rfc3339(std::string_view text);

// Milliseconds since the Unix epoch.
std::int64_t unix_millis_now();
std::int64_t unix_millis(Clock::time_point when);

}  // namespace kestrune::util::time
