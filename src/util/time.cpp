/*
 * Turns instants into RFC 3339 text and back. Formatting breaks an instant into calendar and clock
 * fields with split; reading moves one cursor through the text in read_fields, and the other
 * parsers build on that path. A failed read comes back as an empty optional while the cursor holds
 * the reason, which read_rfc3339 then hands to the caller. The only state kept between calls is a
 * per-thread cache of the last second formatted for microsecond stamps.
 */
#include "util/time.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "util/text.hpp"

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
    // Floor, not a truncating cast, keeps instants before the epoch right: one nanosecond before
    // it falls on the previous day at 23:59:59.999999999, where truncation would give day 0 and a
    // negative time.
    const auto day_start = floor<days>(since);
    const year_month_day date{sys_days{day_start}};
    const auto in_day = since - day_start;  // always within [0, 1 day)
    const hh_mm_ss<nanoseconds> clock{in_day};
    return Fields{static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<unsigned>(clock.hours().count()),
                  static_cast<unsigned>(clock.minutes().count()), static_cast<unsigned>(clock.seconds().count()),
                  clock.subseconds().count()};
}

// A cursor over the timestamp text; every read fails with the reason the parse stopped.
class TimestampReader {
public:
    explicit TimestampReader(std::string_view text) : text_(text) {}

    // Takes exactly `count` digits, with no sign or blank, and leaves the position unchanged on
    // failure. The value is not guarded against overflow, so counts must stay small; the callers
    // use 2 and 4.
    std::optional<int> digits(std::size_t count) {
        if (pos_ + count > text_.size()) return fault("premature end of input");
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') return fault("input contains invalid characters");
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }

    // Accepts one character out of the set, not the whole string: "Tt " means any of the three.
    bool expect(std::string_view accepted) {
        if (pos_ >= text_.size()) return fault("premature end of input"), false;
        if (accepted.find(text_[pos_]) == std::string_view::npos) return fault("input contains invalid characters"), false;
        ++pos_;
        return true;
    }

    std::optional<char> peek() const {
        if (pos_ >= text_.size()) return std::nullopt;
        return text_[pos_];
    }
    // Does no bounds check, so call it only after peek has returned a character.
    void skip() { ++pos_; }
    bool at_end() const { return pos_ == text_.size(); }

    std::nullopt_t fault(std::string_view why) {
        // The first reason wins. Only a view is stored, and it leaves with the fault after this
        // reader is gone, so reasons must be string literals.
        if (why_.empty()) why_ = why;
        return std::nullopt;
    }
    std::string_view why() const { return why_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::string_view why_;
};

std::optional<OffsetTimestamp> read_fields(TimestampReader& in) {
    auto y = in.digits(4);
    if (!y || !in.expect("-")) return std::nullopt;
    auto mo = in.digits(2);
    if (!mo || !in.expect("-")) return std::nullopt;
    auto d = in.digits(2);
    if (!d || !in.expect("Tt ")) return std::nullopt;
    auto h = in.digits(2);
    if (!h || !in.expect(":")) return std::nullopt;
    auto mi = in.digits(2);
    if (!mi || !in.expect(":")) return std::nullopt;
    auto s = in.digits(2);
    if (!s) return std::nullopt;

    std::int64_t nanos = 0;
    if (in.peek() == '.') {
        in.skip();
        int count = 0;
        while (auto c = in.peek()) {
            if (*c < '0' || *c > '9') break;
            // Digits past the ninth are still consumed and counted but do not change the value, so
            // the fraction is truncated, not rounded.
            if (count < 9) nanos = nanos * 10 + (*c - '0');
            ++count;
            in.skip();
        }
        if (count == 0) return in.fault(in.peek() ? "input contains invalid characters" : "premature end of input");
        // Scales a short fraction up to nanoseconds: ".5" reads as 5 and takes eight
        // multiplications to reach 500'000'000.
        for (int i = count; i < 9; ++i) nanos *= 10;
    }

    std::int32_t offset = 0;
    const auto zone = in.peek();
    if (!zone) return in.fault("premature end of input");
    if (*zone == 'Z' || *zone == 'z') {
        in.skip();
    } else if (*zone == '+' || *zone == '-') {
        in.skip();
        auto oh = in.digits(2);
        if (!oh || !in.expect(":")) return std::nullopt;
        auto om = in.digits(2);
        if (!om) return std::nullopt;
        if (*oh > 23 || *om > 59) return in.fault("input is out of range");
        // "-05:30" gives -(18000 + 1800) = -19800.
        offset = (*oh * 3600 + *om * 60) * (*zone == '-' ? -1 : 1);
    } else {
        return in.fault("input contains invalid characters");
    }
    if (!in.at_end()) return in.fault("trailing input");

    const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
    // Runs after the whole text has been read, so month 13 followed by stray characters is
    // reported as trailing input. The date check also refuses days the month lacks, such as 30
    // February.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return in.fault("input is out of range");
    auto sub = nanoseconds(nanos);
    // Second 60 is accepted in any minute, and its written fraction is discarded.
    if (*s == 60) {
        *s = 59;
        sub = nanoseconds(999'999'999);
    }
    const auto local = sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s) + sub;
    // The offset is subtracted to reach UTC: 10:00 at +02:00 is 08:00.
    return OffsetTimestamp{local - seconds(offset), offset};
}

}  // namespace

