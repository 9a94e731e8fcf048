// The web framework a package builds on, its routing variant and its UI library, told from the
// package's dependency names and, for Next.js, the folders beside the manifest.
#pragma once

#include <filesystem>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::services::scan {

// {"name": framework, "ui_library": library, "variant": routing} with the members that apply, or
// JSON null when neither a framework nor a UI library is recognised. `dependencies` and
// `dev_dependencies` are the manifest's members (a value that is not an object names nothing);
// `folder` holds the manifest: an "app" folder there makes Next.js "app-router" (before a "pages"
// folder's "pages-router").
nlohmann::json detect_framework_profile(const nlohmann::json& dependencies, const nlohmann::json& dev_dependencies,
                                        const std::filesystem::path& folder);

}  // namespace kestrune::services::scan
