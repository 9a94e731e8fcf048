// Placeholder until this stage is written.
#include "services/scan/scan_stages.hpp"

namespace kestrune::services::scan {

std::string_view classify_doc_path(std::string_view) { return "doc"; }
void scan_docs_folder(const std::filesystem::path&, const std::filesystem::path&, const IgnoredNames&, ArtifactPatterns, std::vector<ScanItem>&, DocFlags&, int) {}
void scan_package_docs(const std::filesystem::path&, const std::filesystem::path&, const IgnoredNames&, ArtifactPatterns, std::vector<ScanItem>&, DocFlags&, int) {}
void scan_nested_project_docs(const std::filesystem::path&, const std::filesystem::path&, const IgnoredNames&, ArtifactPatterns, std::vector<ScanItem>&, DocFlags&, int) {}

}  // namespace kestrune::services::scan
