/*
 * Decodes a raw query string and stores its values through the setters of a bound member list.
 * `read_query` takes the pairs from `decode_query_pairs` and hands each known one to its member's
 * `set`, which the binders lead to a `convert_query_value` overload. Converters return a message
 * on failure and an empty optional on success, so a value coming back means an error. The first
 * error ends the read with earlier members already written, and `read_query_record` then drops the
 * half-filled record.
 */
#include "api/query_record.hpp"

#include <limits>

#include <fmt/format.h>

#include "util/text.hpp"

namespace kestrune::api {

namespace {

// These texts reach the client inside the 400 answer of `query_rejection`, so rewording one
// changes the API's output.
constexpr std::string_view kEmptyNumber = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";
constexpr std::string_view kNotFlag = "provided string was not `true` or `false`";

// Bytes are decoded before UTF-8 is repaired, since "%C3%A9" becomes one valid character only once
// both bytes are joined.
std::string form_decode(std::string_view text) {
    return util::text::to_utf8_lossy(util::text::percent_decode(text, /*plus_as_space=*/true));
}

// Digits read left to right; the first fault met (a bad digit, or the value passing `limit`)
// decides the message, as the standard integer parsers report it.
std::optional<std::string> parse_magnitude(std::string_view digits, std::uint64_t limit, std::string_view overflow,
                                           std::uint64_t& out) {
    // Callers have handled the empty value, so no digits here means a lone sign: "+" reports an
    // invalid digit.
    if (digits.empty()) return std::string(kInvalidDigit);
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::string(kInvalidDigit);
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so `n` cannot wrap. For the u32 limit 4294967295 and n =
        // 429496729, a next digit 5 gives (limit - 5) / 10 = 429496729 and passes, while 6 gives
        // 429496728 and overflows.
        if (n > (limit - digit) / 10) return std::string(overflow);
        n = n * 10 + digit;
    }
    out = n;
    return std::nullopt;
}

std::optional<std::string> parse_unsigned(std::string_view value, std::uint64_t max, std::uint64_t& out) {
    if (value.empty()) return std::string(kEmptyNumber);
    // Drops one '+' at most; "++5" and "-5" fail on the remaining sign as an invalid digit.
    if (value.front() == '+') value.remove_prefix(1);
    return parse_magnitude(value, max, kTooLarge, out);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> decode_query_pairs(std::string_view raw) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!raw.empty()) {
        const auto amp = raw.find('&');
        const std::string_view piece = raw.substr(0, amp);
        raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
        if (piece.empty()) continue;
        // Splitting comes before decoding, so an encoded "%3D" or "%26" stays part of its key or
        // value. "a=b=c" gives the value "b=c".
        const auto eq = piece.find('=');
        const std::string_view key = piece.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        pairs.emplace_back(form_decode(key), form_decode(value));
    }
    return pairs;
}

std::expected<void, QueryReadError> read_query(std::string_view raw, const std::vector<QueryMember>& members) {
    std::vector<bool> given(members.size(), false);
    for (const auto& [key, value] : decode_query_pairs(raw)) {
        std::size_t index = 0;
        while (index < members.size() && members[index].name != key) ++index;
        if (index == members.size()) continue;
        // Tested before conversion, so a repeated member is reported as duplicate even if its
        // second value is malformed. Unknown keys were skipped above and may repeat.
        if (given[index]) return std::unexpected(QueryReadError{fmt::format("duplicate field `{}`", key)});
        given[index] = true;
        if (auto error = members[index].set(value)) return std::unexpected(QueryReadError{std::move(*error)});
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Presence means the key appeared: "project_id=" satisfies a required text member with an
        // empty string. Optional and defaulted members are treated alike here.
        if (!given[i] && members[i].presence == QueryPresence::Required) {
            return std::unexpected(QueryReadError{fmt::format("missing field `{}`", members[i].name)});
        }
    }
    return {};
}

std::optional<std::string> convert_query_value(std::string_view value, std::string& out) {
    out = std::string(value);
    return std::nullopt;
}

std::optional<std::string> convert_query_value(std::string_view value, bool& out) {
    // Exact, case-sensitive match: "1", "True" and a bare key with its empty value are refused.
    if (value == "true") out = true;
    else if (value == "false") out = false;
    else return std::string(kNotFlag);
    return std::nullopt;
}

std::optional<std::string> convert_query_value(std::string_view value, std::uint32_t& out) {
    std::uint64_t n = 0;
    // Parsed in 64 bits against the 32-bit maximum, so the cast below loses nothing.
    if (auto error = parse_unsigned(value, std::numeric_limits<std::uint32_t>::max(), n)) return error;
    out = static_cast<std::uint32_t>(n);
    return std::nullopt;
}

std::optional<std::string> convert_query_value(std::string_view value, std::uint64_t& out) {
    return parse_unsigned(value, std::numeric_limits<std::uint64_t>::max(), out);
}

std::optional<std::string> convert_query_value(std::string_view value, std::int64_t& out) {
    if (value.empty()) return std::string(kEmptyNumber);
    const bool negative = value.front() == '-';
    if (negative || value.front() == '+') value.remove_prefix(1);
    // Magnitude limit: 2^63 for a negative value, 2^63 - 1 for a positive one.
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    if (auto error = parse_magnitude(value, limit, negative ? kTooSmall : kTooLarge, magnitude)) return error;
    // The negation is done unsigned, where wrapping is defined: magnitude 2^63 becomes the lowest
    // int64 without a signed overflow, and 1 becomes -1.
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return std::nullopt;
}

std::string query_debug(const std::string& value) { return fmt::format("{:?}", value); }
std::string query_debug(bool value) { return value ? "true" : "false"; }
std::string query_debug(std::uint64_t value) { return std::to_string(value); }
std::string query_debug(std::int64_t value) { return std::to_string(value); }

Response query_rejection(std::string_view message) {
    return Response::text(400, fmt::format("Failed to deserialize query string: {}", message));
}

}  // namespace kestrune::api
