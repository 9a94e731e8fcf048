/*
 * Combines each non-goal's globs into one set and records a High scope entry for every changed
 * path that the set matches. Elements are handled independently: one that yields no usable set is
 * listed as unenforceable and the loop moves on to the next. Entries, diagnostics and
 * unenforceable records all point back to their element by its array index, in `spec_ref`.
 */
#include "services/drift/non_goal.hpp"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/drift/drift_globs.hpp"
#include "util/split_steps.hpp"

namespace kestrune::services::drift {

namespace {

constexpr std::string_view kNoGlobs = "no `path_globs` — not machine-enforceable";
constexpr std::string_view kAllMalformed = "all `path_globs` entries were malformed — not machine-enforceable";

// An empty name does not stop enforcement: it is used for the entry's summary text alone.
std::string non_goal_name(const nlohmann::json& non_goal) {
    if (!non_goal.is_object()) return {};
    const auto it = non_goal.find("non_goal");
    return it != non_goal.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// The globs as written: an array's string elements, or a text's comma-separated pieces trimmed of
// white space with empty ones dropped. The text is split at every comma, inside braces too, so a
// brace group with a comma belongs in the array form.
std::vector<std::string> non_goal_globs(const nlohmann::json& non_goal) {
    std::vector<std::string> globs;
    if (!non_goal.is_object()) return globs;
    const auto it = non_goal.find("path_globs");
    if (it == non_goal.end()) return globs;
    if (it->is_array()) {
        for (const auto& element : *it) {
            // Elements of other types are skipped without a diagnostic, so an array such as [1, 2]
            // ends up like a missing `path_globs`.
            if (element.is_string()) globs.push_back(element.get<std::string>());
        }
    } else if (it->is_string()) {
        // For example "src/{a,b}/x, ,docs" gives "src/{a", "b}/x" and "docs"; the blank piece is
        // dropped.
        util::SplitPieces pieces(it->get_ref<const std::string&>(), ',');
        while (auto piece = util::split_next_trimmed(pieces)) {
            if (!piece->empty()) globs.push_back(std::move(*piece));
        }
    }
    return globs;
}

}  // namespace

DetectorOutcome detect_non_goal_drift(const nlohmann::json& non_goals, std::span<const std::string> changed_paths) {
    DetectorOutcome outcome;
    if (!non_goals.is_array()) return outcome;
    // Counts every element, including those found unenforceable below.
    outcome.total = non_goals.size();

    // Each path in the form the globs see, made once for every non-goal.
    std::vector<std::string> matched_forms;
    matched_forms.reserve(changed_paths.size());
    for (const auto& path : changed_paths) matched_forms.push_back(plan_glob_path(path));

    for (std::size_t i = 0; i < non_goals.size(); ++i) {
        const auto& non_goal = non_goals[i];
        const std::string spec_ref = fmt::format("non_goals[{}]", i);
        auto diagnose = [&](std::string message) {
            outcome.diagnostics.push_back({"scope", std::move(message), spec_ref});
        };
        auto not_enforceable = [&](std::string reason) {
            outcome.unenforceable.push_back({spec_ref, std::move(reason), DriftKind::Scope});
        };

        const auto texts = non_goal_globs(non_goal);
        if (texts.empty()) {
            not_enforceable(std::string(kNoGlobs));
            continue;
        }
        std::vector<util::glob::Glob> globs;
        for (const auto& text : texts) {
            auto glob = compile_plan_glob(text);
            if (!glob) {
                // A malformed glob costs only itself: with three texts and one bad, the other two
                // are still enforced.
                diagnose(fmt::format("malformed glob '{}' in non_goals[{}]: {}", text, i, glob.error().to_string()));
                continue;
            }
            globs.push_back(std::move(*glob));
        }
        // Reached only when there was at least one text and none compiled, so each already has its
        // own diagnostic.
        if (globs.empty()) {
            not_enforceable(std::string(kAllMalformed));
            continue;
        }
        auto set = util::glob::GlobSet::build(globs);
        if (!set) {
            const std::string error = set.error().to_string();
            diagnose(fmt::format("glob set build failed for non_goals[{}]: {}", i, error));
            not_enforceable(fmt::format("glob set build failed: {}", error));
            continue;
        }

        const std::string name = non_goal_name(non_goal);
        // The index ties the two lists together: the converted form is tested, while the path as
        // given goes into the summary and evidence. Testing the whole set once per path is what
        // keeps it to one entry, even when several globs match.
        for (std::size_t p = 0; p < changed_paths.size(); ++p) {
            if (!set->matches(matched_forms[p])) continue;
            const auto& path = changed_paths[p];
            outcome.entries.push_back(DriftEntry{
                .kind = DriftKind::Scope,
                .severity = DriftSeverity::High,
                .summary = fmt::format("scope violation: '{}' touches non-goal '{}'", path, name),
                .evidence = {FileEvidence{path}},
                .spec_ref = spec_ref,
            });
        }
    }
    return outcome;
}

}  // namespace kestrune::services::drift
