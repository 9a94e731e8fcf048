/*
 * Checks an agent's text and folder before they are stored, cheapest test first: the byte length,
 * then a pass over the characters. The first failed test returns at once, so a caller sees one
 * reason even when several apply.
 */
#include "services/work_intents/intent_checks.hpp"

#include <fmt/format.h>

#include "db/queries/work_intents.hpp"
#include "services/utterance_scan/agent_text.hpp"
#include "util/text.hpp"

namespace kestrune::services::work_intents {

namespace {

bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// Counts bytes, not characters: a two-byte letter such as é uses up two of the limit. A text of
// exactly the limit passes.
Result<void> check_size(std::string_view name, std::string_view text) {
    if (text.size() <= db::queries::kWorkIntentTextMaxBytes) return {};
    return fail(AppError::invalid(
        fmt::format("{} is {} bytes; the limit is {}", name, text.size(), db::queries::kWorkIntentTextMaxBytes)));
}

// Steps by the decoded length, so a multi-byte character is tested once as a whole. Bytes that do
// not decode are stepped over without a refusal. The code is printed with at least four hex
// digits, as in U+001B.
template <typename Refused>
Result<void> check_characters(std::string_view name, std::string_view text, Refused refused) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = util::text::decode_at(text, pos);
        if (decoded.valid && refused(decoded.value)) {
            return fail(AppError::invalid(
                fmt::format("{} contains a disallowed character U+{:04X}", name, static_cast<std::uint32_t>(decoded.value))));
        }
        pos += decoded.length;
    }
    return {};
}

}  // namespace

Result<void> validate_intent_text(std::string_view text) {
    if (auto sized = check_size("intent_text", text); !sized) return sized;
    return utterance_scan::check_agent_text("intent_text", text);
}

Result<std::optional<std::string>> normalize_intent_cwd(const std::optional<std::string>& cwd) {
    // Blank is settled before the other checks, so a folder of three spaces means no folder
    // instead of failing as not absolute. Trimming serves this test alone: " /srv" keeps its space
    // and is refused for not starting with a slash.
    if (!cwd || util::text::trim_unicode(*cwd).empty()) return std::optional<std::string>();
    if (auto sized = check_size("cwd", *cwd); !sized) return fail(sized.error());
    auto checked = check_characters("cwd", *cwd, [](char32_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_bidi_control(c);
    });
    if (!checked) return fail(checked.error());
    if (!cwd->starts_with('/')) return fail(AppError::invalid("cwd must be an absolute path"));
    return cwd;
}

}  // namespace kestrune::services::work_intents
