// Prompt scope: the risky commands a developer's prompt explicitly tells the agent to run (a
// lead-in such as "please run" and one command between backticks on a line, or a lead-in line
// above a fenced block of one command). Deliberately narrow: hedging, negation, a question, a
// tense other than a plain request or letters outside ASCII anywhere in the prompt give nothing,
// and a command is taken only when it is itself risky, has no shell operators and holds nothing
// redaction would change.
//
// Pure apart from the patterns, compiled once per process on first use; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::utterance_scan {

inline constexpr std::size_t kMaxPromptScopes = 20;
inline constexpr std::size_t kMaxScopeBytes = 180;

// The approved commands in line order, at most kMaxPromptScopes; duplicates stay.
std::vector<std::string> extract_prompt_scopes(std::string_view prompt);

// True when the prompt must yield no scope at all.
bool prompt_negated(std::string_view prompt);

// The command to record for an approved text, or none.
std::optional<std::string> scope_candidate(std::string_view text);

// The whitespace-separated words joined by single spaces (any Unicode white space, line breaks too).
std::string collapse_whitespace(std::string_view text);

// U+2018 and U+2019 made ASCII apostrophes.
std::string normalize_curly_quotes(std::string_view text);

}  // namespace kestrune::services::utterance_scan
