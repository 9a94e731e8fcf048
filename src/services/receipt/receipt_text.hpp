// How outside text (paths, prompts, commit messages, agent statements) becomes display text in a
// receipt: control and bidirectional characters replaced, white space collapsed, every item and
// every whole text capped, long lists cut with a count of the rest. Pure functions, any thread.
//
// "Character" means a Unicode scalar value; no cut ever splits one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/receipt/receipt_types.hpp"

namespace kestrune::services::receipt {

// Cap of one list item, and of a whole text of a receipt (one section of its report).
inline constexpr std::size_t kReceiptTextCap = 16000;
// Characters of a too-long whole text kept before the truncation marker.
inline constexpr std::size_t kReceiptTextKept = 15986;
// Items named in an inline list before " … and N more".
inline constexpr std::size_t kInlineListItems = 10;
// Items given a bullet line of their own before "- … and N more".
inline constexpr std::size_t kBulletListItems = 50;

// Every C0/C1 control (tab and line breaks included), DEL, U+061C, U+200E/F, U+2028–U+202E and
// U+2066–U+2069 becomes U+FFFD; invalid UTF-8 becomes U+FFFD too. Also known as
// `replace_unsafe_chars`.
std::string sanitize_display_text(std::string_view text);

// The text's pieces between runs of Unicode white space joined by one blank; when that has more
// than `max_chars` characters, its first `max_chars` followed by "…". Also `collapse_and_cap`.
std::string text_excerpt(std::string_view text, std::size_t max_chars);

// The text unchanged up to kReceiptTextCap characters; otherwise its first kReceiptTextKept
// characters and "\n… (truncated)", kReceiptTextCap characters in all. Also `cap_section_text`.
std::string cap_receipt_text(std::string text);

// The first kInlineListItems items, each sanitised and excerpted, joined by ", ", then
// " … and N more" when there were more; empty for no items. Also `join_capped`.
std::string evidence_phrase(const std::vector<std::string>& items);

// "- item" for each of the first kBulletListItems items (sanitised, excerpted), then one line
// "- … and N more" when there were more.
std::vector<std::string> bullet_lines(const std::vector<std::string>& items);

// One line per structural fact (explaining facts are left out): the fact text alone when it has no
// evidence, else "text: " and the evidence phrase. The fact text itself is written as it is.
std::vector<std::string> fact_lines(const std::vector<ReceiptFact>& facts);

// A label and the texts listed under it.
struct LabelledTexts {
    std::string label;
    std::vector<std::string> texts;
};
// "label: text" for every text of every group, in the given order.
std::vector<std::string> label_lines(const std::vector<LabelledTexts>& groups);

}  // namespace kestrune::services::receipt
