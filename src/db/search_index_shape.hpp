// The shape of the plan's full-text index (`specs_fts`): which segments each level holds and how
// many leaf pages each spans, read from the index's structure record
// (queries::search_index_layout), and what that shape asks of the merger.
//
// Why it matters: a level is merged whole once it holds `schema::kSearchMergeSegments` segments,
// and a merge step ends only at the end of a term, so a step over a segment that holds a common
// term of thousands of records takes as long as that term's entries, whatever its page budget
// (5-40 ms at 40,000 tasks), while every request waits for the lock. A write of one record adds
// one segment; the merges of level L gather about kSearchMergeSegments^L writes into a segment, at
// most a leaf each. A bulk write (the start's spec back-fill, an import, a rebuild) makes segments
// of thousands of records on a low level, and every merge of that level, a few hundred writes
// later, rewrites them in those long steps. Folded into one segment above every level while the
// index is quiet (db/search_index_merger.hpp), they stay out of the ordinary merges for tens of
// thousands of writes; and a merge over big segments is left for a quiet moment while writes come,
// as long as no level grows past its bound.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "db/schema/search_index_merging.hpp"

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

// Under this many leaves (some 3,000 tasks) in a segment, or in a merge's inputs together, the
// merge's steps are short: a few ms at most.
inline constexpr std::int64_t kSearchBigSegmentLeaves = 64;
// While writes come, a level merges over big segments no later than when it holds this many.
inline constexpr std::size_t kSearchPutOffMergeSegments = 2 * schema::kSearchMergeSegments;

// The levels the structure record describes, lowest (newest writes) first; none for a record this
// build cannot read (a format of a later SQLite, a damaged record). An empty record is an empty
// index: no levels.
std::optional<std::vector<SearchIndexLevel>> read_search_index_levels(std::span<const std::uint8_t> record);

// True when a level holds a segment of more than `kSearchBigSegmentLeaves` leaves, more than the
// writes that level's merges gather could fill (kSearchMergeSegments^level leaves), and at least
// as big as every segment on the levels above it: a bulk write's segment that the ordinary merging
// of its level would rewrite. An index of one segment has nothing to fold.
bool holds_bulk_to_fold(const std::vector<SearchIndexLevel>& levels);

// True when the next ordinary merge step (FTS5's choice: the lowest level with a merge under way,
// unless a level below holds more segments; else the level with the most segments, once it holds
// kSearchMergeSegments) reads more than `kSearchBigSegmentLeaves` leaves of input, and no level
// holds `kSearchPutOffMergeSegments` segments, nor a level below it kSearchMergeSegments: a step
// to leave for a quiet index.
bool merge_waits_for_quiet(const std::vector<SearchIndexLevel>& levels);

}  // namespace kestrune::db
