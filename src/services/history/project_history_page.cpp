/*
 * Builds one page of a project's history, newest first, by merging event rows from the version
 * database with full drift scans from the main database. Both sources are cut at the same cursor,
 * merged up to one item past the page, and trimmed; the last item kept becomes the next cursor.
 * The order is time descending, then scans before events, then id descending. The filter, the
 * sort, the merge and the cursor all depend on it, so a change to one has to be made in the
 * others, or pages repeat or lose items.
 */
#include "services/history/project_history_page.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "services/drift/drift_record_json.hpp"
#include "util/base64url.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::services::history {

namespace {

constexpr const char* kPageLabel = "project_history::page";
constexpr int kFirstNanosecondYear = 1678;
constexpr int kLastNanosecondYear = 2261;

// Accepts whole numbers that fit in 64 signed bits. 9223372036854775808, one past the maximum, is
// refused instead of wrapping, and so is a fraction such as 1.0.
std::optional<std::int64_t> signed_integer(const nlohmann::ordered_json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsigned_value = value.get<std::uint64_t>();
        if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsigned_value);
    }
    return std::nullopt;
}

// Fills `scan` from a string or null; false for any other kind.
bool read_scan(const nlohmann::ordered_json& value, std::optional<std::string>& scan) {
    if (value.is_null()) return true;
    if (!value.is_string()) return false;
    scan = value.get<std::string>();
    return true;
}

// `scan` decides what the key stands for: a string means the page ended on a scan, absent or null
// that it ended on an event. `id` is required either way.
std::optional<CursorKey> key_from_object(const nlohmann::ordered_json& object) {
    const auto ts = object.find("ts");
    const auto id = object.find("id");
    if (ts == object.end() || id == object.end() || !ts->is_string()) return std::nullopt;
    CursorKey key;
    key.ts = ts->get<std::string>();
    auto number = signed_integer(*id);
    if (!number) return std::nullopt;
    key.id = *number;
    if (const auto scan = object.find("scan"); scan != object.end() && !read_scan(*scan, key.scan)) return std::nullopt;
    return key;
}

// The shorter form of the same key, [ts, id] or [ts, id, scan]. It is only read;
// `encode_history_cursor` writes the object form.
std::optional<CursorKey> key_from_array(const nlohmann::ordered_json& array) {
    if (array.size() < 2 || array.size() > 3 || !array[0].is_string()) return std::nullopt;
    CursorKey key;
    key.ts = array[0].get<std::string>();
    auto number = signed_integer(array[1]);
    if (!number) return std::nullopt;
    key.id = *number;
    if (array.size() == 3 && !read_scan(array[2], key.scan)) return std::nullopt;
    return key;
}

// A scan's key carries id 0 as filler: its place is given by time and scan id, and `event_bound`
// puts another id in its stead.
CursorKey key_of(const MergedItem& item) {
    if (const auto* event = std::get_if<db::queries::HistoryEventRow>(&item)) return {event->timestamp, event->id, {}};
    const auto& scan = std::get<ScanRef>(item);
    return {scan.time, 0, scan.id};
}

// The scans that come after the cursor in page order.
std::vector<ScanRef> scans_after(std::vector<ScanRef> scans, const std::optional<CursorKey>& cursor) {
    if (!cursor) return scans;
    // After an event at time T, every scan of T has already been shown, so only older ones stay.
    // After scan "m" at T, scan "k" of the same time is still to come and stays, while "m" and "p"
    // are dropped.
    std::erase_if(scans, [&](const ScanRef& scan) {
        if (scan.time < cursor->ts) return false;
        return !(cursor->scan && scan.time == cursor->ts && scan.id < *cursor->scan);
    });
    return scans;
}

std::optional<db::queries::EventBound> event_bound(const std::optional<CursorKey>& cursor) {
    if (!cursor) return std::nullopt;
    // After a scan every event of the scan's time is still to come.
    const std::int64_t id = cursor->scan ? std::numeric_limits<std::int64_t>::max() : cursor->id;
    return db::queries::EventBound{cursor->ts, id};
}

Result<std::vector<db::queries::HistoryEventRow>> read_events(VersionDb& version_db, const PageRequest& request) {
    auto conn = version_db.lock();
    if (!conn) return fail(lock_poisoned_error());
    // One row more than the page holds, so that a page made of events alone can still show that
    // more follows.
    return db::queries::page_project_spec_events(***conn, request.project_id, event_bound(request.cursor),
                                                 request.page_size + 1);
}

