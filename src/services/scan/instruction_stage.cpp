// Placeholder until this stage is written.
#include "services/scan/scan_stages.hpp"

namespace kestrune::services::scan {

void scan_agent_instructions(const std::filesystem::path&, const std::filesystem::path&, const IgnoredNames&, ArtifactPatterns, std::vector<ScanItem>&, const std::unordered_set<std::string>&, bool&, int) {}

}  // namespace kestrune::services::scan
