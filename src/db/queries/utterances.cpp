/*
 * Stores short spans of text in session_utterance and reads them back by ticket, by session or as
 * a prompt scope. Writes go through insert_session_utterance, which checks the input, resolves the
 * ticket and prunes the project's old rows in one savepoint. Full-row reads share one column list
 * and one row reader, so both must keep the same column order. A prompt scope has no table of its
 * own: it is the latest group of prompt_scope rows with one ts, and a later row whose span is
 * kScopeBoundarySpan closes it. Whether a scope is open is judged by rowid, so the order in which
 * rows are stored matters.
 */
#include "db/queries/utterances.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "db/rows/row_steps.hpp"
#include "db/savepoint.hpp"
#include "db/stored_values.hpp"
#include "logging/log.hpp"
#include "util/json/reader.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kLogTarget = "kestrune_lib::db::session_utterance";
constexpr UnknownTicketReport kUnknownTicket{kLogTarget, "session_utterance: unknown ticket, storing NULL"};
constexpr RollbackReport kRollbackReport{kLogTarget, "session_utterance savepoint rollback failed"};

// Read in both directions: enum to text when storing or binding, text to enum when reading rows. A
// new source needs an entry here, or it is written as empty text that the row reader then rejects.
// The scope statements below spell 'prompt' and 'prompt_scope' out, so a change of either text has
// to reach them too.
constexpr std::array<std::pair<UtteranceSource, std::string_view>, 5> kSources = {{
    {UtteranceSource::ToolResult, "tool_result"},
    {UtteranceSource::Command, "command"},
    {UtteranceSource::Prompt, "prompt"},
    {UtteranceSource::StopMessage, "stop_message"},
    {UtteranceSource::Intent, "intent"},
}};
constexpr std::array<std::pair<UtteranceClass, std::string_view>, 4> kClasses = {{
    {UtteranceClass::ScopeAdmission, "scope_admission"},
    {UtteranceClass::RiskAction, "risk_action"},
    {UtteranceClass::PathMention, "path_mention"},
    {UtteranceClass::PromptScope, "prompt_scope"},
}};

// The row reader picks these columns by position, 0 for id up to 9 for span_cut, so reordering
// them here means changing next_utterance_row as well.
#define KESTRUNE_UTTERANCE_COLUMNS "id, project_id, session_id, task_id_at_call, source, class, span, paths_json, ts, span_cut"
constexpr std::string_view kInsert =
    "INSERT INTO session_utterance (id, project_id, session_id, task_id_at_call, source, class, span, paths_json, ts, "
    "span_cut) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// The bound is strict: a row whose ts equals the cutoff stays.
constexpr std::string_view kPrune = "DELETE FROM session_utterance WHERE project_id = ?1 AND ts < ?2";
// The lower bound is inclusive, and rows that share a ts come back in the order they were stored.
constexpr std::string_view kTaskSince = "SELECT " KESTRUNE_UTTERANCE_COLUMNS
                                        " FROM session_utterance WHERE project_id = ?1 AND task_id_at_call = ?2 "
                                        "AND ts >= ?3 ORDER BY ts, rowid";
// Ordered by insertion alone, so a row stored late with an earlier ts still comes last, unlike in
// kTaskSince.
constexpr std::string_view kTask = "SELECT " KESTRUNE_UTTERANCE_COLUMNS
                                   " FROM session_utterance WHERE project_id = ?1 AND task_id_at_call = ?2 "
                                   "ORDER BY rowid";
constexpr std::string_view kSession = "SELECT " KESTRUNE_UTTERANCE_COLUMNS
                                      " FROM session_utterance WHERE project_id = ?1 AND session_id = ?2 "
                                      "ORDER BY ts DESC, rowid DESC LIMIT ?3";
#undef KESTRUNE_UTTERANCE_COLUMNS
// ?2 is the class and ?3 the source.
constexpr std::string_view kUnbound =
    "SELECT 1 FROM session_utterance WHERE project_id = ?1 AND class = ?2 AND source = ?3 "
    "AND task_id_at_call IS NULL AND span = ?4 LIMIT 1";
