/*
 * Reads, writes and deletes single rows of the twelve synced kinds, with JSON as their form
 * outside the database. row_spec_for turns an entity name into a RowSpec, and the row functions
 * use that spec to pick a fixed text or to build an INSERT or UPDATE from its columns, with the
 * row's values bound as parameters. The fixed texts are built on first use and found by the spec's
 * place in kRowSpecs, so a spec passed in must be an element of that array and not a copy. No
 * function here opens a transaction; writes that belong together need one from the caller.
 */
#include "db/queries/sync_rows.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/rows/collect.hpp"
#include "db/rows/column_read.hpp"
#include "db/rows/row_steps.hpp"
#include "util/json/writer.hpp"

namespace kestrune::db::queries {

namespace {

using namespace std::string_view_literals;

// In each of these lists id must come first: the write functions start at index 1 to keep it out
// of the columns they set. The order is also that of the SELECT and of the names paired with its
// results.
constexpr std::array kProjectColumns = {"id"sv,        "name"sv,      "description"sv,     "goal_statement"sv,
                                        "tech_stack"sv, "constraints"sv, "non_goals"sv,     "drift_threshold"sv,
                                        "created_at"sv, "updated_at"sv};
constexpr std::array kPhaseColumns = {"id"sv,           "project_id"sv, "name"sv,         "phase_order"sv,
                                      "status"sv,       "description"sv, "acceptance_criteria"sv, "boundary"sv,
                                      "deliverables"sv, "dependencies"sv, "path_globs"sv,  "created_at"sv,
                                      "updated_at"sv};
constexpr std::array kTaskColumns = {"id"sv,          "phase_id"sv,   "name"sv,
                                     "status"sv,      "spec"sv,       "constraints"sv,
                                     "acceptance_criteria"sv, "context_dependencies"sv, "task_order"sv,
                                     "assignee_user_id"sv, "created_at"sv, "updated_at"sv};
constexpr std::array kTaskCommentColumns = {"id"sv, "task_id"sv, "author_kind"sv, "author_detail"sv, "body"sv,
                                            "created_at"sv};
constexpr std::array kDecisionColumns = {"id"sv,        "project_id"sv, "task_id"sv,    "decision"sv,
                                         "rationale"sv, "alternatives_considered"sv, "made_by"sv, "agent_name"sv,
                                         "forbids"sv,   "created_at"sv};
constexpr std::array kContextNodeColumns = {"id"sv,      "project_id"sv, "name"sv,     "type"sv,
                                            "scope_level"sv, "scope_name"sv, "content"sv, "active"sv,
                                            "phase_id"sv, "task_id"sv,   "created_at"sv, "updated_at"sv};
constexpr std::array kContextEdgeColumns = {"id"sv,     "source_node_id"sv, "target_node_id"sv, "relationship"sv,
                                            "origin"sv, "confidence"sv,     "signals_json"sv,   "created_at"sv};
constexpr std::array kFileMappingColumns = {"id"sv, "project_id"sv, "glob_pattern"sv, "context_node_id"sv,
                                            "created_at"sv};
constexpr std::array kHookColumns = {"id"sv,     "project_id"sv, "name"sv,          "trigger_event"sv, "tool_filter"sv,
                                     "action"sv, "drift_threshold"sv, "fail_mode"sv, "priority"sv,     "active"sv,
                                     "system_origin"sv, "install_targets"sv, "created_at"sv};
constexpr std::array kEnforcementProposalColumns = {"id"sv,         "project_id"sv, "target_kind"sv, "target_ref"sv,
                                                    "payload"sv,    "enforceable"sv, "reason"sv,     "status"sv,
                                                    "source"sv,     "item_text"sv,  "created_at"sv};
constexpr std::array kTaskReportColumns = {"id"sv,       "task_id"sv,   "created_at"sv,       "agent_session_hint"sv,
                                           "definitions"sv, "premises"sv, "analysis"sv,        "edge_cases"sv,
                                           "counterexample"sv, "formal_conclusion"sv, "answer"sv};
constexpr std::array kTaxonomyEntryColumns = {"id"sv,     "project_id"sv, "canonical"sv, "synonym"sv,
                                              "domain"sv, "source"sv,     "active"sv,    "created_at"sv};

// The first text is the entity name, the second the table; they differ for decision, which is
// stored in decision_log. The size 12 is repeated in fixed_texts, so a new kind changes both, and
// a kind without a project_id column also needs an owner query there.
const std::array<RowSpec, 12> kRowSpecs = {{
    {"project", "project", kProjectColumns},
    {"phase", "phase", kPhaseColumns},
    {"task", "task", kTaskColumns},
    {"task_comment", "task_comment", kTaskCommentColumns},
    {"decision", "decision_log", kDecisionColumns},
    {"context_node", "context_node", kContextNodeColumns},
    {"context_edge", "context_edge", kContextEdgeColumns},
    {"file_mapping", "file_mapping", kFileMappingColumns},
    {"hook", "hook", kHookColumns},
    {"enforcement_proposal", "enforcement_proposal", kEnforcementProposalColumns},
    {"task_report", "task_report", kTaskReportColumns},
    {"taxonomy_entry", "taxonomy_entry", kTaxonomyEntryColumns},
}};

// Owner queries of the kinds whose ownership path runs through another table; every other kind
// has its own `project_id` (a project row is its own owner).
constexpr std::string_view kTaskOwner = "SELECT ph.project_id FROM task t JOIN phase ph ON ph.id = t.phase_id WHERE t.id = ?1";
// Selecting the id from the table, and not echoing the parameter, makes a project that does not
// exist yield no row.
constexpr std::string_view kProjectOwner = "SELECT id FROM project WHERE id = ?1";
// With inner joins a break anywhere in the path from report to task to phase yields no row, the
// same answer as for a report that does not exist.
constexpr std::string_view kTaskReportOwner =
    "SELECT ph.project_id FROM task_report x JOIN task t ON t.id = x.task_id JOIN phase ph ON ph.id = t.phase_id "
    "WHERE x.id = ?1";
constexpr std::string_view kTaskCommentOwner =
    "SELECT ph.project_id FROM task_comment x JOIN task t ON t.id = x.task_id JOIN phase ph ON ph.id = t.phase_id "
    "WHERE x.id = ?1";
// The source node alone decides the owner. The target may lie in another project without this
// query noticing, which is why target_node_id is listed among the references below.
constexpr std::string_view kContextEdgeOwner =
    "SELECT n.project_id FROM context_edge e JOIN context_node n ON n.id = e.source_node_id WHERE e.id = ?1";

// These columns point at other rows but do not decide the owner. Links that the owner queries
// follow, such as a task's phase_id, are not repeated here.
constexpr std::array kDecisionReferences = {RowReference{"task_id", "task"}};
constexpr std::array kContextNodeReferences = {RowReference{"phase_id", "phase"}, RowReference{"task_id", "task"}};
constexpr std::array kContextEdgeReferences = {RowReference{"target_node_id", "context_node"}};
constexpr std::array kFileMappingReferences = {RowReference{"context_node_id", "context_node"}};

// The per-kind texts that never change, built once.
struct FixedTexts {
    std::string select;      // "SELECT <columns> FROM <table> WHERE id = ?1"
    std::string owner;       // empty: no ownership rule
    std::string remove;      // "DELETE FROM <table> WHERE id = ?1"
    // The names in the order of `select`, as read_row_json hands them to the row reader.
    std::vector<std::string> column_names;
};

std::string join_columns(std::span<const std::string_view> columns) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += ", ";
        out += columns[i];
    }
    return out;
}

