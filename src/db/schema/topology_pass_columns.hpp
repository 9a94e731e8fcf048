// What lets a topology pass write in many short transactions while readers keep seeing the last
// pass that finished: pass numbers on every node and edge, the staged payload of an update, the
// number of each project's published pass, and the two views every reader reads through.
// Idempotent; runs on every open.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

// Rows of a project are visible when born in a published pass (`pass_born`, 0 for rows written
// outside a pass) and not yet gone in one (`pass_gone`); a staged update (`pass_staged` and the
// `staged_*` columns) shows once its pass is published. `topology_published` holds each project's
// published pass; a project without a row has published pass 0. `topology_node_visible` and
// `topology_edge_visible` give exactly the visible rows with the store's columns.
Result<void> ensure_topology_pass_columns(db::Connection& conn);

}  // namespace kestrune::db::schema
