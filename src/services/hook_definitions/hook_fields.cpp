/*
 * Checks the single fields of a hook definition and turns each refusal into an Invalid error that
 * names the field. Fields with a fixed set of values share one lookup, and action and tool_filter
 * share one text check. Nothing here keeps state or changes its input, so the checks can run in
 * any order and without a lock.
 */
#include "services/hook_definitions/hook_fields.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "integrations/agent_kind.hpp"
#include "util/text.hpp"

namespace kestrune::services::hook_definitions {

namespace {

// The order here is the order shown in the error text. The match is exact, so "High" is refused
// with: unknown drift_threshold 'High' (allowed: low, medium, high).
constexpr std::array<std::string_view, 3> kDriftThresholds = {"low", "medium", "high"};
constexpr std::array<std::string_view, 2> kFailModes = {"open", "closed"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& names, std::string_view value) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

template <std::size_t N>
Result<void> one_of(std::string_view field, const std::array<std::string_view, N>& names, std::string_view value) {
    if (is_one_of(names, value)) return {};
    return fail(AppError::invalid(fmt::format("unknown {} '{}' (allowed: {})", field, value, fmt::join(names, ", "))));
}

AppError too_large(std::string_view field, std::size_t limit) {
    return AppError::invalid(fmt::format("{} exceeds maximum size of {} bytes", field, limit));
}

// C0 controls but tab, DEL and the C1 controls: they would break the one-line texts agents and
// the page show, and hide what a command really holds.
bool is_refused_control(char32_t c) { return (c < 0x20 && c != U'\t') || (c >= 0x7F && c <= 0x9F); }

// The size is tested first, so an oversized text is never decoded. Controls are tested on decoded
// characters, not bytes: byte 0x85 is refused as U+0085 but is also the second byte of an ordinary
// letter such as U+00C5.
Result<void> validate_hook_text(std::string_view field, std::string_view text) {
    if (text.size() > kHookTextMaxBytes) return fail(too_large(field, kHookTextMaxBytes));
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = util::text::decode_at(text, at);
        if (!decoded.valid) return fail(AppError::invalid(fmt::format("{} is not valid UTF-8", field)));
        if (is_refused_control(decoded.value)) {
            // The position is a byte offset from 0: a line feed after one ASCII letter is reported
            // as U+000A at byte 1.
            return fail(AppError::invalid(fmt::format("{} contains control character (U+{:04X}) at byte {}; only tab is allowed",
                                                      field, static_cast<std::uint32_t>(decoded.value), at)));
        }
        at += decoded.length;
    }
    return {};
}

}  // namespace

Result<void> validate_trigger_event(std::string_view name) { return one_of("trigger_event", kTriggerEvents, name); }

Result<void> validate_hook_name(std::string_view name) {
    if (name.empty()) return fail(AppError::invalid("name must not be empty"));
    // Counts bytes, so a name with accented letters reaches the limit with fewer characters.
    if (name.size() > kHookNameMaxBytes) return fail(too_large("name", kHookNameMaxBytes));
    return {};
}

Result<void> validate_hook_action(std::string_view action) { return validate_hook_text("action", action); }

Result<void> validate_hook_tool_filter(std::string_view tool_filter) {
    return validate_hook_text("tool_filter", tool_filter);
}

Result<void> validate_drift_threshold(std::string_view value) {
    return one_of("drift_threshold", kDriftThresholds, value);
}

Result<void> validate_fail_mode(std::string_view value) { return one_of("fail_mode", kFailModes, value); }

Result<void> validate_install_target(std::string_view entry) {
    // The agent kind parser alone decides which entries are known, so there is no second list to
    // keep in step here.
    if (integrations::parse_agent_kind(entry)) return {};
    return fail(AppError::invalid(fmt::format("invalid install_targets entry: {}", entry)));
}

}  // namespace kestrune::services::hook_definitions
