// Placeholder until this stage is written.
#include "services/scan/scan_stages.hpp"

namespace kestrune::services::scan {

Result<void> scan_framework_entry_points(const std::filesystem::path&, const IgnoredNames&, ArtifactPatterns, std::vector<ScanItem>&) { return {}; }

}  // namespace kestrune::services::scan
