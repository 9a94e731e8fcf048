// Where a router variable's routes end up: its mounts followed upward through the variables that
// receive them, within one function body, giving the prefixes to put before its paths.
//
// The search keeps a stack of nodes instead of recursing and is bounded: mounts deeper than
// `kMountSearchDepth` are not followed, at most `kMountSearchNodes` nodes are made and at most
// `kMountSearchResults` prefixes are collected; a search cut short keeps what it found.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context_engine/topology/route_mounts.hpp"

namespace kestrune::context_engine::topology {

inline constexpr std::size_t kMountSearchDepth = 64;
inline constexpr std::size_t kMountSearchNodes = 4096;
inline constexpr std::size_t kMountSearchResults = 64;

struct MountSearchNode {
    std::string_view name;
    std::optional<std::size_t> parent_node;
    const RouteMount* mount = nullptr;  // the mount that led here; none for the start node
    std::size_t depth = 0;
};

// The prefixes of the mounts from `node` up to the start node, the outermost first.
std::string mount_chain_prefix(const std::vector<MountSearchNode>& nodes, std::size_t node);

// The prefixes (1 to 64; the empty text when the variable is mounted nowhere) under which the
// routes of `name` in `scope` end up. Kept in the index per scope and name, so a variable's mounts
// are searched once per file.
std::vector<std::string> mount_prefixes_of(const MountIndex& index, FunctionScope scope, std::string_view name);

}  // namespace kestrune::context_engine::topology
