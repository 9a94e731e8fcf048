// The documents stage that the scan driver runs itself: the well-known documents at the root, the
// documentation folders, the monorepo packages' documents, the other documents at the root and
// those of nested projects. Every walk gets the documents ignore set.
#pragma once

#include <filesystem>
#include <vector>

#include "services/scan/scan_stages.hpp"
#include "services/scan/scan_types.hpp"

namespace kestrune::services::scan {

void scan_documents(const std::filesystem::path& root, const IgnoredNames& ignored, ArtifactPatterns extra,
                    std::vector<ScanItem>& items, DocFlags& flags);

}  // namespace kestrune::services::scan
