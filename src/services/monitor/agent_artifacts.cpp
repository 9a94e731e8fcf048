/*
 * Decides whether a path is an agent artifact, either against a plain list of literals or against
 * a prepared matcher that also holds globs. Both ways bring the path to one lower-cased form and
 * share `lowered_path_is_artifact`, so the built-in entries and the exempt file are treated alike.
 * Checking a configured list is a separate step: it refuses the list at its first bad entry, while
 * building a matcher does not call it and leaves out a glob that will not compile.
 */
#include "services/monitor/agent_artifacts.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "util/case_map.hpp"
#include "util/text.hpp"

namespace kestrune::services::monitor {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::agent_artifacts::matcher";
constexpr std::string_view kExemptFile = ".claude/claude.md";
constexpr std::string_view kWorktrees = ".worktrees";
// Sample paths of different depth and extension: a glob that matches all four counts as ignoring
// everything. "*.md" misses "src/a.rs" and is accepted; "*.*" matches each one and is refused.
constexpr std::array<std::string_view, 4> kProbes = {"src/a.rs", "README.md", "a/b/c.ts", "docs/x.md"};
constexpr std::array<std::string_view, 5> kEverything = {"**/*", "**", "./", "*", "."};

util::glob::GlobOptions artifact_glob_options() { return {.case_insensitive = true}; }

// Repeats, so "././a" becomes "a". The result is a view into the caller's text and must not
// outlive it.
std::string_view strip_dot_slash(std::string_view text) {
    while (text.starts_with("./")) text.remove_prefix(2);
    return text;
}

std::string_view strip_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

// A configured literal in its comparison form; empty when it can never match.
std::string literal_key(std::string_view literal) {
    // "Docs/Out/" becomes "docs/out", which then covers the directory itself as well as what is in
    // it. A text with `*` gives an empty key instead of being left out, so keys keep the positions
    // of their literals.
    const std::string normalized = normalize_artifact_path(literal);
    if (normalized.find('*') != std::string::npos) return {};
    return util::to_lower_unicode(strip_trailing_slashes(normalized));
}

// The slash after the key keeps the match on a whole name: "docs/out" covers "docs/out/a.md" but
// not "docs/output". The size test comes first so that the index stays in range.
bool under(std::string_view path, std::string_view key) {
    return path == key || (path.size() > key.size() && path.starts_with(key) && path[key.size()] == '/');
}

// The test of `is_agent_artifact_path` on an already trimmed and lower-cased path.
bool lowered_path_is_artifact(std::string_view path, std::span<const std::string> keys) {
    // Tested before everything else, because a configured literal such as ".claude" would
    // otherwise cover this file.
    if (path == kExemptFile) return false;
    const auto& builtins = builtin_agent_artifact_paths();
    // The last built-in entry, ".worktrees/", is tested on its own below.
    for (std::size_t i = 0; i + 1 < builtins.size(); ++i) {
        const std::string& entry = builtins[i];
        if (path == strip_trailing_slashes(entry) || path.starts_with(entry)) return true;
    }
    if (under(path, kWorktrees)) return true;
    // An empty key has to be skipped: `under` would find it in front of any path that starts with
    // "/".
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) { return !key.empty() && under(path, key); });
}

// A path as the artefact tests compare it: trimmed, '\\' written as '/', lower-cased (full Unicode).
std::string lowered_trimmed(std::string_view path) {
    std::string lowered = util::to_lower_unicode(util::text::trim_unicode(path));
    std::replace(lowered.begin(), lowered.end(), '\\', '/');
    return lowered;
}

}  // namespace

// Entries are compared as they stand with a lowered path, so they must be in lower case and use
// "/". A new one goes before ".worktrees/", since the matching loop leaves out whichever entry is
// last.
const std::vector<std::string>& builtin_agent_artifact_paths() {
    // Never destroyed: a file watcher's detached threads may still match paths while the process
    // runs its exit-time destructors.
    static const auto& paths = *new const std::vector<std::string>{
        ".claude/tasks/",  ".claude/reports/", ".claude/settings.json",   ".claude/settings.local.json",
        ".claude/commands/", ".claude/agents/", ".claude/plugins/",       "docs/superpowers/plans/",
        ".codex/",         ".superpowers/",    ".antigravity/",           ".cursor/agents/",
        ".cursor/tasks/",  ".windsurf/",       ".kestrune/",              ".worktrees/",
    };
    return paths;
}

std::string normalize_artifact_path(std::string_view text) {
    std::string out(util::text::trim_unicode(text));
    // Done before the "./" is stripped, so ".\src" becomes "./src" and then "src".
    std::replace(out.begin(), out.end(), '\\', '/');
    return std::string(strip_dot_slash(out));
}

