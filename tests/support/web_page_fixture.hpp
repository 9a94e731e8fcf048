// Test support: the small page under tests/support/web-page, embedded by the build with the
// program's own generator (so its table is exactly what the program would carry for that folder).
#pragma once

#include <filesystem>
#include <span>

#include "app/web_assets.hpp"
#include "support/test_paths.hpp"

namespace kestrune::testing {

// Generated from the folder below at build time.
std::span<const app::EmbeddedAsset> fixture_web_assets();

inline std::filesystem::path fixture_page_folder() {
    return source_dir() / "tests" / "support" / "web-page";
}

}  // namespace kestrune::testing
