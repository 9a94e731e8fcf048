/*
 * Turns two captures of a project's synced rows into a list of changes, then stores that list in
 * the version database. The diff walks both maps in step, which works because each is sorted by
 * table position and row id, and renders the values as text. The writer puts the list into one
 * transaction and returns nothing, so a caller learns of a failure only from the log.
 */
#include "sync/engine/snapshot_history.hpp"

#include "db/connection.hpp"
#include "db/queries/sync_spec_events.hpp"
#include "logging/log.hpp"
#include "util/json/writer.hpp"

namespace kestrune::sync::engine {

namespace {

constexpr std::string_view kHistoryTarget = "kestrune_lib::services::sync::engine::snapshot::history";

// A missing column reads as JSON null, so absent and null compare equal in the diff and yield no
// change. The static null outlives the call, which makes it fit to return by reference; otherwise
// the caller must keep `row` alive.
const nlohmann::json& member_or_null(const nlohmann::json& row, std::string_view column) {
    static const nlohmann::json kNull;
    if (!row.is_object()) return kNull;
    auto found = row.find(column);
    return found == row.end() ? kNull : *found;
}

std::string value_text(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "null";
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    return util::json::write(value);
}

// The whole row, every column present, members by name (nlohmann's object order).
std::string row_text(const RowSpec& spec, const nlohmann::json& row) {
    // A created or deleted row is kept whole, id and timestamps included, unlike the column
    // comparison of an update.
    nlohmann::json whole = nlohmann::json::object();
    for (auto column : spec.columns) whole[std::string(column)] = member_or_null(row, column);
    return util::json::write(whole);
}

bool is_untracked_column(std::string_view column) {
    return column == "id" || column == "created_at" || column == "updated_at";
}

}  // namespace

Result<std::vector<HistoryChange>> diff_synced_rows(const RowCapture& before, const RowCapture& after) {
    std::vector<HistoryChange> changes;
    const auto specs = row_specs();
    auto old_it = before.begin();
    auto new_it = after.begin();
    while (old_it != before.end() || new_it != after.end()) {
        // At least one flag is true while either map has rows left, and both are true on equal
        // keys. With before {(0,a),(0,c)} and after {(0,b),(0,c)} the walk gives a delete of a, a
        // create of b, then a column comparison of c.
        const bool take_old = new_it == after.end() || (old_it != before.end() && old_it->first <= new_it->first);
        const bool take_new = old_it == before.end() || (new_it != after.end() && new_it->first <= old_it->first);
        const CaptureKey& key = take_old ? old_it->first : new_it->first;
        if (key.first < specs.size()) {
            const RowSpec& spec = specs[key.first];
            const std::string entity(spec.entity);
            if (take_old && take_new) {
                for (auto column : spec.columns) {
                    if (is_untracked_column(column)) continue;
                    const auto& was = member_or_null(old_it->second, column);
                    const auto& now = member_or_null(new_it->second, column);
                    if (was == now) continue;
                    changes.push_back({entity, key.second, "update", std::string(column), value_text(was), value_text(now)});
                }
            } else if (take_old) {
                changes.push_back({entity, key.second, "delete", std::nullopt, row_text(spec, old_it->second), std::nullopt});
            } else {
                changes.push_back({entity, key.second, "create", std::nullopt, std::nullopt, row_text(spec, new_it->second)});
            }
        }
        // The iterators move even when the table position was out of range, or the loop would
        // never end.
        if (take_old) ++old_it;
        if (take_new) ++new_it;
    }
    return changes;
}

void write_snapshot_history(db::Connection& version_db, const std::vector<HistoryChange>& changes) {
    if (changes.empty()) return;
    // The lambda gathers every failure into one result, so BEGIN, an insert and COMMIT all end in
    // the same warning below.
    auto written = [&]() -> Result<void> {
        if (auto begun = version_db.execute_batch("BEGIN"); !begun) return fail(begun.error());
        for (const HistoryChange& change : changes) {
            db::queries::SpecEventRow row{change.entity_type, change.entity_id,  change.event_type,
                                          change.field_changed, change.old_value, change.new_value,
                                          "system",             "snapshot-bootstrap"};
            if (auto logged = db::queries::log_spec_event(version_db, row); !logged) {
                (void)version_db.execute_batch("ROLLBACK");
                return fail(logged.error());
            }
        }
        if (auto committed = version_db.execute_batch("COMMIT"); !committed) {
            (void)version_db.execute_batch("ROLLBACK");
            return fail(committed.error());
        }
        return {};
    }();
    if (!written) {
        logging::warn(kHistoryTarget, "snapshot bootstrap History events failed; continuing (best-effort)",
                      {{"error", written.error().to_string()}, {"events", static_cast<std::uint64_t>(changes.size())}});
    }
}

}  // namespace kestrune::sync::engine
