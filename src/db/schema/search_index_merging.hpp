// How the plan's full-text index (`specs_fts`) folds its segments together.
//
// Every write of a project, phase, task or context node adds a small segment to the index. Left at
// its default, FTS5 merges segments a little after nearly every write, and about one write in a
// hundred pays for a merge of many pages (20-40 ms at 40,000 tasks) while it holds the main lock;
// with only its emergency merge ("crisismerge", 16 segments on a level), the write that fills a
// level merges the whole level, big segments included (100-400 ms at 40,000 tasks). So no write
// merges: the automatic merging is off, and the index is merged in small steps by the program's
// search-index merger (db/search_index_merger.hpp), which folds a level once it holds
// `kSearchMergeSegments` segments ("usermerge"): the index keeps the shape it had when writes
// merged it (a level of small segments holds at most 15, so searches keep their cost) for the
// same pages written. A merge over big segments may wait for a quiet moment while writes come,
// its level holding up to twice as many meanwhile. The emergency merge stays as a bound, at
// `kSearchCrisisMergeSegments`, for an index that no merger looks after (a tool's connection, a
// merger that fell behind).
// Idempotent; runs on every open, after the step that may create the index anew.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

inline constexpr int kSearchMergeSegments = 16;
inline constexpr int kSearchCrisisMergeSegments = 200;

Result<void> tune_search_index_merging(db::Connection& conn);

}  // namespace kestrune::db::schema
