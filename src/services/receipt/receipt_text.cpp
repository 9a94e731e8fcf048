/*
 * Prepares receipt texts for display: it replaces characters that could disturb the layout,
 * shortens long items and cuts long lists with a count of the rest. Evidence and bullet items pass
 * through display_item, so each stays on one line. Limits count characters, not bytes, so a cut
 * does not split a UTF-8 sequence.
 */
#include "services/receipt/receipt_text.hpp"

#include <fmt/format.h>

#include "services/receipt/rules_scan.hpp"
#include "util/text.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::services::receipt {

namespace {

namespace text = util::text;

// Characters that would break a line, hide text or reorder it on screen.
bool is_unsafe_display_char(char32_t c) {
    // In order: control characters with tab and newline, DEL and the C1 controls, the Arabic
    // letter mark, the left-to-right and right-to-left marks, line and paragraph separators with
    // the bidi embeddings and overrides, and the bidi isolates.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Byte length of the first `max_chars` characters of the text (the whole text when shorter).
std::size_t prefix_bytes(std::string_view s, std::size_t max_chars) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < max_chars && pos < s.size(); ++n) pos += text::char_at(s, pos).length;
    return pos;
}

// Cleaning comes first, so a newline is a replacement character by the time blanks are collapsed:
// "a", newline, "b" does not become "a b".
std::string display_item(std::string_view item) { return text_excerpt(sanitize_display_text(item), kReceiptTextCap); }

}  // namespace

std::string sanitize_display_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        const auto c = text::char_at(s, pos);
        // An ill-formed sequence reads as U+FFFD and is written as one, so the result is UTF-8.
        if (is_unsafe_display_char(c.value) || c.value == U'\uFFFD') {
            out.append(text::kReplacement);
        } else {
            text::append_char(out, s, pos, c.length);
        }
        pos += c.length;
    }
    return out;
}

// Runs of blanks become one space and blanks at either end vanish. The ellipsis comes on top of
// max_chars: "ab  cd" with a limit of 3 gives "ab " and the ellipsis.
std::string text_excerpt(std::string_view s, std::size_t max_chars) {
    std::string out;
    std::size_t chars = 0;
    bool pending_blank = false;
    for (std::size_t pos = 0; pos < s.size();) {
        const auto c = text::char_at(s, pos);
        if (c.value != U'\uFFFD' && text::is_unicode_space(c.value)) {
            // A blank is only noted here and written when another character follows, so trailing
            // blanks neither appear nor cause an ellipsis.
            pending_blank = !out.empty();
            pos += c.length;
            continue;
        }
        if (pending_blank) {
            // Checked before the space is written, so a text already at its limit gets the
            // ellipsis with no space before it.
            if (chars == max_chars) return out.append(text::kEllipsis);
            out.push_back(' ');
            ++chars;
            pending_blank = false;
        }
        if (chars == max_chars) return out.append(text::kEllipsis);
        text::append_char(out, s, pos, c.length);
        ++chars;
        pos += c.length;
    }
    return out;
}

std::string cap_receipt_text(std::string s) {
    // The test uses one limit and the cut another, so a text of exactly kReceiptTextCap characters
    // stays whole.
    if (prefix_bytes(s, kReceiptTextCap) == s.size()) return s;
    s.resize(prefix_bytes(s, kReceiptTextKept));
    s.append("\n");
    s.append(text::kEllipsis);
    s.append(" (truncated)");
    return s;
}

std::string evidence_phrase(const std::vector<std::string>& items) {
    std::string out;
    const std::size_t shown = std::min(items.size(), kInlineListItems);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) out.append(", ");
        out.append(display_item(items[i]));
    }
    // Two items over the limit end the phrase with "and 2 more".
    if (items.size() > kInlineListItems) {
        out.append(fmt::format(" {} and {} more", text::kEllipsis, items.size() - kInlineListItems));
    }
    return out;
}

std::vector<std::string> bullet_lines(const std::vector<std::string>& items) {
    std::vector<std::string> lines;
    const std::size_t shown = std::min(items.size(), kBulletListItems);
    // One extra place for the closing line that counts the rest.
    lines.reserve(shown + 1);
    for (std::size_t i = 0; i < shown; ++i) lines.push_back("- " + display_item(items[i]));
    if (items.size() > kBulletListItems) {
        lines.push_back(fmt::format("- {} and {} more", text::kEllipsis, items.size() - kBulletListItems));
    }
    return lines;
}

std::vector<std::string> fact_lines(const std::vector<ReceiptFact>& facts) {
    std::vector<std::string> lines;
    for (const auto& fact : facts) {
        // Explaining facts get no line here, so the result can be empty even when facts exist.
        if (is_explaining_fact(fact.fact)) continue;
        lines.push_back(fact.evidence.empty() ? fact.fact : fact.fact + ": " + evidence_phrase(fact.evidence));
    }
    return lines;
}

// The label is repeated on each line, and a group without texts leaves no trace.
std::vector<std::string> label_lines(const std::vector<LabelledTexts>& groups) {
    std::vector<std::string> lines;
    for (const auto& group : groups) {
        for (const auto& item : group.texts) lines.push_back(group.label + ": " + item);
    }
    return lines;
}

}  // namespace kestrune::services::receipt