std::string format_rfc3339_millis(Clock::time_point when) {
    const Fields f = split(when);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", f.year, f.month, f.day, f.hour, f.minute,
                       f.second, f.nanos / 1'000'000);
}

std::string now_rfc3339_millis() { return format_rfc3339_millis(Clock::now()); }

std::string format_rfc3339_micros(Clock::time_point when) { return std::string(rfc3339_micros_text(when).view()); }

TimestampText rfc3339_micros_text(Clock::time_point when) {
    // Log records come many to a second (one per request under load): the text up to the seconds
    // is formatted once per second and thread, the microseconds written by hand.
    thread_local std::optional<sys_seconds> cached_second;
    thread_local TimestampText cached_prefix;
    // Rounding down keeps the remainder non-negative for instants before the epoch too.
    const auto second = floor<seconds>(when);
    // An empty cache differs from every second, so the first call on a thread fills it.
    if (second != cached_second) {
        const Fields f = split(second);
        const auto written = fmt::format_to_n(cached_prefix.data, sizeof cached_prefix.data, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.",
                                              f.year, f.month, f.day, f.hour, f.minute, f.second);
        // format_to_n reports the length the full text would need, so it is capped at what the
        // buffer holds.
        cached_prefix.size = std::min(written.size, sizeof cached_prefix.data);
        cached_second = second;
    }
    constexpr std::size_t kMicroDigits = 6;
    TimestampText text = cached_prefix;
    // A four-digit year gives a 20-byte prefix, and 20 + 6 + 1 fits the 32 bytes. If a longer
    // prefix leaves no room, it is returned without microseconds or 'Z'.
    if (text.size + kMicroDigits + 1 > sizeof text.data) return text;
    auto micros = floor<microseconds>(when - second).count();  // within [0, 1 s)
    // Fills from the last digit backwards, which produces the leading zeros: 42 becomes "000042".
    for (std::size_t i = kMicroDigits; i-- > 0; micros /= 10) text.data[text.size + i] = static_cast<char>('0' + micros % 10);
    text.size += kMicroDigits;
    text.data[text.size++] = 'Z';
    return text;
}

std::string format_rfc3339_seconds(Clock::time_point when) {
    const Fields f = split(when);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

std::string utc_date_string(Clock::time_point when) {
    const Fields f = split(when);
    return fmt::format("{:04}-{:02}-{:02}", f.year, f.month, f.day);
}

std::expected<OffsetTimestamp, Rfc3339Fault> read_rfc3339(std::string_view text) {
    TimestampReader in(text);
    if (auto parsed = read_fields(in)) return *parsed;
    return std::unexpected(Rfc3339Fault{in.why()});
}

std::optional<Clock::time_point> parse_rfc3339(std::string_view text) {
    auto parsed = read_rfc3339(text);
    if (!parsed) return std::nullopt;
    // Where the system clock ticks more coarsely than a nanosecond, this drops the remainder.
    return time_point_cast<Clock::duration>(parsed->utc);
}

std::optional<Clock::time_point> parse_index_timestamp(std::string_view text) {
    const std::string_view trimmed = text::trim_unicode(text);
    // Tried first so that a written offset is honoured before the text is treated as UTC.
    if (auto instant = parse_rfc3339(trimmed)) return instant;
    std::string_view rest = trimmed;
    while (!rest.empty() && rest.back() == 'Z') rest.remove_suffix(1);
    // Without an offset only 'T' or a blank may separate date and time; the reader then takes the
    // stamp as UTC.
    if (rest.size() <= 10 || (rest[10] != 'T' && rest[10] != ' ')) return std::nullopt;
    // Exactly one 'Z' goes back on, so a stamp ending in "ZZ" is read, while one ending in
    // "+02:00Z" still fails as trailing input.
    return parse_rfc3339(std::string(rest) + 'Z');
}

std::optional<std::string> week_start_utc(std::string_view rfc3339) {
    const auto instant = parse_rfc3339(rfc3339);
    if (!instant) return std::nullopt;
    // The day is taken after conversion to UTC, so Monday 01:00 at +02:00 is Sunday 23:00 and
    // belongs to the week before.
    const auto day = floor<days>(*instant);
    const weekday day_of_week{sys_days{day}};
    // c_encoding counts from Sunday as 0, so the shift gives days since Monday: Monday 0,
    // Wednesday (3 + 6) % 7 = 2, Sunday 6.
    const auto monday = day - days{(day_of_week.c_encoding() + 6) % 7};
    return format_rfc3339_millis(sys_days{monday});
}

std::int64_t unix_millis(Clock::time_point when) {
    // This cast truncates towards zero, unlike the floors above: 1.5 ms before the epoch gives -1,
    // not -2.
    return duration_cast<milliseconds>(when.time_since_epoch()).count();
}

std::int64_t unix_millis_now() { return unix_millis(Clock::now()); }

}  // namespace kestrune::util::time
