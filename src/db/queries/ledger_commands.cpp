/*
 * Stores one command text beside a shell row of the write ledger and reads it back, for a whole
 * session or for a single row. The session list returns the command as recorded, while the two
 * single-row reads prefer the git reading when there is one.
 */
#include "db/queries/ledger_commands.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

// A second insert for the same ledger row succeeds but its text is dropped.
constexpr std::string_view kInsert =
    "INSERT INTO write_ledger_command (ledger_row_id, command, command_cut, git_reading) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT DO NOTHING";
// The session's rows come through the ledger's (project, session, ts) index; each command by its key.
constexpr std::string_view kSessionCommands =
    "SELECT w.id, c.command, c.command_cut FROM write_ledger w JOIN write_ledger_command c ON c.ledger_row_id = w.id "
    "WHERE w.project_id = ?1 AND w.session_id = ?2 AND w.kind = 'shell' ORDER BY w.ts DESC, w.rowid DESC LIMIT ?3";

// With `git co main` stored and `git checkout main` as its reading, this gives the latter; with a
// NULL reading it gives the command itself.
constexpr std::string_view kRowCommand =
    "SELECT COALESCE(git_reading, command) FROM write_ledger_command WHERE ledger_row_id = ?1";
constexpr std::string_view kRowReading =
    "SELECT COALESCE(git_reading, command), command_cut FROM write_ledger_command WHERE ledger_row_id = ?1";

// Reads id, command and cut flag by position, in the order `kSessionCommands` selects them.
rows::StepOutcome<LedgerCommand, AppError> next_command(Statement& statement) {
    return rows::step_wrapped<LedgerCommand>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        LedgerCommand command{read.text(0), read.text(1), read.flag(2)};
        return read.finish(std::move(command));
    });
}

}  // namespace

Result<void> insert_ledger_command(Connection& connection, std::string_view ledger_row_id, std::string_view command,
                                   bool cut, const std::optional<std::string>& git_reading) {
    // An absent `git_reading` is bound as NULL, which the COALESCE of the single-row reads relies
    // on.
    if (auto inserted = connection.execute(kInsert, ledger_row_id, command, static_cast<std::int64_t>(cut), git_reading);
        !inserted) {
        return fail(inserted.error());
    }
    return {};
}

Result<std::vector<LedgerCommand>> session_ledger_commands(Connection& connection, std::string_view project_id,
                                                           std::string_view session_id, std::int64_t limit) {
    // The limit applies after the join, so shell rows without a command do not use it up.
    return rows::select_rows(connection, kSessionCommands, next_command, project_id, session_id, limit);
}

Result<std::optional<std::string>> ledger_command_text(Connection& connection, std::string_view ledger_row_id) {
    return rows::select_first_row(connection, kRowCommand, rows::next_text_row_wrapped, ledger_row_id);
}

Result<std::optional<LedgerCommandReading>> ledger_command_reading(Connection& connection,
                                                                   std::string_view ledger_row_id) {
    // Both the outer optional and the reading matter: none means the row has no command, while
    // `cut` marks one whose text is incomplete.
    return rows::select_first_row(connection, kRowReading, [](Statement& statement) {
        return rows::step_wrapped<LedgerCommandReading>(statement, [](const Statement& row) {
            rows::RowReader read(row);
            LedgerCommandReading reading{read.text(0), read.flag(1)};
            return read.finish(std::move(reading));
        });
    }, ledger_row_id);
}

}  // namespace kestrune::db::queries
