/*
 * Gathers the drift findings of a ticket from its receipt inputs and a snapshot of the
 * repository's files. Four detectors run in a fixed order, for constraints, decisions, non-goals
 * and the phase boundary, each only when its input holds something to check. Their findings go
 * into one list, which is deduplicated once at the end. The detectors are passed in as a set of
 * functions, so a caller can use the shared set or supply its own.
 */
#include "services/receipt/base_sections_drift.hpp"

#include <nlohmann/json.hpp>

#include "services/drift/constraint_detector.hpp"
#include "services/drift/decision.hpp"
#include "services/drift/drift_dedupe.hpp"
#include "services/drift/non_goal.hpp"
#include "services/drift/phase.hpp"
#include "services/receipt/base_sections.hpp"
#include "services/receipt/receipt_json.hpp"
#include "services/receipt/repo_snapshot.hpp"

namespace kestrune::services::receipt {

namespace {

// A receipt stores findings only: diagnostics and unenforceable items are dropped.
DriftDetectors drift_detection() {
    DriftDetectors detectors;
    detectors.constraint = [](const nlohmann::json& constraints, const std::vector<TextFile>& files) {
        return drift::detect_constraint_drift(constraints, files).entries;
    };
    detectors.decision = [](const nlohmann::json& decisions, const std::vector<ManifestRecord>& manifests) {
        return drift::detect_decision_drift(decisions, manifests).entries;
    };
    detectors.non_goal = [](const nlohmann::json& non_goals, const std::vector<std::string>& touched) {
        return drift::detect_non_goal_drift(non_goals, touched).entries;
    };
    detectors.phase_boundary = [](const std::string& phase_name, const std::string& path_globs,
                                  const std::vector<std::string>& touched) {
        return drift::detect_phase_boundary_drift(drift::BoundaryPhase{phase_name, path_globs}, touched).entries;
    };
    detectors.dedupe = [](std::vector<DriftEntry> entries) { return drift::dedupe_drift_entries(std::move(entries)); };
    return detectors;
}

// Takes its source by value, so a detector's temporary result is moved in and its entries are not
// copied.
void append(std::vector<DriftEntry>& to, std::vector<DriftEntry> from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// Built on the first call and shared afterwards; the language makes that first initialisation
// thread-safe, and the reference stays valid until the program's static objects are destroyed.
const DriftDetectors& drift_detectors() {
    static const DriftDetectors detectors = drift_detection();
    return detectors;
}

std::vector<DriftEntry> ticket_drift_findings(const ReceiptInputs& inputs, const RepoSnapshot& snapshot,
                                              const DriftDetectors& detectors) {
    std::vector<DriftEntry> findings;
    const nlohmann::json constraints = parse_json_or_null(inputs.project_constraints);
    // Tested before the loop, so file texts are copied only when some constraint has a pattern. A
    // null value is not a list and skips the step as well.
    if (json_array_has_member(constraints, "pattern")) {
        std::vector<TextFile> files;
        for (const auto& [path, text] : snapshot.files)
            if (text.kind == FileTextKind::Text) files.emplace_back(path, text.text);
        append(findings, detectors.constraint(constraints, files));
    }

    std::vector<ManifestRecord> manifests;
    for (const auto& [path, text] : snapshot.files) {
        // Files without readable text are passed over, and a manifest whose dependencies cannot be
        // parsed adds no record.
        if (text.kind != FileTextKind::Text || !drift::is_dependency_manifest(path)) continue;
        if (auto dependencies = drift::parse_manifest_dependencies(path, text.text))
            manifests.push_back(ManifestRecord{path, std::move(*dependencies)});
    }
    // The condition here is on the manifests and not on the decisions, which go to the detector
    // even when they parse to null.
    if (!manifests.empty()) append(findings, detectors.decision(parse_json_or_null(inputs.decisions), manifests));

    const nlohmann::json non_goals = parse_json_or_null(inputs.project_non_goals);
    if (json_array_has_member(non_goals, "path_globs"))
        append(findings, detectors.non_goal(non_goals, inputs.touched_paths));

    // Parsed only to see whether there is a glob at all: "[]" skips the step. The detector
    // receives the original text, not this value.
    const nlohmann::json globs = parse_json_or_null(inputs.phase_path_globs);
    if (globs.is_array() && !globs.empty())
        append(findings, detectors.phase_boundary(inputs.phase_name, inputs.phase_path_globs, inputs.touched_paths));

    // Runs over the joined list, so it sees the findings of different detectors together and not
    // one group at a time.
    return detectors.dedupe(std::move(findings));
}

}  // namespace kestrune::services::receipt