// The latest scope row is the one stored last, whatever its ts. Boundary rows carry the same
// source and class, so the span test is what keeps them out.
constexpr std::string_view kLatestScopeRow =
    "SELECT rowid, ts FROM session_utterance WHERE project_id = ?1 AND session_id = ?2 AND source = 'prompt' "
    "AND class = 'prompt_scope' AND span <> ?3 ORDER BY rowid DESC LIMIT 1";
constexpr std::string_view kScopeSpans =
    "SELECT span FROM session_utterance WHERE project_id = ?1 AND session_id = ?2 AND source = 'prompt' "
    "AND class = 'prompt_scope' AND span <> ?3 AND ts = ?4";
// EXISTS yields one row holding 0 or 1, so no boundary reads as 0 and not as a missing row.
constexpr std::string_view kBoundaryAfter =
    "SELECT EXISTS (SELECT 1 FROM session_utterance WHERE project_id = ?1 AND session_id = ?2 AND source = 'prompt' "
    "AND class = 'prompt_scope' AND span = ?3 AND rowid > ?4)";
// Finds the newest scope row with no boundary stored after it. With scope rows 10 and 12 and a
// boundary at 11, row 10 is ruled out and 12 is returned; once a boundary 13 is stored, nothing
// is. The selected ticket may itself be NULL, so callers must tell a NULL value from no row.
constexpr std::string_view kOpenScopeTicket =
    "SELECT a.task_id_at_call FROM session_utterance a WHERE a.project_id = ?1 AND a.session_id = ?2 "
    "AND a.source = 'prompt' AND a.class = 'prompt_scope' AND a.span <> ?3 "
    "AND NOT EXISTS (SELECT 1 FROM session_utterance b WHERE b.project_id = a.project_id "
    "AND b.session_id = a.session_id AND b.source = 'prompt' AND b.class = 'prompt_scope' "
    "AND b.span = ?3 AND b.rowid > a.rowid) ORDER BY a.rowid DESC LIMIT 1";

// An empty array passes; text that does not parse, a value that is no array, or a single element
// that is no string fails.
bool is_array_of_strings(std::string_view text) {
    auto parsed = util::json::parse(text);
    if (!parsed || !parsed->is_array()) return false;
    for (const auto& element : *parsed) {
        if (!element.is_string()) return false;
    }
    return true;
}

// Advances the statement once and reads that row in two passes: first the two kinds, then the
// remaining columns without stepping again. An empty optional means the rows have run out, which
// ends the collection without an error.
rows::StepOutcome<SessionUtterance, AppError> next_utterance_row(Statement& statement) {
    // The kinds are read first: a stored text outside the known ones fails the whole read.
    auto kinds = rows::step_wrapped<std::pair<std::string, std::string>>(statement, [](const Statement& r) {
        rows::RowReader read(r);
        std::pair<std::string, std::string> texts{read.text(4), read.text(5)};
        return read.finish(std::move(texts));
    });
    if (!kinds) return std::unexpected(std::move(kinds.error()));
    if (!*kinds) return std::optional<SessionUtterance>{};
    const auto& [source_text, class_text] = **kinds;
    const auto source = parse_utterance_kind(source_text);
    if (!source) return std::unexpected(AppError::other(fmt::format("unknown utterance source {}", source_text)));
    const auto utterance_class = parse_utterance_class(class_text);
    if (!utterance_class) return std::unexpected(AppError::other(fmt::format("unknown utterance class {}", class_text)));
    rows::RowReader read(statement);
    // Columns 4 and 5 are skipped because the kinds are already parsed. A NULL ticket in column 3
    // is legal and becomes an empty optional.
    SessionUtterance row{read.text(0),  read.text(1), read.text(2), read.optional_text(3), *source, *utterance_class,
                         read.text(6),  read.text(7), read.text(8), read.flag(9)};
    auto done = read.finish(std::move(row));
    if (!done) return std::unexpected(AppError(std::move(done.error())));
    return std::optional<SessionUtterance>{std::move(*done)};
}

Result<std::vector<SessionUtterance>> collect_utterances(Statement& statement) {
    auto rows = rows::collect_rows(statement, next_utterance_row);
    if (!rows) return fail(std::move(rows.error()));
    return std::move(*rows);
}

}  // namespace

// Returns an empty view for a value that is not in the table; no error is raised here.
std::string_view utterance_source_text(UtteranceSource source) {
    for (const auto& [value, text] : kSources) {
        if (value == source) return text;
    }
    return {};
}

