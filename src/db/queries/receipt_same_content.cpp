/*
 * Streams a project's receipts whose `facts_json` contains a fixed phrase to a visitor, stepping a
 * single prepared statement one row at a time.
 */
#include "db/queries/receipt_same_content.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

// The fact text the receipt builder writes for a blob found committed under another ticket.
constexpr std::string_view kSameContent =
    "SELECT id, task_id, built_at, facts_json FROM ticket_receipt\n"
    "          WHERE project_id = ?1 AND instr(facts_json, 'same content committed under ') > 0\n"
    "          ORDER BY julianday(built_at) DESC, rowid DESC";

}  // namespace

Result<void> visit_same_content_receipts(Connection& connection, std::string_view project_id,
                                         const SameContentVisit& visit) {
    auto statement = connection.prepare(kSameContent);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    // The loop holds one receipt at a time and moves it into the visitor. Running out of rows and
    // a visitor answering false both return plain success, so a caller that needs to know which
    // happened must record it inside `visit`.
    for (;;) {
        auto row = rows::step_wrapped<SameContentReceipt>(*statement, [](const Statement& r) {
            rows::RowReader read(r);
            SameContentReceipt receipt{read.text(0), read.text(1), read.text(2), read.text(3)};
            return read.finish(std::move(receipt));
        });
        if (!row) return fail(row.error());
        if (!*row) return {};
        auto more = visit(std::move(**row));
        if (!more) return fail(more.error());
        if (!*more) return {};
    }
}

}  // namespace kestrune::db::queries
