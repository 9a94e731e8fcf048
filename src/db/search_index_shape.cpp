#include "db/search_index_shape.hpp"

#include <algorithm>
#include <limits>


namespace kestrune::db {

namespace {

// The record as FTS5 writes it (SQLite 3.40): a 4-byte cookie, then varints: the number of levels,
// of segments, the write counter, and per level its merge input count and its segments, each as
// (id, first leaf, last leaf). Later SQLite versions mark a record of another form with "FLV2"
// after the cookie; that one, like anything left over or missing, reads as unknown.
constexpr std::size_t kCookieBytes = 4;
constexpr std::uint64_t kMaxLevels = 64;
constexpr std::uint64_t kMaxSegments = 2000;
constexpr std::uint8_t kLaterFormat[] = {'F', 'L', 'V', '2'};

class RecordReader {
public:
    explicit RecordReader(std::span<const std::uint8_t> record) : record_(record), at_(kCookieBytes) {}

    // SQLite's varint: big-endian groups of 7 bits, the top bit set on all but the last byte; a
    // ninth byte gives all its 8 bits.
    std::optional<std::uint64_t> varint() {
        std::uint64_t value = 0;
        for (int byte = 0; byte < 9; ++byte) {
            if (at_ >= record_.size()) return std::nullopt;
            const std::uint8_t next = record_[at_++];
            if (byte == 8) return (value << 8) | next;
            value = (value << 7) | (next & 0x7f);
            if ((next & 0x80) == 0) return value;
        }
        return std::nullopt;
    }

    bool at_end() const { return at_ == record_.size(); }

private:
    std::span<const std::uint8_t> record_;
    std::size_t at_;
};

std::optional<SearchIndexLevel> read_level(RecordReader& reader) {
    const auto merging = reader.varint();
    const auto count = reader.varint();
    if (!merging || !count || *count > kMaxSegments || *merging > *count) return std::nullopt;
    SearchIndexLevel level{static_cast<std::int64_t>(*merging), {}};
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto id = reader.varint();
        const auto first = reader.varint();
        const auto last = reader.varint();
        if (!id || !first || !last || *last + 1 < *first || *last > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
        level.segments.push_back({static_cast<std::int64_t>(*id), static_cast<std::int64_t>(*last + 1 - *first)});
    }
    return level;
}

// kSearchMergeSegments^level, saturating well above any leaf count.
std::int64_t writes_gathered_by(std::size_t level) {
    constexpr std::int64_t kCap = std::int64_t{1} << 40;
    std::int64_t writes = 1;
    for (std::size_t i = 0; i < level && writes < kCap; ++i) writes *= schema::kSearchMergeSegments;
    return writes;
}

// The level FTS5's 'merge' step takes (fts5IndexMerge): the first level with a merge under way,
// unless a level below it holds more segments than that merge's inputs; else the level with the
// most segments, if it holds the "usermerge" count.
std::optional<std::size_t> next_merged_level(const std::vector<SearchIndexLevel>& levels) {
    std::size_t best = 0;
    std::size_t most = 0;
    for (std::size_t level = 0; level < levels.size(); ++level) {
        const auto& here = levels[level];
        if (here.merging > 0) {
            if (static_cast<std::size_t>(here.merging) > most) return level;
            break;
        }
        if (here.segments.size() > most) best = level, most = here.segments.size();
    }
    if (levels.empty() || most < static_cast<std::size_t>(schema::kSearchMergeSegments)) return std::nullopt;
    return best;
}

// A merge under way reads what is left of the first `merging` segments of its level; a new one
// all of them. Its steps are as long as the entries of the common terms they read.
bool merges_many_leaves(const SearchIndexLevel& level) {
    const std::size_t inputs = level.merging > 0 ? static_cast<std::size_t>(level.merging) : level.segments.size();
    std::int64_t leaves = 0;
    for (std::size_t i = 0; i < std::min(inputs, level.segments.size()); ++i) leaves += level.segments[i].leaves;
    return leaves > kSearchBigSegmentLeaves;
}

}  // namespace

std::optional<std::vector<SearchIndexLevel>> read_search_index_levels(std::span<const std::uint8_t> record) {
    if (record.empty()) return std::vector<SearchIndexLevel>{};
    if (record.size() < kCookieBytes) return std::nullopt;
    if (record.size() >= kCookieBytes + sizeof kLaterFormat &&
        std::equal(std::begin(kLaterFormat), std::end(kLaterFormat), record.begin() + kCookieBytes)) {
        return std::nullopt;
    }
    RecordReader reader(record);
    const auto level_count = reader.varint();
    const auto segment_count = reader.varint();
    if (!level_count || !segment_count || !reader.varint() || *level_count > kMaxLevels) return std::nullopt;
    std::vector<SearchIndexLevel> levels;
    std::uint64_t segments = 0;
    for (std::uint64_t i = 0; i < *level_count; ++i) {
        auto level = read_level(reader);
        if (!level) return std::nullopt;
        segments += level->segments.size();
        levels.push_back(std::move(*level));
    }
    if (segments != *segment_count || !reader.at_end()) return std::nullopt;
    return levels;
}

bool holds_bulk_to_fold(const std::vector<SearchIndexLevel>& levels) {
    std::size_t segments = 0;
    for (const auto& level : levels) segments += level.segments.size();
    if (segments < 2) return false;
    // From the top level down, the biggest segment seen on the levels above the one looked at.
    std::int64_t biggest_above = 0;
    for (std::size_t level = levels.size(); level-- > 0;) {
        const std::int64_t bound = std::max(kSearchBigSegmentLeaves, writes_gathered_by(level));
        std::int64_t biggest_here = 0;
        for (const auto& segment : levels[level].segments) {
            if (segment.leaves > bound && segment.leaves >= biggest_above) return true;
            biggest_here = std::max(biggest_here, segment.leaves);
        }
        biggest_above = std::max(biggest_above, biggest_here);
    }
    return false;
}

bool merge_waits_for_quiet(const std::vector<SearchIndexLevel>& levels) {
    const auto next = next_merged_level(levels);
    if (!next || !merges_many_leaves(levels[*next])) return false;
    for (std::size_t level = 0; level < levels.size(); ++level) {
        const std::size_t segments = levels[level].segments.size();
        if (segments >= kSearchPutOffMergeSegments) return false;
        if (level < *next && segments >= static_cast<std::size_t>(schema::kSearchMergeSegments)) return false;
    }
    return true;
}

}  // namespace kestrune::db
