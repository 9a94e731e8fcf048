// The pure rules of a verdict: which words are verdicts, what a note may hold, and which claim
// label a verdict implies.
#include <fmt/format.h>

#include "services/board/verdict.hpp"
#include "util/text.hpp"

namespace kestrune::services::board {

namespace {

namespace text = util::text;

// A note is shown on one line in the ticket's comments: nothing may break the line or reorder
// what a reader sees.
bool refused_in_note(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool holds_refused_char(std::string_view note) {
    for (std::size_t at = 0; at < note.size();) {
        const auto decoded = text::decode_at(note, at);
        if (decoded.valid && refused_in_note(decoded.value)) return true;
        at += decoded.length;
    }
    return false;
}

}  // namespace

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
    if (holds_refused_char(trimmed)) {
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
