// Which of a project's files are the dependency manifests a drift check reads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kestrune::services::drift {

// The most manifests one check reads; the rest are dropped without notice.
inline constexpr std::size_t kMaxDependencyManifests = 100;

// The manifests among `paths` (root-relative, as the walk yields them, without duplicates), the
// shallowest first: by the number of "/" or "\" separators, then by path bytes; at most
// `kMaxDependencyManifests` of them. Manifests count at any depth the walk reached.
std::vector<std::string> discover_dependency_manifests(const std::vector<std::string>& paths);

}  // namespace kestrune::services::drift