// Entry i belongs to kRowSpecs[i]. The static is initialized once even if several threads make the
// first call together, and it is only read afterwards.
const std::array<FixedTexts, 12>& fixed_texts() {
    static const std::array<FixedTexts, 12> texts = [] {
        std::array<FixedTexts, 12> out;
        for (std::size_t i = 0; i < kRowSpecs.size(); ++i) {
            const RowSpec& spec = kRowSpecs[i];
            out[i].select = fmt::format("SELECT {} FROM {} WHERE id = ?1", join_columns(spec.columns), spec.table);
            out[i].remove = fmt::format("DELETE FROM {} WHERE id = ?1", spec.table);
            for (auto column : spec.columns) out[i].column_names.emplace_back(column);
            // The five kinds named here have no project_id column. For the others the last branch
            // builds the text, for phase "SELECT project_id FROM phase WHERE id = ?1". A kind that
            // fits no branch keeps an empty owner, which row_owner answers with none.
            if (spec.entity == "task") out[i].owner = kTaskOwner;
            else if (spec.entity == "project") out[i].owner = kProjectOwner;
            else if (spec.entity == "task_report") out[i].owner = kTaskReportOwner;
            else if (spec.entity == "task_comment") out[i].owner = kTaskCommentOwner;
            else if (spec.entity == "context_edge") out[i].owner = kContextEdgeOwner;
            else if (spec.has_column("project_id")) out[i].owner = fmt::format("SELECT project_id FROM {} WHERE id = ?1", spec.table);
        }
        return out;
    }();
    return texts;
}

