/*
 * Adds snapshots to the version database and reads them back, singly or as a walk. Both inserts
 * end in `inserted_id`, which turns a refused trigger into a readable error and otherwise returns
 * the new row's id. Loading and walking share `next_snapshot`, so their two SELECTs must keep the
 * same column order. A walk starts in `open`, which sets up a connection, a transaction and a
 * statement that `next` then steps.
 */
#include "db/queries/spec_snapshots.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/constraint_failure.hpp"
#include "db/open.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

// The timestamp is left out so that the table fills it in; `kInsertSnapshotAt` is the form that
// sets it.
constexpr std::string_view kInsertSnapshot =
    "INSERT INTO spec_snapshot (project_state, trigger, label) VALUES (?1, ?2, ?3)";
constexpr std::string_view kInsertSnapshotAt =
    "INSERT INTO spec_snapshot (timestamp, project_state, trigger, label) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kDatabaseNow = "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";
constexpr std::string_view kLoadSnapshot =
    "SELECT id, timestamp, project_state, trigger, label FROM spec_snapshot WHERE id = ?1";
constexpr std::string_view kListSnapshots =
    "SELECT id, timestamp, project_state, trigger, label FROM spec_snapshot ORDER BY id DESC";

rows::StepOutcome<SpecSnapshot, AppError> next_snapshot(Statement& statement) {
    return rows::step_wrapped<SpecSnapshot>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        SpecSnapshot item{r.integer(0), r.text(1), r.text(2), r.text(3), r.optional_text(4)};
        return r.finish(std::move(item));
    });
}

// The insert has already run by the time this is called, as its result is an argument.
// `last_insert_rowid` belongs to the connection, so no other insert may run on `version` in
// between.
Result<std::int64_t> inserted_id(Connection& version, Result<std::int64_t> inserted, std::string_view trigger) {
    if (!inserted) {
        if (constraint_failure(inserted.error()) != ConstraintFailure::None) {
            // The trigger is the one value the table checks, and it comes from the caller.
            return fail(AppError::invalid(fmt::format(
                "snapshot trigger '{}' is not accepted: use \"manual\", \"auto\" or \"milestone\"", trigger)));
        }
        return fail(inserted.error());
    }
    return version.last_insert_rowid();
}

}  // namespace

Result<std::int64_t> insert_spec_snapshot(Connection& version, std::string_view project_state,
                                          std::string_view trigger, const std::optional<std::string>& label) {
    return inserted_id(version, version.execute(kInsertSnapshot, project_state, trigger, label), trigger);
}

Result<std::int64_t> insert_spec_snapshot_at(Connection& version, std::string_view timestamp,
                                             std::string_view project_state, std::string_view trigger,
                                             const std::optional<std::string>& label) {
    return inserted_id(version, version.execute(kInsertSnapshotAt, timestamp, project_state, trigger, label), trigger);
}

Result<std::string> version_db_now(Connection& version) {
    auto now = version.query_value(kDatabaseNow);
    if (!now) return fail(now.error());
    // Two cases end as null here: no value at all, and a value that is not text.
    const auto* text = *now ? std::get_if<std::string>(&**now) : nullptr;
    if (!text) return fail(AppError::internal("the version database gave no current time"));
    return *text;
}

Result<SpecSnapshot> load_spec_snapshot(Connection& version, std::int64_t id) {
    return rows::row_or(rows::select_first_row(version, kLoadSnapshot, next_snapshot, id),
                        AppError::not_found(fmt::format("snapshot not found: {}", id)));
}

Result<SpecSnapshotRows> SpecSnapshotRows::open(const std::filesystem::path& version_file) {
    auto reader = open_snapshot_reader(version_file);
    if (!reader) return fail(std::move(reader.error()));
    // The connection lives on the heap, so its address stays the same when `rows` is moved out to
    // the caller along with the statement prepared on it.
    SpecSnapshotRows rows(std::make_unique<Connection>(std::move(*reader)));
    // Must come before the first step, so that the whole walk runs inside one transaction. A plain
    // BEGIN is deferred in SQLite: the view of the rows is fixed by the first read after it. No
    // COMMIT follows; the transaction lasts as long as the reader.
    if (auto begun = rows.reader_->execute_batch("BEGIN"); !begun) return fail(std::move(begun.error()));
    auto statement = rows.reader_->prepare_uncached(kListSnapshots);
    if (!statement) return fail(std::move(statement.error()));
    rows.rows_.emplace(std::move(*statement));
    return rows;
}

// `rows_` is filled whenever a caller has an object, since the constructor is private and `open`
// returns one only after preparing the statement.
Result<std::optional<SpecSnapshot>> SpecSnapshotRows::next() { return next_snapshot(*rows_); }

}  // namespace kestrune::db::queries
