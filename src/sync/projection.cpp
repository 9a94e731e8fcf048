/*
 * Turns operations into spec event rows and gets them into the version history, either directly
 * (project_spec_events) or through an outbox in the main database (stage_spec_events, then
 * deliver_spec_events). Both roads build their rows in the same code and differ only in the sink
 * that receives them. The history stores how far delivery has come along with the events, so a
 * repeated delivery starts after the last one recorded. Outbox rows are dropped only after the
 * history's log has been synced, by the delivery itself or by an OutboxTrimmer.
 */
#include "sync/projection.hpp"

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/busy_error.hpp"
#include "db/busy_wait_off.hpp"
#include "db/lock_guard.hpp"
#include "db/log_sync.hpp"
#include "db/queries/sync_spec_events.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "sync/entities.hpp"
#include "sync/json_values.hpp"

namespace kestrune::sync {

namespace {

using db::queries::SpecEventRow;

constexpr std::string_view kTarget = "kestrune_lib::services::sync::projection";

// Leaves the changed field and the old and new values for the caller to fill in. The entity comes
// in separately because rows carry the canonical name, which can differ from op.entity.
SpecEventRow event_of(const LocalOp& op, std::string_view entity, std::string_view event_type) {
    SpecEventRow row;
    row.entity_type = entity;
    row.entity_id = op.entity_id;
    row.event_type = event_type;
    row.actor = op.actor;
    row.actor_detail = op.actor_detail;
    row.op_id = op.op_id;
    return row;
}

// The pointer leads into op.payload and is good only while the operation lives unchanged. A key
// that holds JSON null gives a pointer to that null, not a null pointer.
const nlohmann::json* payload_member(const LocalOp& op, std::string_view key) {
    if (!op.payload.is_object()) return nullptr;
    auto found = op.payload.find(key);
    return found == op.payload.end() ? nullptr : &*found;
}

// Where the events go: the version history itself, or the main database's outbox.
using EventSink = std::function<Result<void>(const SpecEventRow&)>;

// Writes one event for each patched field that differs from the base. With base
// {"title":"A","rank":1} and patch {"title":"B","rank":1}, only title gets an event, from A to B.
Result<void> project_update(const EventSink& write, const LocalOp& op, std::string_view entity) {
    const nlohmann::json* patch = payload_member(op, "patch");
    if (!patch) return fail(AppError::invalid(fmt::format("{}: update payload missing 'patch'", op.entity)));
    if (!patch->is_object()) {
        return fail(AppError::invalid(fmt::format("{}: update payload 'patch' must be an object", op.entity)));
    }
    // Stands for a field the base does not have, or for a missing base. A patch that sets such a
    // field to null then counts as no change and writes nothing.
    static const nlohmann::json kNull;
    const nlohmann::json* base = payload_member(op, "base");
    for (const auto& [field, after] : patch->items()) {
        const nlohmann::json* before = &kNull;
        if (base && base->is_object()) {
            if (auto found = base->find(field); found != base->end()) before = &*found;
        }
        if (json_equal(*before, after)) continue;
        SpecEventRow row = event_of(op, entity, "update");
        row.field_changed = field;
        row.old_value = event_value_text(*before);
        row.new_value = event_value_text(after);
        // Stopping at the first failure is enough: the savepoint in project_into takes back the
        // events already written for this operation.
        if (auto written = write(row); !written) return written;
    }
    return {};
}

// Deletes use row_before and domain operations use changes; creates and updates take their values
// from the payload.
Result<void> project(const EventSink& write, const LocalOp& op, std::string_view entity,
                     const std::optional<nlohmann::json>& row_before, std::span<const FieldChange> changes) {
    switch (op.kind) {
        case OpKind::Create: {
            const nlohmann::json* row = payload_member(op, "row");
            if (!row) return fail(AppError::invalid(fmt::format("{}: create payload missing 'row'", op.entity)));
            SpecEventRow event = event_of(op, entity, "create");
            event.new_value = compact_json(*row);
            return write(event);
        }
        case OpKind::Update: return project_update(write, op, entity);
        case OpKind::Delete: {
            SpecEventRow event = event_of(op, entity, "delete");
            // Without the earlier row the delete is still recorded, just with no old value.
            if (row_before) event.old_value = compact_json(*row_before);
            return write(event);
        }
        case OpKind::Domain:
            for (const FieldChange& change : changes) {
                SpecEventRow event = event_of(op, entity, "update");
                // Replaces the operation's own id: a reorder carries the phase id, while each
                // change names the row it touched. An empty list of changes writes nothing and
                // succeeds.
                event.entity_id = change.entity_id;
                event.field_changed = change.field;
                event.old_value = change.old_value;
                event.new_value = change.new_value;
                if (auto written = write(event); !written) return written;
            }
            return {};
    }
    return {};
}

// One savepoint for all the events of one operation: a reorder of 500 tasks is 500 events, and
// each on its own commit waited for its own sync to disk.
void project_into(db::Connection& connection, const EventSink& write, const LocalOp& op,
                  const std::optional<nlohmann::json>& row_before, std::span<const FieldChange> changes) {
    // An entity without a canonical name gets no events, and this is not logged as a failure.
    const auto entity = canonical_entity_name(op.entity);
    if (!entity) return;
    auto projected = db::in_savepoint(connection, "spec_event_projection",
                                      {kTarget, "spec_event projection: savepoint not rolled back"},
                                      [&] { return project(write, op, *entity, row_before, changes); });
    // The failure ends here as a warning, so an operation is not refused because its events could
    // not be built or written.
    if (!projected) {
        logging::warn(kTarget, "spec_event projection failed; continuing (best-effort)",
                      {{"error", projected.error().to_string()},
                       {"entity", op.entity},
                       {"entity_id", op.entity_id},
                       {"op_id", op.op_id}});
    }
}

// Delivered rows stay in the outbox until the history's log holding them has been synced: every
// this many, one sync of that log lets them go.
constexpr std::int64_t kOutboxTrimRows = 512;
// With a background trimmer the delivery still trims once the outbox grew this many times larger
// (a trimmer that keeps failing).
constexpr std::int64_t kTrimmerFallbackFactor = 16;

// The version history files whose delivered outbox rows a background trimmer drops.
std::mutex trimmed_files_mutex;
// A multiset because two trimmers may serve the same file: it stays listed until the last of them
// is gone. Guarded by the mutex above.
std::multiset<std::string> trimmed_files;

bool trimmed_in_background(const std::string& version_file) {
    std::lock_guard lock(trimmed_files_mutex);
    return trimmed_files.contains(version_file);
}

// True means the delivered rows may be dropped. With no file name, as for an in-memory SQLite
// database, there is no log to wait for. In WAL mode fresh commits sit in the "-wal" file beside
// the database, so that is the file to sync.
bool sync_history_log(const std::string& version_file) {
    if (version_file.empty()) return true;
    if (auto synced = db::sync_log_file(version_file + "-wal"); !synced) {
        logging::warn(kTarget, "version history log could not be synced; its delivered events stay in the outbox",
                      {{"error", synced.error().to_string()}});
        return false;
    }
    return true;
}

// The drop itself is left unsynced: rows it loses to a power cut are delivered again and skipped,
// being counted already.
void drop_delivered(db::Connection& main_db, std::int64_t delivered) {
    // Held to the end of the function so that it covers the drop. If it could not be set up, the
    // drop still goes ahead.
    std::optional<db::UnsyncedCommits> unsynced = db::UnsyncedCommits::begin(main_db);
    auto dropped = db::queries::drop_staged_spec_events_through(main_db, delivered);
    if (!dropped && db::is_busy_error(dropped.error())) {
        logging::debug(kTarget, "delivered spec events left in the outbox: another connection holds the write lock");
    } else if (!dropped) {
        logging::warn(kTarget, "delivered spec events could not be dropped from the outbox",
                      {{"error", dropped.error().to_string()}});
    }
}

// Drops the outbox rows the history holds once its log is on disk.
void trim_outbox(db::Connection& main_db, db::Connection& version_db, std::int64_t delivered) {
    auto oldest = db::queries::oldest_staged_spec_event(main_db);
    if (!oldest || !*oldest) return;
    const std::string version_file = version_db.main_file_name();
    // Counts by the span of ids, without a counting query: oldest 101 and delivered 612 give 512,
    // which is enough to trim here. With a background trimmer the bar is 512 times 16, or 8192. An
    // oldest row past the mark gives zero or less and returns.
    const std::int64_t rows = delivered - **oldest + 1;
    const bool in_background = trimmed_in_background(version_file);
    if (rows < (in_background ? kOutboxTrimRows * kTrimmerFallbackFactor : kOutboxTrimRows)) return;
    // The sync has to come first: a drop before it could, after a power cut, leave events in
    // neither database.
    if (sync_history_log(version_file)) drop_delivered(main_db, delivered);
}

Result<std::int64_t> deliver_staged(db::Connection& main_db, db::Connection& version_db) {
    // The mark is read from the history, not the main database, because it is committed there
    // together with the events it covers.
    auto through = db::queries::spec_events_delivered_through(version_db);
    if (!through) return fail(std::move(through.error()));
    auto staged = db::queries::staged_spec_events_after(main_db, *through);
    if (!staged) return fail(std::move(staged.error()));
    // Still returns the mark, so the caller can trim rows left over from earlier deliveries.
    if (staged->empty()) return *through;
    // The outbox keeps the events until this commit is synced (trim_outbox): it needs no sync of
    // its own, and the write that staged them waits for one sync, its own.
    const std::optional<db::UnsyncedCommits> unsynced =
        version_db.in_transaction() ? std::nullopt : db::UnsyncedCommits::begin(version_db);
    // Takes the last row's id as the highest, so the query must return rows in ascending id order.
    const std::int64_t last = staged->back().id;
    auto delivered = db::in_savepoint(version_db, "spec_event_delivery",
                                      {kTarget, "spec_event delivery: savepoint not rolled back"}, [&]() -> Result<void> {
        for (const auto& event : *staged) {
            auto logged = db::queries::log_staged_spec_event(version_db, event);
            if (!logged) return fail(std::move(logged.error()));
            // A refused event is passed over and the mark still moves beyond it; otherwise it
            // would hold up the events behind it at each delivery. A query error instead undoes
            // the whole batch and leaves the mark where it was.
            if (!*logged) {
                logging::warn(kTarget, "spec_event refused by the history's checks; skipped",
                              {{"entity", event.entity_type}, {"entity_id", event.entity_id}, {"op_id", event.op_id.value_or("")}});
            }
        }
        // In the same savepoint as the events: with the mark at 40 and rows 41 to 45 staged,
        // either all five are handled and the mark is 45, or nothing has changed.
        return db::queries::record_spec_events_delivered(version_db, last);
    });
    if (!delivered) return fail(std::move(delivered.error()));
    return last;
}

}  // namespace

void project_spec_events(db::Connection& version_db, const LocalOp& op, const std::optional<nlohmann::json>& row_before,
                         std::span<const FieldChange> changes) {
    project_into(version_db, [&](const SpecEventRow& row) -> Result<void> {
        auto written = db::queries::log_spec_event(version_db, row);
        if (!written) return fail(std::move(written.error()));
        return {};
    }, op, row_before, changes);
}

// The savepoint is on main_db, so inside a transaction the caller has open there the staged events
// commit or roll back with the operation itself.
void stage_spec_events(db::Connection& main_db, const LocalOp& op, const std::optional<nlohmann::json>& row_before,
                       std::span<const FieldChange> changes) {
    project_into(main_db, [&](const SpecEventRow& row) { return db::queries::stage_spec_event(main_db, row); }, op,
                 row_before, changes);
}

// Listing the file raises the delivery's own trimming bar for it. With no history open, or one
// without a file, the name stays empty and the trimmer does nothing for its whole life.
OutboxTrimmer::OutboxTrimmer(std::shared_ptr<db::DbMutex> main_db, std::shared_ptr<VersionDb> version_db)
    : main_db_(std::move(main_db)), version_db_(std::move(version_db)) {
    if (auto held = version_db_->lock(); held && **held) version_file_ = (**held)->main_file_name();
    if (version_file_.empty()) return;
    std::lock_guard lock(trimmed_files_mutex);
    trimmed_files.insert(version_file_);
}

OutboxTrimmer::~OutboxTrimmer() {
    if (version_file_.empty()) return;
    std::lock_guard lock(trimmed_files_mutex);
    // Erases one entry through its iterator; erasing by value would also unlist other trimmers of
    // the same file.
    if (auto at = trimmed_files.find(version_file_); at != trimmed_files.end()) trimmed_files.erase(at);
}

// Reads the mark under the history lock, syncs the log under neither lock, then drops under the
// main lock, so the slow sync holds up no reader or writer waiting for those locks.
void OutboxTrimmer::trim() {
    if (version_file_.empty()) return;
    std::int64_t delivered = 0;
    {
        auto held = version_db_->lock();
        if (!held || !**held) return;
        auto through = db::queries::spec_events_delivered_through(***held);
        if (!through) {
            logging::warn(kTarget, "delivered spec events not trimmed", {{"error", through.error().to_string()}});
            return;
        }
        delivered = *through;
    }
    // Every delivery counted in `delivered` committed before this sync began.
    if (delivered == 0 || !sync_history_log(version_file_)) return;
    auto held = db::lock_db(main_db_, "history::trim_outbox");
    // Inside an open transaction the drop would share that transaction's fate, so it is left to a
    // later trim.
    if (!held || (**held).in_transaction()) return;
    // Another connection's write lock is not waited out under the main lock, with every request
    // queued behind it: the next trim drops what this one leaves.
    const db::BusyWaitOff no_wait(**held);
    // Looked up afresh because a delivery may have trimmed in the meantime; with nothing at or
    // below the mark, no write is started.
    auto oldest = db::queries::oldest_staged_spec_event(**held);
    if (oldest && *oldest && **oldest <= delivered) drop_delivered(**held, delivered);
}

void deliver_spec_events(db::Connection& main_db, db::Connection& version_db) {
    auto delivered = deliver_staged(main_db, version_db);
    if (!delivered) {
        logging::warn(kTarget, "staged spec events not delivered yet; the next write or start delivers them",
                      {{"error", delivered.error().to_string()}});
        return;
    }
    // With the history in a transaction the delivered events are not committed yet, so a log sync
    // would not cover them, and a drop inside an open main transaction would hang on its outcome.
    // Rows left here go with a later trim.
    if (!version_db.in_transaction() && !main_db.in_transaction()) trim_outbox(main_db, version_db, *delivered);
}

}  // namespace kestrune::sync