const FixedTexts& texts_of(const RowSpec& spec) {
    // The index is the distance from the start of the array, so the task spec, third in kRowSpecs,
    // gives 2. For a copied RowSpec the subtraction would have no meaning.
    return fixed_texts()[static_cast<std::size_t>(&spec - kRowSpecs.data())];
}

Result<Statement> prepare_row_statement(Connection& connection, std::string_view sql) {
    return connection.prepare(sql);
}

// Appends "?1, ?2, ?3" for a count of 3. The numbers start at 1, as bind indexes do.
void append_placeholders(std::string& sql, std::size_t count) {
    for (std::size_t i = 1; i <= count; ++i) {
        if (i > 1) sql += ", ";
        fmt::format_to(std::back_inserter(sql), "?{}", i);
    }
}

// "UPDATE <table> SET a = ?1, b = ?2 WHERE id = ?3"; no columns: no statement.
Result<void> run_patch(Connection& connection, const RowSpec& spec, std::string_view id,
                       std::span<const std::string_view> columns, std::span<const Value> values) {
    if (columns.empty()) return {};
    std::string sql = fmt::format("UPDATE {} SET ", spec.table);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        fmt::format_to(std::back_inserter(sql), "{}{} = ?{}", i ? ", " : "", columns[i], i + 1);
    }
    fmt::format_to(std::back_inserter(sql), " WHERE id = ?{}", columns.size() + 1);
    auto statement = prepare_row_statement(connection, sql);
    if (!statement) return fail(statement.error());
    // The SQL is numbered by `columns` and the binding by `values`, so both must have the same
    // length; with a value missing, the id would be bound to a column's parameter.
    for (std::size_t i = 0; i < values.size(); ++i) statement->bind(static_cast<int>(i + 1), values[i]);
    statement->bind(static_cast<int>(values.size() + 1), std::string(id));
    // The number of changed rows is not passed on: an id with no row is a success that changed
    // nothing.
    if (auto ran = statement->run(); !ran) return fail(ran.error());
    return {};
}

}  // namespace

bool RowSpec::has_column(std::string_view column) const {
    for (auto c : columns) {
        if (c == column) return true;
    }
    return false;
}

std::span<const RowSpec> row_specs() { return kRowSpecs; }

// Matches the entity name and not the table, so "decision" is found and "decision_log" gives
// nullptr. The pointer leads into kRowSpecs, as texts_of needs, and stays valid while the program
// runs.
const RowSpec* row_spec_for(std::string_view entity) {
    for (const RowSpec& spec : kRowSpecs) {
        if (spec.entity == entity) return &spec;
    }
    return nullptr;
}

// Chooses the SQL type by the JSON type, since SQLite has no boolean and no array or object of its
// own: true becomes 1, and a list or object becomes its JSON text.
Value json_to_sql_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return nullptr;
        case nlohmann::json::value_t::boolean: return static_cast<std::int64_t>(value.get<bool>() ? 1 : 0);
        case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
        // The parser gives non-negative whole numbers this type, so a plain 5 comes through here.
        // Up to 9223372036854775807 the value stays an exact integer; one more no longer fits the
        // signed 64 bits of an SQLite integer and becomes a double, which may round it.
        case nlohmann::json::value_t::number_unsigned: {
            const auto u = value.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
            return static_cast<double>(u);
        }
        case nlohmann::json::value_t::number_float: return value.get<double>();
        case nlohmann::json::value_t::string: return value.get<std::string>();
        default: return util::json::write(value);
    }
}

// The JSON has just the columns of the spec, so local state such as report_hook_enabled does not
// appear in it. An id with no row gives none and not an error.
Result<std::optional<nlohmann::json>> read_row_json(Connection& connection, const RowSpec& spec, std::string_view id) {
    const FixedTexts& texts = texts_of(spec);
    auto statement = prepare_row_statement(connection, texts.select);
    if (!statement) return fail(statement.error());
    statement->bind(1, std::string(id));
    auto row = rows::next_row_as_json(*statement, texts.column_names);
    if (!row) return fail(AppError(std::move(row.error())));
    return std::move(*row);
}

