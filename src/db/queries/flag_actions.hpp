// Flag answers (`flag_action`): every answer of the developer to a flagged item of a receipt, or to
// the ticket as a whole (no label key), one row each, never overwritten; a row changes only to be
// linked to the verdict it produced. The newest answer of a key is the one with the greatest
// `created_at`, and among equal times the one inserted last.
//
// The caller holds the main connection under the labelled lock (and its savepoint where it needs
// one); nothing here locks, begins a transaction or notifies. Times are stored canonical (UTC,
// milliseconds, "Z") and compared as text, so a caller passes `since` in that form.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
class Statement;
}  // namespace kestrune::db

namespace kestrune::db::queries {

enum class FlagActionKind { Keep, MoveExisting, MoveNew, SendBack };
std::string_view flag_action_kind_text(FlagActionKind kind);  // "keep", "move_existing", "move_new", "send_back"
// Exact, case-sensitive comparison of the whole text; none for anything else.
std::optional<FlagActionKind> parse_flag_action_kind(std::string_view text);

struct NewFlagAction {
    std::string project_id;
    std::string task_id;
    std::string receipt_id;
    std::optional<std::string> label_key;  // none: an answer about the whole ticket
    FlagActionKind action = FlagActionKind::Keep;
    std::optional<std::string> to_task_id;
    std::vector<std::string> paths;  // stored as given: no slash normalising, no sorting
    std::string created_at;          // RFC 3339, any offset; stored canonical
};

struct FlagAction {
    std::string id;
    std::string project_id;
    std::string task_id;
    std::optional<std::string> receipt_id;
    std::optional<std::string> label_key;
    FlagActionKind action = FlagActionKind::Keep;
    std::optional<std::string> to_task_id;
    std::vector<std::string> paths;
    std::string created_at;
    bool operator==(const FlagAction&) const = default;
};

// The new row's id. A `created_at` that is not RFC 3339 is refused (kind Other) before inserting:
// `flag_action.created_at is not an RFC 3339 timestamp ("<text>"): <why>`.
Result<std::string> insert_flag_action(Connection& connection, const NewFlagAction& action);
// Succeeds also when no row has the id.
Result<void> link_flag_action_to_verdict(Connection& connection, std::string_view flag_action_id,
                                         std::string_view verdict_id);
Result<bool> flag_action_exists_for_verdict(Connection& connection, std::string_view verdict_id);
Result<bool> task_has_labelled_flag_action(Connection& connection, std::string_view task_id);

// The newest answer of each label key of the task (whole-ticket answers left out), oldest first.
Result<std::vector<FlagAction>> latest_flag_actions_per_label(Connection& connection, std::string_view task_id);
// The newest answer for the key; with no key, the newest whole-ticket answer.
Result<std::optional<FlagAction>> latest_flag_action_for_label(Connection& connection, std::string_view task_id,
                                                               std::optional<std::string_view> label_key);
// Ids of the task's answers recorded after the given one, in no defined order; empty when the given
// id does not exist.
Result<std::vector<std::string>> flag_action_ids_after(Connection& connection, std::string_view task_id,
                                                        std::string_view flag_action_id);
// The newest answer per key made after the latest verdict on any other receipt of the task (strictly
// later, as text), leaving out the keys in `skip_keys`; oldest first.
Result<std::vector<FlagAction>> flag_actions_after_last_verdict(Connection& connection, std::string_view task_id,
                                                                std::string_view receipt_id,
                                                                const std::vector<std::string>& skip_keys);
// True when the task has an answer for the key (none: a whole-ticket answer) at or after `since`.
Result<bool> flag_action_answered_since(Connection& connection, std::string_view task_id,
                                        std::optional<std::string_view> label_key, std::string_view since);

// The SELECT list every whole-row read uses, for statements of other modules that read rows with
// `flag_action_from_row`.
inline constexpr std::string_view kFlagActionColumns =
    "id, project_id, task_id, receipt_id, label_key, action, to_task_id, paths_json, created_at";
// One row selected with `kFlagActionColumns`. An unknown action or a `paths_json` that is not an
// array of texts fails with a conversion failure of that column: `flag_action: unreadable action
// "<text>"` or `flag_action: unreadable paths "<text>"`.
std::expected<FlagAction, core::DbError> flag_action_from_row(const Statement& row);

}  // namespace kestrune::db::queries