// The worst severity present names the scan: 0 high, 2 medium and 5 low give medium. A scan
// without entries keeps no severity at all, which sets it apart from a low one.
HistoryScan scan_item(ScanRef ref, std::vector<drift::DriftEntry> entries) {
    HistoryScan scan{std::move(ref), std::nullopt, {}, std::move(entries)};
    for (const auto& entry : scan.entries) {
        switch (entry.severity) {
            case drift::DriftSeverity::High: ++scan.counts.high; break;
            case drift::DriftSeverity::Medium: ++scan.counts.medium; break;
            case drift::DriftSeverity::Low: ++scan.counts.low; break;
        }
    }
    if (scan.entries.empty()) return scan;
    const auto worst = scan.counts.high > 0     ? drift::DriftSeverity::High
                       : scan.counts.medium > 0 ? drift::DriftSeverity::Medium
                                                : drift::DriftSeverity::Low;
    scan.severity = std::string(drift::drift_severity_name(worst));
    return scan;
}

}  // namespace

std::int64_t effective_page_size(std::optional<std::int64_t> limit) {
    if (!limit) return kDefaultPageSize;
    // A limit of 0 or -5 becomes 1. `build_history_page` casts the size to an unsigned type, so it
    // needs a value from this range.
    return std::clamp<std::int64_t>(*limit, 1, kMaxPageSize);
}

std::string encode_history_cursor(const CursorKey& key) {
    util::json::Writer writer;
    writer.begin_object().member("ts", key.ts).member("id", key.id);
    if (key.scan) writer.member("scan", *key.scan);
    writer.end_object();
    return util::base64url::encode(writer.str());
}

// Bad base64url, bad JSON and a wrong shape all give none, so the caller can't tell which it was.
std::optional<CursorKey> decode_history_cursor(std::string_view text) {
    auto bytes = util::base64url::decode(text);
    if (!bytes) return std::nullopt;
    auto value = util::json::parse_ordered(*bytes);
    if (!value) return std::nullopt;
    if (value->is_object()) return key_from_object(*value);
    if (value->is_array()) return key_from_array(*value);
    return std::nullopt;
}

