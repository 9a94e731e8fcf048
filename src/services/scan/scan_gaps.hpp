// The gaps of a project scan: what it did not find, each with the files a user could add. The
// single-repository gap comes first: a root whose only real folder is a git checkout was most
// likely picked one level too high.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/scan/scan_types.hpp"

namespace kestrune::services::scan {

// What the scan found, after agents' artefacts were dropped.
struct ScanPresence {
    bool architecture = false;
    bool spec = false;
    bool documents = false;
    bool schema = false;
    bool environment = false;
};

// The folder name of the one checkout a root without its own ".git" holds, when the root shows no
// sign of being a project itself (a language marker, "package.json" or a document at the top).
std::optional<std::string> single_repository_folder(const std::filesystem::path& root);

// In order: single repository, architecture, spec, doc, schema, environment.
std::vector<ScanGap> build_scan_gaps(const std::filesystem::path& root, const ScanPresence& presence);

}  // namespace kestrune::services::scan
