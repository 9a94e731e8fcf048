// Reading the discovered dependency manifests of a project folder for a drift check. Each manifest
// is readable (its dependencies go to the detectors, possibly none), unreadable (it declares
// dependencies in a form the readers do not understand: the detectors never see it and the report
// says so), or left out (missing, a link, not a regular file, not UTF-8, or of no known kind).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "services/drift/dependency_manifest.hpp"
#include "services/drift/drift_records.hpp"

namespace kestrune::services::drift {

struct ManifestReading {
    std::vector<DependencyManifest> readable;  // in the order of the paths given
    std::vector<std::string> unreadable;       // paths, in the order given
};

// Reads each of `paths` (root-relative, "/"-separated, as discovery gave them) below `root`. Links
// on the root's own path are resolved; below it no link is followed. Never fails.
ManifestReading read_manifests(const std::filesystem::path& root, const std::vector<std::string>& paths);

// Appends one note per unreadable manifest, in order, to the report's diagnostics.
void note_unreadable_manifests(DriftReport& report, const std::vector<std::string>& unreadable);

}  // namespace kestrune::services::drift
