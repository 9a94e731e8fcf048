// The Rust crates of a project and the module each of their files is, found the way the compiler
// finds module files: from every crate root (a file named exactly "lib.rs" or "main.rs") through
// `mod name;` declarations to name.rs or name/mod.rs, honouring `#[path = "..."]` and the inline
// `mod name { ... }` blocks around a declaration. Built from a pass's files only; it never reads the
// file system, so a path that climbs above the repository root or names a file outside the pass
// leads nowhere.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "context_engine/topology/extraction.hpp"

namespace kestrune::context_engine::topology {

// Where a file sits: its crate (a position in `crate_roots`) and the module names from the crate
// root down to it (empty for a crate root).
struct RustModulePlace {
    std::size_t crate_id = 0;
    std::vector<std::string> segments;
};

struct RustModuleKey {
    std::size_t crate_id = 0;
    std::string module_path;  // segments joined with "::"

    bool operator==(const RustModuleKey&) const = default;
};

struct RustModuleKeyHash {
    std::size_t operator()(const RustModuleKey& key) const noexcept {
        return std::hash<std::string>{}(key.module_path) ^ (key.crate_id * 0x9e3779b97f4a7c15ULL);
    }
};

struct RustModuleMap {
    std::vector<std::string> crate_roots;                                              // byte order
    std::unordered_map<std::string, RustModulePlace> file_modules;                       // file -> place
    std::unordered_map<RustModuleKey, std::string, RustModuleKeyHash> module_files;     // module -> file
    // No key of `module_files` has more segments: a longer leading part of a path names nothing.
    std::size_t deepest_module = 0;

    const RustModulePlace* place_of(std::string_view file) const;
};

RustModuleMap build_rust_module_map(const SourceFiles& files);

// The file of a module: the crate's root for no segments, else the recorded file of exactly
// those segments, or none.
std::optional<std::string_view> module_file(const RustModuleMap& map, std::size_t crate_id,
                                            const std::vector<std::string>& segments);

// A path written in `file` that starts with `crate`, `self` or `super`, made absolute: the file's
// crate and the module segments it names. `extra` are the inline modules around the place the path
// is written (outermost first), which `self` and `super` start from. None for a file outside the
// map, another first segment, or `super` climbing above the crate root.
std::optional<RustModulePlace> resolve_rust_path(const RustModuleMap& map, std::string_view file,
                                                 const std::vector<std::string>& extra, std::string_view path);

// Where an imported path leads: the file of the longest leading part of its absolute segments
// that names a recorded module, or the crate's root when no part does (`matched` 0).
struct RustImportTarget {
    std::string_view file;
    std::size_t matched = 0;
};

// `resolve_rust_path` followed by that search, without ever copying more of the enclosing
// modules than a recorded module could match, so that a path written deep inside a crafted
// nest of inline blocks costs no more than a shallow one. None where `resolve_rust_path` gives none.
std::optional<RustImportTarget> find_import_target(const RustModuleMap& map, std::string_view file,
                                                   std::span<const std::string_view> extra, std::string_view path);

}  // namespace kestrune::context_engine::topology