Result<std::vector<std::string>> validate_agent_artifact_paths(std::span<const std::string> paths) {
    // Counts the list as given, before duplicates are dropped: 201 copies of one path are refused.
    if (paths.size() > kMaxArtifactPaths) {
        return fail(AppError::invalid(fmt::format("at most {} agent-artifact paths are allowed", kMaxArtifactPaths)));
    }
    std::vector<std::string> out;
    for (const auto& raw : paths) {
        const std::string path = normalize_artifact_path(raw);
        // Two inputs end up empty here: a blank text, and one such as "./" that names the root
        // itself. The raw text tells them apart for the message.
        if (path.empty()) {
            const auto trimmed = util::text::trim_unicode(raw);
            if (!trimmed.empty()) return fail(AppError::invalid(fmt::format("agent-artifact path ignores every file: {}", trimmed)));
            return fail(AppError::invalid("agent-artifact paths must not be empty"));
        }
        if (util::text::count_chars(path) > kMaxArtifactPathChars) {
            return fail(AppError::invalid(fmt::format("agent-artifact paths must be at most {} characters", kMaxArtifactPathChars)));
        }
        // Backslashes are already "/", so a network path such as "\\host\share" fails the first
        // test; the second catches a drive, both "C:/x" and "C:x".
        if (path.starts_with('/') || (path.size() >= 2 && path[1] == ':')) {
            return fail(AppError::invalid(fmt::format("agent-artifact path must be relative to the repo root: {}", path)));
        }
        // Goes segment by segment, so "a/../b" is refused while "a..b/c" passes. At the last
        // segment `slash` is npos, and the huge length it gives is cut at the end of the text.
        for (std::size_t start = 0;;) {
            const auto slash = path.find('/', start);
            if (std::string_view(path).substr(start, slash - start) == "..") {
                return fail(AppError::invalid(fmt::format("agent-artifact path must not contain '..': {}", path)));
            }
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        if (path.find('*') != std::string::npos) {
            auto glob = util::glob::Glob::compile(path, artifact_glob_options());
            if (!glob) return fail(AppError::invalid(fmt::format("invalid glob {}: {}", path, glob.error().to_string())));
            if (std::all_of(kProbes.begin(), kProbes.end(), [&](std::string_view probe) { return glob->matches(probe); })) {
                return fail(AppError::invalid(fmt::format("agent-artifact path ignores every file: {}", path)));
            }
        }
        // Outside the glob branch because "." has no star and would not meet the probes.
        if (std::find(kEverything.begin(), kEverything.end(), path) != kEverything.end()) {
            return fail(AppError::invalid(fmt::format("agent-artifact path ignores every file: {}", path)));
        }
        // Compared after normalising but with case kept: "./docs" and "docs" become one entry,
        // "Docs" and "docs" stay two.
        if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
    }
    return out;
}

// Prepares the keys again on each call; a built matcher has them ready for testing many paths.
bool is_agent_artifact_path(std::string_view path, std::span<const std::string> literals) {
    std::vector<std::string> keys;
    keys.reserve(literals.size());
    for (const auto& literal : literals) keys.push_back(literal_key(literal));
    return lowered_path_is_artifact(lowered_trimmed(path), keys);
}

AgentArtifactMatcher build_agent_artifact_matcher(std::span<const std::string> paths) {
    AgentArtifactMatcher matcher;
    for (const auto& raw : paths) {
        std::string path = normalize_artifact_path(raw);
        if (path.find('*') == std::string::npos) {
            matcher.literals.push_back(std::move(path));
            continue;
        }
        auto glob = util::glob::Glob::compile(path, artifact_glob_options());
        if (!glob) {
            logging::debug(kTarget, "skipping invalid agent-artifact glob", {{"glob", path}, {"error", glob.error().to_string()}});
            continue;
        }
        matcher.globs.push_back(std::move(*glob));
    }
    matcher.literals.push_back(".worktrees/");
    // Runs after the last literal is added, so `literal_keys[i]` belongs to `literals[i]`.
    for (const auto& literal : matcher.literals) matcher.literal_keys.push_back(literal_key(literal));
    return matcher;
}

bool is_agent_artifact(const AgentArtifactMatcher& matcher, std::string_view path) {
    const std::string lowered = lowered_trimmed(path);
    if (lowered_path_is_artifact(lowered, matcher.literal_keys)) return true;
    const std::string_view normalized = strip_dot_slash(lowered);
    if (normalized == kExemptFile) return false;
    return std::any_of(matcher.globs.begin(), matcher.globs.end(),
                       [&](const util::glob::Glob& glob) { return glob.matches(normalized); });
}

}  // namespace kestrune::services::monitor
