/*
 * Turns the last row of a page into cursor text and reads such text back into the start of the
 * next page. Each reader splits at the separator its writer put in, and falls back to a start
 * without a full key when the separators are missing. The phase reader can refuse a text; the
 * decision reader accepts whatever it gets.
 */
#include "services/plan/page_cursors.hpp"

#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace kestrune::services::plan {

namespace {

constexpr char kSeparator = '|';

// A signed 64-bit decimal with an optional sign and nothing else; none otherwise (overflow too).
std::optional<std::int64_t> parse_order(std::string_view text) {
    // std::from_chars takes a minus but no plus, so a leading plus is dropped first.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text counts as a failure, so "12x" is not read as 12.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string phase_cursor(const db::queries::Phase& last) {
    return fmt::format("{}{}{}{}{}", last.phase_order, kSeparator, last.created_at, kSeparator, last.id);
}

Result<db::queries::PhasePageStart> read_phase_cursor(std::string_view after) {
    const auto first = after.find(kSeparator);
    const auto last = after.rfind(kSeparator);
    // "7|T|a" gives order 7, creation time "T" and id "a". With a single separator both searches
    // meet, and the bare-order attempt below then fails on it.
    if (first != std::string_view::npos && last != first) {
        if (auto order = parse_order(after.substr(0, first))) {
            return db::queries::PhasePageStart{db::queries::PhasePageKey{*order, std::string(after.substr(first + 1, last - first - 1)),
                                                                         std::string(after.substr(last + 1))},
                                               std::nullopt};
        }
    }
    if (auto order = parse_order(after)) return db::queries::PhasePageStart{std::nullopt, *order};
    return fail(AppError::invalid("invalid cursor in `after`: not one this list handed out"));
}

std::string decision_cursor(const db::queries::Decision& last) {
    return fmt::format("{}{}{}", last.created_at, kSeparator, last.id);
}

db::queries::DecisionPageStart read_decision_cursor(std::string_view after) {
    const auto cut = after.rfind(kSeparator);
    if (cut == std::string_view::npos) return {std::nullopt, std::string(after)};
    return {db::queries::DecisionPageKey{std::string(after.substr(0, cut)), std::string(after.substr(cut + 1))},
            std::nullopt};
}

}  // namespace kestrune::services::plan
