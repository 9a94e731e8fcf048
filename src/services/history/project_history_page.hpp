// One page of a project's history: its stamped version-history events merged with its full drift
// scans, newest first, with an opaque cursor for the next page.
//
// Order: by time descending (events by `timestamp`, scans by their `generated_at` normalised to
// UTC milliseconds), a scan before the events of the same time; events of one time by id
// descending, scans of one time by report id descending (byte order). The cursor names the last
// item of a page; the next page holds only items after it in that order. Reading holds one
// database lock at a time: the version history first, then the main database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/project_history.hpp"
#include "services/drift/drift_records.hpp"
#include "services/drift/drift_report_store.hpp"
#include "services/history/spec_event_stamping.hpp"

namespace kestrune::services::history {

inline constexpr std::int64_t kDefaultPageSize = 50;
inline constexpr std::int64_t kMaxPageSize = 200;

struct CursorKey {
    std::string ts;
    std::int64_t id = 0;              // the last event's id; 0 after a scan
    std::optional<std::string> scan;  // the last scan's report id
};

// `limit` clamped to 1..200; 50 when absent.
std::int64_t effective_page_size(std::optional<std::int64_t> limit);

// The cursor text: base64url without padding of {"ts":…,"id":…[,"scan":…]}.
std::string encode_history_cursor(const CursorKey& key);
// Accepts the object form (other members ignored) and the array form [ts, id[, scan]]; none for
// any text that is not exactly that.
std::optional<CursorKey> decode_history_cursor(std::string_view text);

// A stored `generated_at` as "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC (milliseconds cut, not rounded);
// a text that is not RFC 3339, or whose year lies outside 1678-2261 (what 64-bit nanoseconds hold),
// stays as stored.
std::string normalise_scan_time(const std::string& generated_at);

struct ScanRef {
    std::string time;  // normalised
    std::string id;
    std::optional<std::string> source;
};
// Normalised and sorted newest first (time, then id, both descending).
std::vector<ScanRef> load_scan_refs(const std::vector<drift::DriftReportRef>& reports);

using MergedItem = std::variant<db::queries::HistoryEventRow, ScanRef>;
// Both inputs newest first; a scan goes before an event of the same time. At most `limit` items.
std::vector<MergedItem> merge_history_items(std::vector<db::queries::HistoryEventRow> events,
                                            std::vector<ScanRef> scans, std::size_t limit);

struct HistoryEvent {
    db::queries::HistoryEventRow row;
    bool verified = false;
};

struct SeverityCounts {
    std::int64_t high = 0, medium = 0, low = 0;
};

struct HistoryScan {
    ScanRef ref;
    std::optional<std::string> severity;  // the worst found, none without entries
    SeverityCounts counts;
    std::vector<drift::DriftEntry> entries;
};

using HistoryItem = std::variant<HistoryEvent, HistoryScan>;

struct HistoryPage {
    std::vector<HistoryItem> items;
    std::optional<std::string> next_cursor;
    std::optional<std::string> last_scanned_at;
};

struct PageRequest {
    std::string project_id;
    std::optional<CursorKey> cursor;
    std::int64_t page_size = kDefaultPageSize;
    bool include_scans = true;
};

Result<HistoryPage> build_history_page(db::DbMutex& main_db, VersionDb& version_db, const PageRequest& request);

}  // namespace kestrune::services::history
