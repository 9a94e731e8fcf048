// The directory tree's parts: its size bounds and the test that decides whether a folder is drawn.
#pragma once

#include <cstddef>
#include <filesystem>

#include "services/scan/scan_stages.hpp"

namespace kestrune::services::scan {

// Bytes of tree text after which no further line starts (a line begun below it is written whole).
inline constexpr std::size_t kTreeTextBytes = 40000;
// Deepest level drawn: files down to it, folders down to one above it (the root's entries are 0).
inline constexpr int kTreeMaxDepth = 4;
// A folder with more files than this shows only the first kTreeShownFiles and a summary line.
inline constexpr std::size_t kTreeMaxFiles = 15;
inline constexpr std::size_t kTreeShownFiles = 5;

// Whether `dir` (at level `depth`) holds a regular file, directly or in a subfolder, at a level of
// at most 4 whose root-relative path is neither ignored nor an agent artefact. Links are never
// entered; an unreadable folder holds nothing.
bool has_visible_file(const std::filesystem::path& root, const std::filesystem::path& dir, const IgnoredNames& ignored,
                      ArtifactPatterns extra, int depth);

}  // namespace kestrune::services::scan
