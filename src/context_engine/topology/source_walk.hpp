// The directory walk of a topology pass: every source file below a repository root that the
// readers can use, read once into memory, and what could not be read.
//
// Linux rules: the root is already canonical; folders are entered through descriptors opened
// without following a link, so a folder link is never entered and a folder swapped for a link
// between listing and opening is refused. A file link is read only when its canonical target lies
// inside the root; the target is then opened beneath the root with no link allowed on the way and
// must be the very file that was checked. Names compare byte for byte; a name that is not valid
// UTF-8 is skipped and counted, never recorded under a replaced text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context_engine/topology/extraction.hpp"

namespace kestrune::context_engine::topology {

// Folders deeper than this below the root are left out without a count.
inline constexpr int kMaxWalkDepth = 16;
// Source files larger than this are not read: hand-written source stays far below it, and what is
// larger (generated bundles, data dumped into a .py) would cost its whole size in memory per pass.
inline constexpr std::size_t kMaxSourceFileBytes = 2 * 1024 * 1024;

// Whether a file name's extension (the text after its last '.', none when the only '.' is the
// first character) is one of the 14 that some reader reads. Case-sensitive.
bool is_source_file_name(std::string_view name);

struct SourceWalk {
    std::vector<SourceFile> files;             // walk order: a folder's subtree where it is listed
    std::vector<std::string> unreadable_dirs;  // each once, in the order met; the root is ""
    std::set<std::string> unreadable_files;
    std::size_t skipped_escape = 0;      // file links whose target lies outside the root
    std::size_t skipped_read_error = 0;  // files and folders that could not be resolved, listed or read
    // Files over `kMaxSourceFileBytes`, left unread: their paths and sizes in walk order.
    std::vector<std::pair<std::string, std::uint64_t>> skipped_too_large;
};

// Walks `canonical_root`, skipping paths that the scan path rules ignore under `skipped_dirs` and
// agents' artefacts. Fails (with errno) only when the root itself cannot be opened or listed.
std::expected<SourceWalk, int> walk_source_files(const std::filesystem::path& canonical_root,
                                                 const std::set<std::string>& skipped_dirs);

}  // namespace kestrune::context_engine::topology
