// The index behind a phase's task pages: one seek per page whatever the page's depth, and the
// same order as the page's full sort key (task_order, created_at, id), so no sort step runs.
// It begins with the phase, so it also serves every other lookup of a phase's tasks (the phase's
// foreign key among them): the phase-only index is dropped, one page fewer for every task write.
// Idempotent; runs on every open.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> create_task_page_index(db::Connection& conn);

}  // namespace kestrune::db::schema