// Names just the columns that `row` contains and leaves the others to the table's defaults. The id
// comes from the argument, even if `row` has one, and members unknown to the spec are ignored. A
// file_mapping row with only glob_pattern gives "INSERT INTO file_mapping (id, glob_pattern)
// VALUES (?1, ?2)".
Result<void> insert_row(Connection& connection, const RowSpec& spec, std::string_view id, const nlohmann::json& row,
                        std::span<const ExtraColumn> extra) {
    std::vector<std::string_view> columns{"id"};
    std::vector<const nlohmann::json*> members;
    for (std::size_t i = 1; i < spec.columns.size(); ++i) {
        auto member = row.find(spec.columns[i]);
        if (member == row.end()) continue;
        columns.push_back(spec.columns[i]);
        // Points into `row` without copying; the value is converted when it is bound below.
        members.push_back(&*member);
    }
    bool report_hook_named = false;
    for (const auto& [column, _] : extra) {
        columns.push_back(column);
        // A caller that passes report_hook_enabled itself decides its value, and the 1 below is
        // then not added.
        report_hook_named = report_hook_named || column == "report_hook_enabled";
    }
    // Every project starts with the report hook on; it is local state, never part of a row.
    const bool add_report_hook = spec.table == "project" && !report_hook_named;
    if (add_report_hook) columns.push_back("report_hook_enabled");
    std::string sql = fmt::format("INSERT INTO {} ({}) VALUES (", spec.table, join_columns(columns));
    append_placeholders(sql, columns.size());
    sql += ")";
    auto statement = prepare_row_statement(connection, sql);
    if (!statement) return fail(statement.error());
    int index = 1;
    // Values are bound in the order in which the names were added: id, members of the row, extra
    // columns, report hook. A change to one order needs the same change to the other, or values
    // land in the wrong columns.
    statement->bind(index++, std::string(id));
    for (const nlohmann::json* member : members) statement->bind(index++, json_to_sql_value(*member));
    for (const auto& [_, value] : extra) statement->bind(index++, value);
    if (add_report_hook) statement->bind(index, std::int64_t{1});
    if (auto ran = statement->run(); !ran) return fail(ran.error());
    return {};
}

// A member that is absent leaves its column alone, while a JSON null sets it to NULL. For a phase,
// {"name": "B", "boundary": null} gives "UPDATE phase SET name = ?1, boundary = ?2 WHERE id = ?3".
// A patch with no known member runs no statement and succeeds, and an id inside it is ignored.
Result<void> patch_row(Connection& connection, const RowSpec& spec, std::string_view id, const nlohmann::json& patch) {
    std::vector<std::string_view> columns;
    std::vector<Value> values;
    for (std::size_t i = 1; i < spec.columns.size(); ++i) {
        auto member = patch.find(spec.columns[i]);
        if (member == patch.end()) continue;
        columns.push_back(spec.columns[i]);
        values.push_back(json_to_sql_value(*member));
    }
    return run_patch(connection, spec, id, columns, values);
}

namespace {

constexpr std::string_view kColumnDefaults = "SELECT name, dflt_value, \"notnull\" FROM pragma_table_info(?1)";

// Read from the live schema at each rewrite, so the defaults need not be kept a second time in
// this code.
struct DeclaredColumn {
    std::string name;
    std::optional<std::string> expression;  // its default
    bool not_null = false;
};

rows::StepOutcome<DeclaredColumn, AppError> next_declared_column(Statement& statement) {
    return rows::step_wrapped<DeclaredColumn>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        DeclaredColumn column{read.text(0), read.optional_text(1), read.flag(2)};
        return read.finish(std::move(column));
    });
}

// The value an insert gives a column it does not name: its default, evaluated (the expression is
// the schema's own text), NULL without one; none where the column is NOT NULL with no default.
Result<std::optional<Value>> column_default(Connection& connection, const std::optional<std::string>& expression,
                                            bool not_null) {
    if (!expression) return not_null ? std::optional<Value>{} : std::optional<Value>{Value{nullptr}};
    // The schema gives the default as SQL source, so it has to be run to become a value: the
    // source 'open', quotes included, yields the text open, and 0 yields an integer. A default
    // that reads the clock gives the time of this call.
    auto value = connection.query_value(fmt::format("SELECT {}", *expression));
    if (!value) return fail(value.error());
    return std::optional<Value>{value->value_or(Value{nullptr})};
}

}  // namespace

