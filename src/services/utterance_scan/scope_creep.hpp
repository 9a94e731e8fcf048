// The scope-creep pattern of the utterance scan: the phrases by which an agent admits to work
// beyond its task ("while I was here", "drive-by", …), matched literally, case-insensitively and
// as whole words. Built once per process on first use; concurrent first users wait for that build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/regex.hpp"

namespace kestrune::services::utterance_scan {

inline constexpr std::string_view kUtteranceScanLogTarget = "kestrune_lib::services::utterance_scan";

// Compiles one utterance pattern, case-insensitively; on failure logs ERROR "utterance pattern does
// not compile" (fields `pattern`, `error`) and gives none. A non-zero `match_limit` lowers the
// backtracking limit (see util::RegexOptions).
std::optional<util::Regex> compile_pattern_list(std::string_view pattern, std::uint32_t match_limit = 0);

// The pattern text: the escaped phrases joined by "|" inside "\b(?:" and ")\b".
std::string scope_creep_pattern_text();

// A list of the one compiled pattern, or empty when it did not compile.
const std::vector<util::Regex>& scope_creep_pattern();

}  // namespace kestrune::services::utterance_scan
