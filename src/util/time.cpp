#include "util/time.hpp"

#include <fmt/format.h>

namespace kestrune::util::time {

namespace {

using namespace std::chrono;

struct Fields {
    int year;
    unsigned month, day, hour, minute, second;
    std::int64_t nanos;  // within the second
};

Fields split(Clock::time_point when) {
    const auto since = duration_cast<nanoseconds>(when.time_since_epoch());
    const auto day_start = floor<days>(since);
    const year_month_day date{sys_days{day_start}};
    const auto in_day = since - day_start;  // always within [0, 1 day)
    const hh_mm_ss<nanoseconds> clock{in_day};
    return Fields{static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<unsigned>(clock.hours().count()),
                  static_cast<unsigned>(clock.minutes().count()), static_cast<unsigned>(clock.seconds().count()),
                  clock.subseconds().count()};
}

// Reads exactly `count` ASCII digits at `pos`.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, std::string_view any_of) {
    if (pos >= text.size() || any_of.find(text[pos]) == std::string_view::npos) return false;
    ++pos;
    return true;
}

}  // namespace

std::string format_rfc3339_millis(Clock::time_point when) {
    const Fields f = split(when);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", f.year, f.month, f.day, f.hour, f.minute,
                       f.second, f.nanos / 1'000'000);
}

std::string now_rfc3339_millis() { return format_rfc3339_millis(Clock::now()); }

std::string format_rfc3339_micros(Clock::time_point when) {
    const Fields f = split(when);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", f.year, f.month, f.day, f.hour, f.minute,
                       f.second, f.nanos / 1'000);
}

std::string format_rfc3339_seconds(Clock::time_point when) {
    const Fields f = split(when);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

std::string utc_date_string(Clock::time_point when) {
    const Fields f = split(when);
    return fmt::format("{:04}-{:02}-{:02}", f.year, f.month, f.day);
}

std::optional<Clock::time_point> parse_rfc3339(std::string_view text) {
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_digits(text, pos, 4, year) || !expect(text, pos, "-") || !read_digits(text, pos, 2, month) ||
        !expect(text, pos, "-") || !read_digits(text, pos, 2, day) || !expect(text, pos, "Tt ") ||
        !read_digits(text, pos, 2, hour) || !expect(text, pos, ":") || !read_digits(text, pos, 2, minute) ||
        !expect(text, pos, ":") || !read_digits(text, pos, 2, second)) {
        return std::nullopt;
    }
    std::int64_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    }
    int offset_minutes = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const bool negative = text[pos] == '-';
        ++pos;
        int oh = 0, om = 0;
        if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ":") || !read_digits(text, pos, 2, om)) {
            return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        offset_minutes = (negative ? -1 : 1) * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;

    const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;

    bool leap = false;
    if (second == 60) {
        leap = true;
        second = 59;
    }
    auto point = sys_days{date} + hours{hour} + minutes{minute} + seconds{second} - minutes{offset_minutes};
    nanoseconds sub{nanos};
    // A leap second is folded into the second before it, staying before the next minute.
    if (leap) sub = nanoseconds{999'999'999};
    return time_point_cast<Clock::duration>(point + sub);
}

std::int64_t unix_millis(Clock::time_point when) {
    return duration_cast<milliseconds>(when.time_since_epoch()).count();
}

std::int64_t unix_millis_now() { return unix_millis(Clock::now()); }

}  // namespace kestrune::util::time
