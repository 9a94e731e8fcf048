// The CI stage's parts: which service a pipeline file belongs to, and the item of one file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "services/scan/scan_types.hpp"

namespace kestrune::services::scan {

// Characters of a CI file's preview.
inline constexpr std::size_t kCiPreviewChars = 4000;

// The CI service ("github", "gitlab", "circleci", "travis", "jenkins", "azure", "bitbucket",
// "drone", "buildkite", or "ci" for anything else) of a root-relative pipeline path, judged on
// the path in ASCII lower case by its prefix and length.
std::string_view ci_provider_for_path(std::string_view relative_path);

// Appends the "ci" item of the file at `path` (`relative_path` below `root`): the service, the
// path and the file's first 4,000 characters (scrubbed with every item as the scan ends).
void push_ci_item(std::vector<ScanItem>& items, const std::filesystem::path& root, const std::filesystem::path& path,
                  const std::string& relative_path);

}  // namespace kestrune::services::scan
