// How the plan's full-text index (`specs_fts`) folds its segments together.
//
// Every write of a project, phase, task or context node adds a small segment to the index. Left at
// its default, FTS5 merges segments a little after nearly every write, and about one write in a
// hundred pays for a merge of many pages (20-40 ms at 40,000 tasks) while it holds the main lock.
// With the automatic merging off, a level's segments are merged only once it holds
// "crisismerge" of them (16): the work per write falls, the long merges become rare, and the
// index stays bounded (never more than 15 segments on a level), so searches keep their cost.
// Idempotent; runs on every open, after the step that may create the index anew.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> tune_search_index_merging(db::Connection& conn);

}  // namespace kestrune::db::schema
