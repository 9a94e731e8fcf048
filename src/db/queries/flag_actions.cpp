/*
 * Writes flag answers, links them to verdicts and reads them back as ids, yes/no answers or whole
 * rows. An insert prepares its id, time and path list before its one statement runs, so a value
 * that fails conversion leaves no row. Whole-row reads share one step that hands each row to
 * flag_action_from_row, which rejects a row it cannot interpret. Which answer is newest is settled
 * in SQL, by created_at as text and then by rowid.
 */
#include "db/queries/flag_actions.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"
#include "db/stored_values.hpp"
#include "util/json/reader.hpp"

namespace kestrune::db::queries {

namespace {

// verdict_id is left out, so a new row keeps the column's default until kLink names its verdict.
constexpr std::string_view kInsert =
    "INSERT INTO flag_action (id, project_id, task_id, receipt_id, label_key, action, to_task_id, paths_json, "
    "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view kLink = "UPDATE flag_action SET verdict_id = ?2 WHERE id = ?1";
constexpr std::string_view kExistsForVerdict = "SELECT 1 FROM flag_action WHERE verdict_id = ?1 LIMIT 1";
constexpr std::string_view kTaskHasLabelled =
    "SELECT 1 FROM flag_action WHERE task_id = ?1 AND label_key IS NOT NULL LIMIT 1";
// The inner query picks one rowid per label. With rowid 3 and rowid 5 both stamped 10:00 for one
// label, only 5 is returned. The column order is the one flag_action_from_row reads by position.
constexpr std::string_view kLatestPerLabel =
    "SELECT f.id, f.project_id, f.task_id, f.receipt_id, f.label_key, f.action, f.to_task_id, f.paths_json, "
    "f.created_at FROM flag_action f WHERE f.task_id = ?1 AND f.label_key IS NOT NULL AND f.rowid = "
    "(SELECT g.rowid FROM flag_action g WHERE g.task_id = f.task_id AND g.label_key = f.label_key "
    "ORDER BY g.created_at DESC, g.rowid DESC LIMIT 1) ORDER BY f.created_at, f.rowid";
// IS lets an absent key match the whole-ticket answers (label_key NULL).
constexpr std::string_view kLatestForLabel =
    "SELECT id, project_id, task_id, receipt_id, label_key, action, to_task_id, paths_json, created_at "
    "FROM flag_action WHERE task_id = ?1 AND label_key IS ?2 ORDER BY created_at DESC, rowid DESC LIMIT 1";
// The given answer is joined in as w, so an unknown id yields no rows. If w is rowid 4 at 10:00,
// rowid 6 at 10:00 counts as after it; rowid 2 at 10:00 and w itself do not.
constexpr std::string_view kIdsAfter =
    "SELECT f.id FROM flag_action f JOIN flag_action w ON w.id = ?2 WHERE f.task_id = ?1 AND "
    "(f.created_at > w.created_at OR (f.created_at = w.created_at AND f.rowid > w.rowid))";
constexpr std::string_view kLastOtherVerdict =
    "SELECT COALESCE(MAX(v.created_at), '') FROM receipt_verdict v JOIN ticket_receipt r ON r.id = v.receipt_id "
    "WHERE r.task_id = ?1 AND r.id <> ?2";
// The bound is inclusive: an answer stamped exactly ?3 counts, unlike the strict comparison in
// flag_actions_after_last_verdict.
constexpr std::string_view kAnsweredSince =
    "SELECT 1 FROM flag_action WHERE task_id = ?1 AND label_key IS ?2 AND created_at >= ?3 LIMIT 1";

// Zero-based positions in kFlagActionColumns. They are named because the same number reads the
// column and labels its conversion failure.
constexpr int kActionColumn = 5;
constexpr int kPathsColumn = 7;

auto action_step = [](Statement& stmt) {
    return rows::step_wrapped<FlagAction>(stmt, [](const Statement& row) { return flag_action_from_row(row); });
};

// A JSON array of texts, or none.
std::optional<std::vector<std::string>> read_paths(std::string_view text) {
    // An empty array is a valid empty list and differs from none. One element that is not text
    // rejects the whole value: ["a", 1] gives none, not a list holding "a".
    auto parsed = util::json::parse(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<std::string> paths;
    paths.reserve(parsed->size());
    for (const auto& element : *parsed) {
        if (!element.is_string()) return std::nullopt;
        paths.push_back(element.get<std::string>());
    }
    return paths;
}

template <typename... Args>
Result<bool> has_row(Connection& connection, std::string_view sql, Args&&... args) {
    // Two layers come back: the outer one is the statement's failure, the inner one tells whether
    // there was a row. The statements select the constant 1, so the value itself is not looked at.
    auto found = connection.query_value(sql, std::forward<Args>(args)...);
    if (!found) return fail(found.error());
    return found->has_value();
}

}  // namespace

std::string_view flag_action_kind_text(FlagActionKind kind) {
    switch (kind) {
        case FlagActionKind::Keep: return "keep";
        case FlagActionKind::MoveExisting: return "move_existing";
        case FlagActionKind::MoveNew: return "move_new";
        case FlagActionKind::SendBack: return "send_back";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind lacks its text.
    return "keep";
}

// Compares against the texts the writer uses, so both directions share one spelling. A new kind
// has to be added to this list too, or its stored rows become unreadable.
std::optional<FlagActionKind> parse_flag_action_kind(std::string_view text) {
    for (auto kind : {FlagActionKind::Keep, FlagActionKind::MoveExisting, FlagActionKind::MoveNew,
                      FlagActionKind::SendBack}) {
        if (text == flag_action_kind_text(kind)) return kind;
    }
    return std::nullopt;
}

std::expected<FlagAction, core::DbError> flag_action_from_row(const Statement& row) {
    rows::RowReader read(row);
    const std::string action = read.text(kActionColumn);
    const std::string paths_json = read.text(kPathsColumn);
    FlagAction item;
    item.id = read.text(0);
    item.project_id = read.text(1);
    item.task_id = read.text(2);
    item.receipt_id = read.optional_text(3);
    item.label_key = read.optional_text(4);
    // Column failures surface here, before action and paths_json are interpreted; otherwise a
    // column of the wrong type would be reported as an unreadable action.
    auto checked = read.finish(std::move(item));
    if (!checked) return checked;
    const auto kind = parse_flag_action_kind(action);
    if (!kind) {
        return std::unexpected(
            rows::text_conversion_failure(kActionColumn, fmt::format("flag_action: unreadable action {:?}", action)));
    }
    checked->action = *kind;
    // Read after the first check, so a failure in this column or in created_at is reported by the
    // second finish.
    checked->to_task_id = read.optional_text(6);
    auto paths = read_paths(paths_json);
    if (!paths) {
        return std::unexpected(
            rows::text_conversion_failure(kPathsColumn, fmt::format("flag_action: unreadable paths {:?}", paths_json)));
    }
    checked->paths = std::move(*paths);
    checked->created_at = read.text(8);
    return read.finish(std::move(*checked));
}

Result<std::string> insert_flag_action(Connection& connection, const NewFlagAction& action) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    // Ordering and comparison work on the text, so all rows need one form: 12:00 at offset +02:00
    // is stored as 10:00:00.000Z and sorts correctly beside other UTC times.
    auto created_at = canonical_timestamp_quoted("flag_action.created_at", action.created_at);
    if (!created_at) return fail(created_at.error());
    auto paths_json = text_array_json("flag_action.paths_json", action.paths);
    if (!paths_json) return fail(paths_json.error());
    auto inserted = connection.execute(kInsert, *id, action.project_id, action.task_id, action.receipt_id,
                                       action.label_key, flag_action_kind_text(action.action), action.to_task_id,
                                       *paths_json, *created_at);
    if (!inserted) return fail(inserted.error());
    return std::move(*id);
}

// The update is unconditional, so linking an answer a second time replaces its earlier verdict.
Result<void> link_flag_action_to_verdict(Connection& connection, std::string_view flag_action_id,
                                         std::string_view verdict_id) {
    auto linked = connection.execute(kLink, flag_action_id, verdict_id);
    if (!linked) return fail(linked.error());
    return {};
}

Result<bool> flag_action_exists_for_verdict(Connection& connection, std::string_view verdict_id) {
    return has_row(connection, kExistsForVerdict, verdict_id);
}

Result<bool> task_has_labelled_flag_action(Connection& connection, std::string_view task_id) {
    return has_row(connection, kTaskHasLabelled, task_id);
}

Result<std::vector<FlagAction>> latest_flag_actions_per_label(Connection& connection, std::string_view task_id) {
    return rows::select_rows(connection, kLatestPerLabel, action_step, task_id);
}

Result<std::optional<FlagAction>> latest_flag_action_for_label(Connection& connection, std::string_view task_id,
                                                               std::optional<std::string_view> label_key) {
    return rows::select_first_row(connection, kLatestForLabel, action_step, task_id, label_key);
}

Result<std::vector<std::string>> flag_action_ids_after(Connection& connection, std::string_view task_id,
                                                        std::string_view flag_action_id) {
    return rows::select_rows(connection, kIdsAfter, rows::next_text_row_wrapped, task_id, flag_action_id);
}

// Takes the newest answer per label first and filters afterwards. That loses nothing: if a label's
// newest answer is not later than the cut-off, none of its older ones is. The two reads belong
// together, so the caller's lock must span the whole call.
Result<std::vector<FlagAction>> flag_actions_after_last_verdict(Connection& connection, std::string_view task_id,
                                                                std::string_view receipt_id,
                                                                const std::vector<std::string>& skip_keys) {
    auto cut_off = connection.query_value(kLastOtherVerdict, task_id, receipt_id);
    if (!cut_off) return fail(cut_off.error());
    // Stays empty when no text came back; any non-empty created_at sorts after it, so nothing is
    // cut off.
    std::string after;
    if (*cut_off) {
        if (const auto* text = std::get_if<std::string>(&**cut_off)) after = *text;
    }
    auto latest = latest_flag_actions_per_label(connection, task_id);
    if (!latest) return fail(latest.error());
    std::vector<FlagAction> kept;
    for (FlagAction& action : *latest) {
        // An answer stamped exactly at the cut-off is dropped. The key test repeats the query's
        // own condition and guards the dereference on the next line.
        if (action.created_at <= after || !action.label_key) continue;
        if (std::find(skip_keys.begin(), skip_keys.end(), *action.label_key) != skip_keys.end()) continue;
        kept.push_back(std::move(action));
    }
    return kept;
}

Result<bool> flag_action_answered_since(Connection& connection, std::string_view task_id,
                                        std::optional<std::string_view> label_key, std::string_view since) {
    return has_row(connection, kAnsweredSince, task_id, label_key, since);
}

}  // namespace kestrune::db::queries
