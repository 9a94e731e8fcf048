/*
 * Refuses a name by its size first, then by walking it one code point at a time; the name is only
 * read.
 */
#include "services/decisions/agent_name.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace kestrune::services::decisions {

namespace {

constexpr std::size_t kAgentNameMaxBytes = 256;

// Characters that break a line or reorder the text around them, so that a name reads as another.
bool is_refused(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

}  // namespace

Result<void> check_agent_name(std::string_view member, std::string_view name) {
    if (util::text::trim_unicode(name).size() > kAgentNameMaxBytes) {
        return fail(AppError::invalid(fmt::format("{} exceeds maximum size of {} bytes", member, kAgentNameMaxBytes)));
    }
    // Scans the untrimmed text: a trailing line feed does not count towards the size but is still
    // refused here, as U+000A.
    for (std::size_t pos = 0; pos < name.size();) {
        const auto decoded = util::text::decode_at(name, pos);
        if (decoded.valid && is_refused(decoded.value)) {
            return fail(AppError::invalid(
                fmt::format("{} contains a control character (U+{:04X})", member, static_cast<std::uint32_t>(decoded.value))));
        }
        // The loop relies on a length of at least 1, also for bytes that do not decode.
        pos += decoded.length;
    }
    return {};
}

}  // namespace kestrune::services::decisions
