/*
 * Parses the phase's stored glob text, builds one set from it and records a Medium entry for each
 * changed path that the set does not match. Because a miss is what gets reported, having no globs
 * would flag every path; each way of ending up without a set therefore returns early as
 * unenforceable, before the path loop.
 */
#include "services/drift/phase.hpp"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "services/drift/drift_globs.hpp"
#include "util/json/reader.hpp"

namespace kestrune::services::drift {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::drift::phase";
constexpr std::string_view kNotEnforceable = "phase has no machine-readable `path_globs` — boundary is not enforceable";

}  // namespace

DetectorOutcome detect_phase_boundary_drift(const std::optional<BoundaryPhase>& phase,
                                            std::span<const std::string> changed_paths) {
    DetectorOutcome outcome;
    if (!phase) return outcome;
    outcome.total = 1;
    const std::string spec_ref = fmt::format("phase[{}]", phase->name);
    auto not_enforceable = [&](std::string reason) {
        outcome.unenforceable.push_back({spec_ref, std::move(reason), DriftKind::PhaseBoundary});
    };
    auto diagnose = [&](std::string message) { outcome.diagnostics.push_back({"phase", std::move(message), spec_ref}); };

    // An empty text is not valid JSON either, so it takes the branch below and gets both a
    // diagnostic and an unenforceable record.
    const auto value = util::json::parse(phase->path_globs, {.last_duplicate_wins = true});
    if (!value) {
        diagnose(fmt::format("path_globs for phase '{}' is not valid JSON: {}", phase->name, value.error().to_string()));
        not_enforceable(std::string(kNotEnforceable));
        return outcome;
    }

    std::vector<util::glob::Glob> globs;
    bool any_glob = false;
    if (value->is_array()) {
        for (const auto& element : *value) {
            if (!element.is_string()) continue;
            any_glob = true;
            const auto& text = element.get_ref<const std::string&>();
            auto glob = compile_plan_glob(text);
            if (!glob) {
                // Paths that only the dropped glob would have covered now count as outside the
                // phase, and this diagnostic is what explains such entries.
                diagnose(fmt::format("malformed glob '{}' in phase '{}': {}", text, phase->name, glob.error().to_string()));
                continue;
            }
            globs.push_back(std::move(*glob));
        }
    }
    // Three cases meet here: valid JSON that is not an array, an array without texts such as [],
    // and texts that all failed to compile. Only the last has left diagnostics.
    if (!any_glob || globs.empty()) {
        not_enforceable(std::string(kNotEnforceable));
        return outcome;
    }

    auto set = util::glob::GlobSet::build(globs);
    if (!set) {
        const std::string error = set.error().to_string();
        logging::warn(kTarget, "phase glob set build failed", {{"phase", phase->name}, {"error", error}});
        diagnose(fmt::format("glob set build failed for phase '{}': {}", phase->name, error));
        not_enforceable(fmt::format("glob set build failed: {}", error));
        return outcome;
    }

    for (const auto& path : changed_paths) {
        // One matching glob is enough to place a path inside the phase.
        if (set->matches(plan_glob_path(path))) continue;
        outcome.entries.push_back(DriftEntry{
            .kind = DriftKind::PhaseBoundary,
            .severity = DriftSeverity::Medium,
            .summary = fmt::format("file '{}' falls outside active phase '{}'", path, phase->name),
            .evidence = {FileEvidence{path}},
            .spec_ref = spec_ref,
        });
    }
    return outcome;
}

}  // namespace kestrune::services::drift
