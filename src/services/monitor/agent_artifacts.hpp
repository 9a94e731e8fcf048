// Agent artifacts: the files that AI agents keep inside a project for their own tooling (task
// lists, reports, settings, plans, linked worktrees), which never count as the project's changes.
//
// A configured artifact path is a text relative to the repository root: with a `*` it is a glob
// (case-insensitive, `*` crosses `/`, a leading `**/` matches at any depth, a malformed glob is an
// error), otherwise a literal prefix compared case-insensitively. ".claude/CLAUDE.md" (any case)
// is never an artifact. A `\` is taken as `/` in settings (user-entered text) and in tested paths
// alike (callers write paths either way); otherwise paths compare byte for byte apart from case.
// A built matcher is immutable and may be shared by threads.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "util/glob/glob.hpp"

namespace kestrune::services::monitor {

inline constexpr std::size_t kMaxArtifactPaths = 200;
inline constexpr std::size_t kMaxArtifactPathChars = 512;

// The 16 built-in artifact paths, in their order.
const std::vector<std::string>& builtin_agent_artifact_paths();

// A configured path as stored: trimmed, every `\` turned into `/`, leading "./" removed.
std::string normalize_artifact_path(std::string_view text);

// The normalised, de-duplicated list (first occurrence order), or the first failure (`invalid`).
Result<std::vector<std::string>> validate_agent_artifact_paths(std::span<const std::string> paths);

// The built-in list (and ".worktrees"), then `literals` (configured literal paths; any with `*`
// is skipped). The path is trimmed, its `\` turned into `/` and lower-cased (full Unicode); a
// leading "./" is not removed.
bool is_agent_artifact_path(std::string_view path, std::span<const std::string> literals);

struct AgentArtifactMatcher {
    std::vector<std::string> literals;  // normalised, input order, then ".worktrees/"
    std::vector<util::glob::Glob> globs;
    // `literals` prepared for comparison (lower-cased, trailing "/" removed; empty when unusable).
    std::vector<std::string> literal_keys;
};

// Never fails: a glob that does not compile is left out with a debug record.
AgentArtifactMatcher build_agent_artifact_matcher(std::span<const std::string> paths);

bool is_agent_artifact(const AgentArtifactMatcher& matcher, std::string_view path);

}  // namespace kestrune::services::monitor