std::string_view utterance_class_text(UtteranceClass utterance_class) {
    for (const auto& [value, text] : kClasses) {
        if (value == utterance_class) return text;
    }
    return {};
}

std::optional<UtteranceSource> parse_utterance_kind(std::string_view text) {
    for (const auto& [value, name] : kSources) {
        if (name == text) return value;
    }
    return std::nullopt;
}

std::optional<UtteranceClass> parse_utterance_class(std::string_view text) {
    for (const auto& [value, name] : kClasses) {
        if (name == text) return value;
    }
    return std::nullopt;
}

// The span, paths and ts checks come before the savepoint, so input they reject causes no database
// work. Returns the id of the new row.
Result<std::string> insert_session_utterance(Connection& connection, const NewSessionUtterance& u) {
    // The limit counts bytes, not characters: text in multi-byte UTF-8 reaches it sooner, and a
    // span of exactly kUtteranceSpanBytes passes.
    if (u.span.size() > kUtteranceSpanBytes) {
        return fail(AppError::invalid(
            fmt::format("utterance span is {} bytes; the limit is {}", u.span.size(), kUtteranceSpanBytes)));
    }
    if (!is_array_of_strings(u.paths_json)) {
        return fail(AppError::invalid("utterance paths_json must be a JSON array of strings"));
    }
    // Statements compare ts as text, both by range and for equality, so each row has to be stored
    // in the one canonical form.
    auto ts = canonical_timestamp("session_utterance.ts", u.ts);
    if (!ts) return fail(ts.error());
    return in_savepoint(connection, "session_utterance_insert", kRollbackReport, [&]() -> Result<std::string> {
        auto id = new_row_id(connection);
        if (!id) return id;
        // A ticket that is not known does not fail the insert: the row is kept with a NULL ticket,
        // which puts it among those unbound_utterance_exists looks at.
        auto ticket = known_ticket(connection, u.task_id_at_call, kUnknownTicket);
        if (!ticket) return fail(ticket.error());
        auto inserted = connection.execute(kInsert, *id, u.project_id, u.session_id, *ticket,
                                           utterance_source_text(u.source), utterance_class_text(u.utterance_class),
                                           u.span, u.paths_json, *ts, u.span_cut);
        if (!inserted) return fail(inserted.error());
        // Pruning shares the savepoint with the insert, so a failed delete fails the whole call
        // instead of reporting a stored row. It touches this project's rows only.
        if (auto pruned = connection.execute(kPrune, u.project_id, retention_cutoff()); !pruned) {
            return fail(pruned.error());
        }
        return id;
    });
}

Result<std::vector<SessionUtterance>> task_utterances_since(Connection& connection, std::string_view project_id,
                                                            std::string_view task_id, std::string_view since) {
    // The bound needs the same form as the stored ts, because text order is not time order across
    // offsets: 02:00+02:00 is earlier than 00:30Z, yet sorts after it.
    auto bound = canonical_timestamp("since", since);
    if (!bound) return fail(bound.error());
    auto statement = connection.prepare(kTaskSince);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id, task_id, *bound);
    return collect_utterances(*statement);
}

Result<std::vector<SessionUtterance>> task_utterances(Connection& connection, std::string_view project_id,
                                                      std::string_view task_id) {
    auto statement = connection.prepare(kTask);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id, task_id);
    return collect_utterances(*statement);
}

// Looks only at rows without a ticket, so the same span stored under a ticket does not count. The
// span must match exactly.
Result<bool> unbound_utterance_exists(Connection& connection, std::string_view project_id, UtteranceSource source,
                                      UtteranceClass utterance_class, std::string_view span) {
    // The class is bound before the source, the reverse of this function's parameters; both are
    // text, so a swap would raise no error and simply find nothing.
    auto found = connection.query_value(kUnbound, project_id, utterance_class_text(utterance_class),
                                        utterance_source_text(source), span);
    if (!found) return fail(found.error());
    return found->has_value();
}

