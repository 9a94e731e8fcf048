// The drift findings of a ticket's files: which drift detectors run (only those with something
// machine-checkable: constraint patterns, non-goal globs, a phase with path globs, manifests for
// the decisions), on what, and the merged result that a receipt stores as its `detector` list.
//
// The detectors themselves belong to drift detection. `drift_detectors()` is the one place they
// are reached from; it hands out drift detection's own detectors.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "services/drift/dependency_manifest.hpp"
#include "services/drift/tech_stack_parsers.hpp"
#include "services/receipt/receipt_types.hpp"

namespace kestrune::services::receipt {

struct RepoSnapshot;

using TextFile = std::pair<std::string, std::string>;  // path, text
using ManifestRecord = drift::DependencyManifest;

// The drift detectors a receipt calls; each keeps only its findings (diagnostics are dropped).
struct DriftDetectors {
    std::function<std::vector<DriftEntry>(const nlohmann::json& constraints, const std::vector<TextFile>& files)>
        constraint;
    std::function<std::vector<DriftEntry>(const nlohmann::json& decisions, const std::vector<ManifestRecord>& manifests)>
        decision;
    std::function<std::vector<DriftEntry>(const nlohmann::json& non_goals, const std::vector<std::string>& touched)>
        non_goal;
    std::function<std::vector<DriftEntry>(const std::string& phase_name, const std::string& path_globs,
                                          const std::vector<std::string>& touched)>
        phase_boundary;
    std::function<std::vector<DriftEntry>(std::vector<DriftEntry> entries)> dedupe;
};

// The seam to drift detection: its detectors, each keeping only its entries, and its merging of
// repeated findings.
const DriftDetectors& drift_detectors();

// Runs the detectors over the snapshot's text files and the touched paths, in the fixed order
// constraints, decisions, non-goals, phase boundary, and merges the findings.
std::vector<DriftEntry> ticket_drift_findings(const ReceiptInputs& inputs, const RepoSnapshot& snapshot,
                                              const DriftDetectors& detectors = drift_detectors());

}  // namespace kestrune::services::receipt