// Rewrites a time as UTC with exactly three decimals: "2024-05-01T12:00:00.123456+02:00" becomes
// "2024-05-01T10:00:00.123Z". The fixed width is what lets times be compared as plain strings
// elsewhere; text that can't be read is returned unchanged and sorts as it stands.
std::string normalise_scan_time(const std::string& generated_at) {
    using namespace std::chrono;
    // The reader keeps nanoseconds in 64 bits (years 1678 to 2261); outside them a time is shown
    // and ordered as stored rather than wrapped.
    const int written_year = generated_at.size() >= 4 && std::all_of(generated_at.begin(), generated_at.begin() + 4,
                                                                     [](char c) { return c >= '0' && c <= '9'; })
                                 ? std::stoi(generated_at.substr(0, 4))
                                 : -1;
    // Text that doesn't begin with four digits has the year -1 and leaves here as well, before any
    // parsing.
    if (written_year < kFirstNanosecondYear || written_year > kLastNanosecondYear) return generated_at;
    auto read = util::time::read_rfc3339(generated_at);
    if (!read) return generated_at;
    // Rounding down, not towards zero, keeps times before 1970 right: one millisecond before the
    // epoch falls on the previous day at 23:59:59.999, and the time of day is never negative.
    const auto millis = floor<milliseconds>(read->utc);
    const auto day = floor<days>(millis);
    const year_month_day date{day};
    if (date.year() < year{0} || date.year() > year{9999}) return generated_at;
    const hh_mm_ss<milliseconds> clock{millis - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

std::vector<ScanRef> load_scan_refs(const std::vector<drift::DriftReportRef>& reports) {
    std::vector<ScanRef> refs;
    refs.reserve(reports.size());
    for (const auto& report : reports) refs.push_back({normalise_scan_time(report.generated_at), report.id, report.source});
    // Sorted after normalising, since stored times with different offsets would not compare in
    // order of time. `scans_after` relies on the larger id coming first among equal times.
    std::stable_sort(refs.begin(), refs.end(), [](const ScanRef& a, const ScanRef& b) {
        if (a.time != b.time) return a.time > b.time;
        return a.id > b.id;
    });
    return refs;
}

// Both lists must already be newest first: only their heads are compared. Either may be empty, and
// the merge stops at `limit` even if items are left.
std::vector<MergedItem> merge_history_items(std::vector<db::queries::HistoryEventRow> events,
                                            std::vector<ScanRef> scans, std::size_t limit) {
    std::vector<MergedItem> merged;
    merged.reserve(std::min(limit, events.size() + scans.size()));
    auto event = events.begin();
    auto scan = scans.begin();
    while (merged.size() < limit && (event != events.end() || scan != scans.end())) {
        // The comparison is strict, so on equal times the scan goes first, as the cursor rules
        // expect.
        const bool event_first = scan == scans.end() || (event != events.end() && scan->time < event->timestamp);
        if (event_first) merged.emplace_back(std::move(*event++));
        else merged.emplace_back(std::move(*scan++));
    }
    return merged;
}

Result<HistoryPage> build_history_page(db::DbMutex& main_db, VersionDb& version_db, const PageRequest& request) {
    // The version database is read inside its own function, so the lock taken there is let go
    // before the main database is locked.
    auto events = read_events(version_db, request);
    if (!events) return fail(std::move(events.error()));

    auto locked = db::db_lock_guard(main_db, kPageLabel);
    if (locked.poisoned) return fail(lock_poisoned_error());
    db::Connection& conn = *locked.guard;

    auto reports = drift::list_full_scan_reports(conn, request.project_id);
    if (!reports) return fail(std::move(reports.error()));
    auto scans = load_scan_refs(*reports);

    HistoryPage page;
    // Taken before the cursor and `include_scans` narrow the list, so each page reports the newest
    // scan of the project, even a page that shows none. That is why the reports are loaded in any
    // case.
    if (!scans.empty()) page.last_scanned_at = scans.front().time;
    if (!request.include_scans) scans.clear();

    const auto page_size = static_cast<std::size_t>(request.page_size);
    auto merged = merge_history_items(std::move(*events), scans_after(std::move(scans), request.cursor), page_size + 1);
    // With a page size of 50, a 51st item only proves that more follows: it is dropped, and the
    // cursor is made from the 50th. Exactly 50 items give no cursor, so the reader is not sent to
    // an empty page.
    if (merged.size() > page_size) {
        merged.resize(page_size);
        page.next_cursor = encode_history_cursor(key_of(merged.back()));
    }

    // Gathered after the trim, so the lookups below cover only what this page shows; the set asks
    // once for an operation shared by several events.
    std::set<std::string> op_ids;
    std::vector<std::string> scan_ids;
    for (const auto& item : merged) {
        if (const auto* event = std::get_if<db::queries::HistoryEventRow>(&item)) {
            if (event->op_id) op_ids.insert(*event->op_id);
        } else {
            scan_ids.push_back(std::get<ScanRef>(item).id);
        }
    }
    std::set<std::string> verified;
    if (!op_ids.empty()) {
        auto found = db::queries::verified_op_ids(conn, op_ids);
        if (!found) return fail(std::move(found.error()));
        verified = std::move(*found);
    }
    auto entries = drift::load_report_entries_by_id(conn, scan_ids);
    if (!entries) return fail(std::move(entries.error()));
    { auto release_main_db = std::move(locked.guard); }  // the answer is built without the lock

    page.items.reserve(merged.size());
    for (auto& item : merged) {
        if (auto* event = std::get_if<db::queries::HistoryEventRow>(&item)) {
            // Worked out before the row is moved into the page on the next line. An event without
            // an operation id counts as not verified.
            const bool is_verified = event->op_id && verified.contains(*event->op_id);
            page.items.emplace_back(HistoryEvent{std::move(*event), is_verified});
            continue;
        }
        auto& ref = std::get<ScanRef>(item);
        // Looked up while `ref` still holds its id, as it is moved away below. A scan not found is
        // left out, so a page can hold fewer items than asked for and still have a next cursor,
        // which was made from the merged list.
        auto found = entries->find(ref.id);
        if (found == entries->end()) continue;  // unreadable entries: logged by the loader
        page.items.emplace_back(scan_item(std::move(ref), std::move(found->second)));
    }
    return page;
}

}  // namespace kestrune::services::history
