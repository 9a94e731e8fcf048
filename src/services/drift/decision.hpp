// The decision detector: dependencies that a decision forbids and that a dependency manifest
// declares. Pure and never fails; it emits no diagnostics, only entries and unenforceable items.
#pragma once

#include <span>

#include <nlohmann/json_fwd.hpp>

#include "services/drift/dependency_manifest.hpp"
#include "services/drift/drift_records.hpp"

namespace kestrune::services::drift {

// `decisions` is the plan's decisions (only an array is examined: `total` is its length). An
// element's `decision` is its text and `forbids` its forbidden names (an array of texts, or a text
// holding such an array as JSON). A name is looked up lower-cased (full Unicode) among the names
// the manifests declare, the first manifest in list order that declares it answering; each one
// found is a `decision` entry, by decision, then in `forbids` order.
DetectorOutcome detect_decision_drift(const nlohmann::json& decisions, std::span<const DependencyManifest> manifests);

}  // namespace kestrune::services::drift
