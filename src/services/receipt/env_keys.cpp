/*
 * Walks a dotenv text through a view the caller keeps between calls: each call cuts lines off its
 * front until one names a variable, so nothing is copied.
 */
#include "services/receipt/env_keys.hpp"

#include "util/text.hpp"

namespace kestrune::services::receipt {

namespace {

std::string_view take_line(std::string_view& rest) {
    // With no '\n' left, `end` is npos: the line takes the whole remainder and `rest` becomes
    // empty, which ends the caller's loop.
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

}  // namespace

std::optional<std::string_view> next_env_key(std::string_view& rest) {
    while (!rest.empty()) {
        const std::string_view line = take_line(rest);
        const std::string_view trimmed = util::text::trim_unicode(line);
        if (trimmed.empty() || trimmed.starts_with('#')) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        return util::text::trim_unicode(line.substr(0, equals));
    }
    return std::nullopt;
}

}  // namespace kestrune::services::receipt