// Takes three steps: find the last stored scope row, gather the spans that share its ts, then look
// for a boundary stored after it. Scope rows 5 and 6 with one ts and a boundary at 7 give both
// spans with in_effect false; a new scope row 8 with another ts gives only its own span, in effect
// again.
Result<std::optional<PromptScope>> current_prompt_scope(Connection& connection, std::string_view project_id,
                                                        std::string_view session_id) {
    std::int64_t latest_rowid = 0;
    std::string latest_ts;
    {
        auto statement = connection.prepare(kLatestScopeRow);
        if (!statement) return fail(statement.error());
        statement->bind_all(project_id, session_id, kScopeBoundarySpan);
        auto row = rows::step_wrapped<std::pair<std::int64_t, std::string>>(*statement, [](const Statement& r) {
            rows::RowReader read(r);
            std::pair<std::int64_t, std::string> item{read.integer(0), read.text(1)};
            return read.finish(std::move(item));
        });
        if (!row) return fail(std::move(row.error()));
        // A session that has no scope row gives an empty optional; a closed scope still gives its
        // spans, with in_effect false.
        if (!*row) return std::optional<PromptScope>{};
        latest_rowid = (*row)->first;
        latest_ts = std::move((*row)->second);
    }
    PromptScope scope;
    {
        auto statement = connection.prepare(kScopeSpans);
        if (!statement) return fail(statement.error());
        // The ts is what ties a group together, so rows meant as one scope must be stored with the
        // same ts, and a scope with a different ts replaces them.
        statement->bind_all(project_id, session_id, kScopeBoundarySpan, latest_ts);
        auto spans = rows::collect_rows(*statement, rows::next_text_row_wrapped);
        if (!spans) return fail(std::move(spans.error()));
        scope.spans = std::move(*spans);
    }
    // Comparing with the newest row of the group is enough: a boundary stored before that row
    // belongs to an earlier scope and must not close this one.
    auto closed = connection.query_value(kBoundaryAfter, project_id, session_id, kScopeBoundarySpan, latest_rowid);
    if (!closed) return fail(closed.error());
    const auto* flag = *closed ? std::get_if<std::int64_t>(&**closed) : nullptr;
    scope.in_effect = !(flag && *flag != 0);
    return std::optional<PromptScope>{std::move(scope)};
}

// Returns false and stores nothing when no scope is open, so calling it twice is harmless: the
// second call finds the boundary the first one stored. True means a boundary row was added.
Result<bool> close_prompt_scope(Connection& connection, std::string_view project_id, std::string_view session_id,
                                std::string_view ts) {
    std::optional<std::string> ticket;
    {
        auto statement = connection.prepare(kOpenScopeTicket);
        if (!statement) return fail(statement.error());
        statement->bind_all(project_id, session_id, kScopeBoundarySpan);
        auto row = rows::step_wrapped<std::optional<std::string>>(
            *statement, [](const Statement& r) { return rows::read_optional_text(r, 0); });
        if (!row) return fail(std::move(row.error()));
        // No row means there is nothing to close. A row with a NULL ticket is still an open scope
        // and goes on to get a boundary without a ticket.
        if (!*row) return false;
        ticket = std::move(**row);
    }
    NewSessionUtterance boundary;
    // The boundary takes the ticket of the scope it closes, so reads by that ticket return both.
    if (ticket) boundary.task_id_at_call = *ticket;
    boundary.project_id = project_id;
    boundary.session_id = session_id;
    boundary.span = kScopeBoundarySpan;
    // An empty array, because the insert rejects a paths_json that is not a JSON array.
    boundary.paths_json = "[]";
    boundary.ts = ts;
    // Source, class and span must match what kBoundaryAfter and kOpenScopeTicket test for;
    // otherwise the row would be stored but the scope would stay open.
    boundary.source = UtteranceSource::Prompt;
    boundary.utterance_class = UtteranceClass::PromptScope;
    auto stored = insert_session_utterance(connection, boundary);
    if (!stored) return fail(stored.error());
    return true;
}

// Newest first by ts, with ties broken by the later stored row. SQLite reads a negative limit as
// no limit, and zero returns no rows.
Result<std::vector<SessionUtterance>> session_utterances(Connection& connection, std::string_view project_id,
                                                         std::string_view session_id, std::int64_t limit) {
    auto statement = connection.prepare(kSession);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id, session_id, limit);
    return collect_utterances(*statement);
}

}  // namespace kestrune::db::queries
