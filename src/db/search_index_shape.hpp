// The shape of the plan's full-text index (`specs_fts`): which segments each level holds and how
// many leaf pages each spans, read from the index's structure record
// (queries::search_index_layout), and whether that shape holds a bulk write's segments where the
// ordinary merging would soon rewrite them.
//
// Why it matters: a level is merged whole once it holds `schema::kSearchMergeSegments` segments,
// and a merge step ends only at the end of a term, so a step over a segment that holds a common
// term of every record takes as long as that term's entries, whatever its page budget (5-40 ms at
// 40,000 tasks). A write of one record adds one segment; the merges of level L gather about
// kSearchMergeSegments^L writes into a segment, at most a leaf each. A bulk write (the start's
// spec back-fill, an import, a rebuild) makes segments of thousands of records on a low level,
// and every merge of that level, a few hundred writes later, rewrites them in those long steps
// while requests wait for the lock. Folding them into one segment above every level while the
// index is quiet (db/search_index_merger.hpp) keeps them out of the ordinary merges for a long
// while (tens of thousands of writes).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrune::db {

struct SearchIndexSegment {
    std::int64_t id = 0;
    std::int64_t leaves = 0;
};

struct SearchIndexLevel {
    // The segments of this level that an incremental merge under way takes as its input (0: none).
    std::int64_t merging = 0;
    std::vector<SearchIndexSegment> segments;
};

// Under this many leaves a segment's merge steps are short wherever it sits (a few ms at most).
inline constexpr std::int64_t kSearchFoldFloorLeaves = 64;

// The levels the structure record describes, lowest (newest writes) first; none for a record this
// build cannot read (a format of a later SQLite, a damaged record). An empty record is an empty
// index: no levels.
std::optional<std::vector<SearchIndexLevel>> read_search_index_levels(std::span<const std::uint8_t> record);

// True when a level holds a segment of more than `kSearchFoldFloorLeaves` leaves, more than the
// writes that level's merges gather could fill (kSearchMergeSegments^level leaves), and at least
// as big as every segment on the levels above it: a bulk write's segment that the ordinary merging
// of its level would rewrite. An index of one segment has nothing to fold.
bool holds_bulk_to_fold(const std::vector<SearchIndexLevel>& levels);

}  // namespace kestrune::db
