// Placeholder until this stage is written.
#include "services/scan/scan_stages.hpp"

namespace kestrune::services::scan {

void scan_configs(const std::filesystem::path&, const std::filesystem::path&, const IgnoredNames&, ArtifactPatterns, std::vector<ScanItem>&, int) {}
void scan_environment(const std::filesystem::path&, const std::filesystem::path&, const IgnoredNames&, ArtifactPatterns, std::vector<ScanItem>&, int) {}

}  // namespace kestrune::services::scan
