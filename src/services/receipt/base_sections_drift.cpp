#include "services/receipt/base_sections_drift.hpp"

#include <nlohmann/json.hpp>

#include "services/drift/drift_dedupe.hpp"
#include "services/receipt/base_sections.hpp"
#include "services/receipt/receipt_json.hpp"
#include "services/receipt/repo_snapshot.hpp"

namespace kestrune::services::receipt {

namespace {

DriftDetectors finding_nothing() {
    DriftDetectors detectors;
    detectors.constraint = [](const nlohmann::json&, const std::vector<TextFile>&) { return std::vector<DriftEntry>{}; };
    detectors.decision = [](const nlohmann::json&, const std::vector<ManifestRecord>&) {
        return std::vector<DriftEntry>{};
    };
    detectors.non_goal = [](const nlohmann::json&, const std::vector<std::string>&) { return std::vector<DriftEntry>{}; };
    detectors.phase_boundary = [](const std::string&, const std::string&, const std::vector<std::string>&) {
        return std::vector<DriftEntry>{};
    };
    detectors.dedupe = [](std::vector<DriftEntry> entries) { return drift::dedupe_drift_entries(std::move(entries)); };
    return detectors;
}

void append(std::vector<DriftEntry>& to, std::vector<DriftEntry> from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

const DriftDetectors& drift_detectors() {
    static const DriftDetectors detectors = finding_nothing();
    return detectors;
}

std::vector<DriftEntry> ticket_drift_findings(const ReceiptInputs& inputs, const RepoSnapshot& snapshot,
                                              const DriftDetectors& detectors) {
    std::vector<DriftEntry> findings;
    const nlohmann::json constraints = parse_json_or_null(inputs.project_constraints);
    if (json_array_has_member(constraints, "pattern")) {
        std::vector<TextFile> files;
        for (const auto& [path, text] : snapshot.files)
            if (text.kind == FileTextKind::Text) files.emplace_back(path, text.text);
        append(findings, detectors.constraint(constraints, files));
    }

    std::vector<ManifestRecord> manifests;
    for (const auto& [path, text] : snapshot.files) {
        if (text.kind != FileTextKind::Text || !drift::is_dependency_manifest(path)) continue;
        if (auto dependencies = drift::parse_manifest_dependencies(path, text.text))
            manifests.push_back(ManifestRecord{path, std::move(*dependencies)});
    }
    if (!manifests.empty()) append(findings, detectors.decision(parse_json_or_null(inputs.decisions), manifests));

    const nlohmann::json non_goals = parse_json_or_null(inputs.project_non_goals);
    if (json_array_has_member(non_goals, "path_globs"))
        append(findings, detectors.non_goal(non_goals, inputs.touched_paths));

    const nlohmann::json globs = parse_json_or_null(inputs.phase_path_globs);
    if (globs.is_array() && !globs.empty())
        append(findings, detectors.phase_boundary(inputs.phase_name, inputs.phase_path_globs, inputs.touched_paths));

    return detectors.dedupe(std::move(findings));
}

}  // namespace kestrune::services::receipt
