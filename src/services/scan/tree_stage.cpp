// Placeholder until this stage is written.
#include "services/scan/scan_stages.hpp"

namespace kestrune::services::scan {

void render_directory_tree(const std::filesystem::path&, const std::filesystem::path&, const IgnoredNames&, ArtifactPatterns, std::string&, const std::string&, int, bool&) {}

}  // namespace kestrune::services::scan
