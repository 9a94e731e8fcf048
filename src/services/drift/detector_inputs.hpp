// What a drift check hands to its detector run: the plan's values and the folder's files.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/drift/dependency_manifest.hpp"

namespace kestrune::services::drift {

// The first phase of the plan whose status is exactly "active".
struct ActivePhase {
    std::string name;
    std::string path_globs;  // the stored text; the phase detector reads it
    bool operator==(const ActivePhase&) const = default;
};

// A text file of the folder: root-relative "/" path and its whole UTF-8 content.
using TextFile = std::pair<std::string, std::string>;

struct DetectorInputs {
    std::string project_id;
    nlohmann::json tech_stack;
    nlohmann::json constraints;
    nlohmann::json non_goals;
    nlohmann::json decisions;  // the project's decision records in their JSON form, oldest first
    std::vector<TextFile> text_files;
    std::vector<std::string> changed_files;  // sorted by bytes; empty without a baseline
    std::vector<DependencyManifest> manifests;  // the readable ones
    std::optional<ActivePhase> active_phase;
    bool baseline_present = false;
};

}  // namespace kestrune::services::drift
