// The pure rules of a verdict: which words are verdicts, what a note may hold, and which claim
// label a verdict implies.
#include <fmt/format.h>

#include "services/board/verdict.hpp"
#include "util/text.hpp"

namespace kestrune::services::board {

namespace text = util::text;

const VerdictKind* find_verdict_kind(std::string_view verdict) {
    for (const auto& kind : kVerdictKinds) {
        if (kind.verdict == verdict) return &kind;
    }
    return nullptr;
}

std::string verdict_choices() {
    std::string joined;
    for (const auto& kind : kVerdictKinds) {
        if (!joined.empty()) joined += ", ";
        joined += kind.verdict;
    }
    return joined;
}

Result<std::optional<std::string>> check_verdict_note(const std::optional<std::string>& note) {
    if (!note) return std::optional<std::string>{};
    const std::string_view trimmed = text::trim_unicode(*note);
    if (trimmed.empty()) return std::optional<std::string>{};
    if (trimmed.size() > kVerdictNoteLimit) {
        return fail(AppError::invalid(fmt::format("note is {} bytes; the limit is {}", trimmed.size(), kVerdictNoteLimit)));
    }
    // A note is shown on one line in the ticket's comments: nothing may break the line or
    // reorder what a reader sees.
    if (text::holds_control_separator_or_bidi(trimmed)) {
        return fail(AppError::invalid("note must not contain control, line-separator or bidi characters"));
    }
    return std::optional<std::string>{std::string(trimmed)};
}

std::optional<std::string_view> claim_label_for_verdict(std::string_view verdict) {
    const VerdictKind* kind = find_verdict_kind(verdict);
    if (!kind || kind->claim_label.empty()) return std::nullopt;
    return kind->claim_label;
}

}  // namespace kestrune::services::board