// Unlike patch_row, a column that `row` lacks does not keep its old value but goes back to its
// default, as if the row had been inserted anew. For a hook with {"name": "x"} and `kept` holding
// priority, name is set, priority stays and active gets its schema default. The values are
// gathered before the one UPDATE, so a default that fails to evaluate leaves the row as it was.
Result<void> rewrite_row(Connection& connection, const RowSpec& spec, std::string_view id, const nlohmann::json& row,
                         std::span<const std::string> kept) {
    auto declared = rows::select_rows(connection, kColumnDefaults, next_declared_column, std::string(spec.table));
    if (!declared) return fail(declared.error());
    std::vector<std::string_view> columns;
    std::vector<Value> values;
    for (std::size_t i = 1; i < spec.columns.size(); ++i) {
        const std::string_view column = spec.columns[i];
        // Tested before the row's own members, so a kept column stays even when `row` brings a
        // value for it.
        if (std::find(kept.begin(), kept.end(), column) != kept.end()) continue;
        if (auto member = row.find(column); member != row.end()) {
            columns.push_back(column);
            values.push_back(json_to_sql_value(*member));
            continue;
        }
        auto found = std::find_if(declared->begin(), declared->end(), [&](const DeclaredColumn& d) { return d.name == column; });
        // The spec names a column that the table does not declare; there is no default to restore,
        // so it is passed over.
        if (found == declared->end()) continue;
        auto fallback = column_default(connection, found->expression, found->not_null);
        if (!fallback) return fail(fallback.error());
        // A NOT NULL column without a default has nothing to go back to. Setting NULL would fail
        // the whole UPDATE, so the present value stays.
        if (!*fallback) continue;
        columns.push_back(column);
        values.push_back(std::move(**fallback));
    }
    return run_patch(connection, spec, id, columns, values);
}

Result<void> patch_columns(Connection& connection, const RowSpec& spec, std::string_view id,
                           std::span<const ExtraColumn> columns) {
    std::vector<std::string_view> names;
    std::vector<Value> values;
    for (const auto& [name, value] : columns) {
        // Column names become SQL text: only the kind's own are taken.
        auto known = std::find(spec.columns.begin() + 1, spec.columns.end(), name);
        // The search starts after the first column, so id is refused like an unknown name. This
        // return comes before the UPDATE, so one bad name leaves the other columns unwritten too.
        if (known == spec.columns.end()) return fail(AppError::invalid(fmt::format("{}: no column {}", spec.entity, name)));
        names.push_back(*known);
        values.push_back(value);
    }
    return run_patch(connection, spec, id, names, values);
}

Result<bool> delete_row(Connection& connection, const RowSpec& spec, std::string_view id) {
    auto statement = prepare_row_statement(connection, texts_of(spec).remove);
    if (!statement) return fail(statement.error());
    statement->bind(1, std::string(id));
    auto removed = statement->run();
    if (!removed) return fail(removed.error());
    // False says that no row had this id, which is not an error, so deleting twice is harmless to
    // the caller.
    return *removed > 0;
}

// Keeps apart a kind without an ownership rule (none), an id without a row (a default RowOwner), a
// row that belongs to no project (Global) and one that does (Project, with its id).
Result<std::optional<RowOwner>> row_owner(Connection& connection, const RowSpec& spec, std::string_view id) {
    const std::string& sql = texts_of(spec).owner;
    if (sql.empty()) return std::optional<RowOwner>{};
    auto statement = prepare_row_statement(connection, sql);
    if (!statement) return fail(statement.error());
    statement->bind(1, std::string(id));
    auto has_row = statement->step();
    if (!has_row) return fail(has_row.error());
    // For kinds owned through other tables this also covers a row whose path to a project is
    // broken.
    if (!*has_row) return std::optional<RowOwner>{RowOwner{}};
    auto owner = rows::read_optional_text(*statement, 0);
    if (!owner) return fail(AppError(std::move(owner.error())));
    // The row exists but its project_id is NULL, which must not be taken for a missing row.
    if (!*owner) return std::optional<RowOwner>{RowOwner{RowOwner::State::Global, {}}};
    return std::optional<RowOwner>{RowOwner{RowOwner::State::Project, std::move(**owner)}};
}

// An empty span means that there is nothing to check beyond the owner. The spans view constants,
// so a caller may keep them.
std::span<const RowReference> row_references(const RowSpec& spec) {
    if (spec.entity == "decision") return kDecisionReferences;
    if (spec.entity == "context_node") return kContextNodeReferences;
    if (spec.entity == "context_edge") return kContextEdgeReferences;
    if (spec.entity == "file_mapping") return kFileMappingReferences;
    return {};
}

}  // namespace kestrune::db::queries
