// The pure rules of the spec mirror nodes: which constraints a project's `constraints` text holds,
// the node name of each, the file globs a constraint's words imply, and the globs of the tech stack.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::spec_nodes {

inline constexpr std::string_view kDescriptionNodeName = "Project Description";
inline constexpr std::string_view kGoalNodeName = "Project Goal";
inline constexpr std::string_view kTechStackNodeName = "Tech Stack";
inline constexpr std::string_view kNonGoalsNodeName = "Non-Goals";

// A JSON array of strings and of objects with a string member "constraint"; other elements are
// skipped, texts are trimmed of Unicode white space and empty ones dropped, duplicates kept. Text
// that is not a JSON array gives the empty list.
std::vector<std::string> parse_constraints(std::string_view text);

// "Constraint [<FNV-1a 32 of the trimmed text, 8 lower hex>]: <its first 48 characters>".
std::string constraint_node_name(std::string_view text);

// "**/*.rs" and/or "**/*.{ts,tsx}" by the words of the Unicode-lower-cased text.
std::vector<std::string> infer_constraint_globs(std::string_view text);

// The five manifest globs for exactly "Tech Stack"; none for any other name.
std::vector<std::string> tech_stack_globs(std::string_view node_name);

// Byte search for `word` with no ASCII letter or digit right before or after it (ends, '_', '-',
// punctuation and non-ASCII bytes are boundaries).
bool contains_word(std::string_view text, std::string_view word);

// Whether a field's text gives a node: not empty, "{}" or "[]" once trimmed of Unicode white space.
bool field_has_value(std::string_view text);

}  // namespace kestrune::services::spec_nodes
