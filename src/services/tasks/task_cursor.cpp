/*
 * Turns the last task of a page into a text cursor and reads such a text back into the key the
 * next page resumes after. Decoding tries the three-part form first and falls back to a bare
 * order.
 */
#include "services/tasks/task_cursor.hpp"

#include <charconv>
#include <optional>

namespace kestrune::services::tasks {

namespace {

constexpr char kSeparator = '|';

// An optional sign then decimal digits only, fitting 64 bits.
std::optional<std::int64_t> read_order(std::string_view text) {
    // from_chars takes a '-' but never a '+'; a '+' followed by another sign is no number.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    // "+5" gives 5, while "12x" stops before the end, and empty text or a value beyond 64 bits
    // sets an error; all three of those are refused.
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace

std::string encode_task_cursor(const db::queries::Task& last) {
    std::string cursor = std::to_string(last.task_order);
    cursor += kSeparator;
    cursor += last.created_at;
    cursor += kSeparator;
    cursor += last.id;
    return cursor;
}

Result<db::queries::TaskPageKey> decode_task_cursor(std::string_view cursor) {
    const auto first = cursor.find(kSeparator);
    if (first != std::string_view::npos) {
        const auto second = cursor.find(kSeparator, first + 1);
        // Exactly two separators are needed. With one or three, the text reaches the bare reading
        // below, which stops at the '|' and refuses it.
        if (second != std::string_view::npos && cursor.find(kSeparator, second + 1) == std::string_view::npos) {
            if (auto order = read_order(cursor.substr(0, first))) {
                // In "7|t|x" the separators are at 1 and 3, so the middle part is substr(2, 1),
                // "t".
                return db::queries::TaskPageKey{*order, std::string(cursor.substr(first + 1, second - first - 1)),
                                                std::string(cursor.substr(second + 1))};
            }
        }
    }
    if (auto order = read_order(cursor)) return db::queries::TaskPageKey{*order, std::nullopt, {}};
    return fail(AppError::invalid("invalid cursor in `after`: not one this list handed out"));
}

}  // namespace kestrune::services::tasks
