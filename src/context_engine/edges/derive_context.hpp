// Builds the `DeriveContext` of one project, once per derive plan: its active context nodes, its
// file mappings by node, and for every mapped node the repository files its globs match.
//
// Reads only: the database through the given connection (any connection to the main database,
// read-only ones included; the caller holds what lock its connection needs) and, when the project
// has a repository connection, the repository's names and metadata (see repo_files.hpp). Without
// a repository connection a node's files are its glob texts; with a path that is not an absolute
// path to an existing folder (links followed) no node has files; when the folder cannot be made
// canonical or walked every mapped node has an empty set.
#pragma once

#include <string>

#include "context_engine/edges/edge_signal.hpp"
#include "core/app_error.hpp"

namespace kestrune::context_engine::edges {

// Fails only with the error of one of its three database reads.
Result<DeriveContext> build_derive_context(db::Connection& connection, const std::string& project_id);

}  // namespace kestrune::context_engine::edges
