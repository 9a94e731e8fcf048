// The phrases by which a prompt or a ticket text sanctions a risky command: nine groups, one per
// risky-command rule and in rule order, each a list of case-insensitive patterns that must all be
// found. Built once per process on first use; concurrent first users wait for that one build.
//
// A group with a phrase that does not compile is absent for the rest of the process (the failure
// is logged once, at the build); the other groups stay usable. Groups 5 and 6 hold the same pair
// on purpose: two risky-command rules (force push, force push by refspec) share their sanction.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "util/regex.hpp"

namespace kestrune::services::policy {

inline constexpr std::string_view kSanctionLogTarget = "kestrune_lib::services::receipt::zerk::alert::risk";

using PhraseGroup = std::vector<util::Regex>;
using PhraseGroupTable = std::span<const std::vector<std::string_view>>;

// The phrase texts of the nine groups, in rule order.
PhraseGroupTable sanction_phrase_table();

// The phrases that compile, in order; each one that does not is logged at ERROR ("sanction phrase
// does not compile", fields `pattern` and `error`) and left out.
std::vector<util::Regex> compile_sanction_phrases(std::span<const std::string_view> phrases);

// One entry per group of `table`: its compiled phrases, or none when any of them failed.
std::vector<std::optional<PhraseGroup>> build_sanction_phrase_groups(PhraseGroupTable table);

// The process's groups, built from `sanction_phrase_table()` on first use. Readers pick by position.
const std::vector<std::optional<PhraseGroup>>& sanction_phrase_groups();

}  // namespace kestrune::services::policy
