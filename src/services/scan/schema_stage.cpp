// Placeholder until this stage is written.
#include "services/scan/scan_stages.hpp"

namespace kestrune::services::scan {

void add_schema_file(const std::filesystem::path&, const std::filesystem::path&, std::string_view, std::vector<ScanItem>&) {}
void scan_schemas(const std::filesystem::path&, const std::filesystem::path&, const IgnoredNames&, ArtifactPatterns, std::vector<ScanItem>&, int) {}

}  // namespace kestrune::services::scan
