/*
 * Builds the JSON tree of a task's flags view from the inside out. Small helpers turn texts,
 * flagged paths, answers and moves into subtrees, `flag_item` joins them into one group, and
 * `task_flags_view_to_json` puts the groups between the view's own members. The tree type keeps
 * insertion order, so the order of the assignments is the order in the answer. Nothing is kept
 * between calls.
 */
#include "api/records/task_flags_form.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace kestrune::api::records {

namespace {

using Tree = nlohmann::ordered_json;

// Keeps an absent text apart from an empty one: no value gives null, while an empty string gives
// "".
Tree text_or_null(const std::optional<std::string>& text) { return text ? Tree(*text) : Tree(nullptr); }

Tree texts(const std::vector<std::string>& list) {
    // Starts as an array because a default tree is null: without this an empty list would come out
    // as null instead of [].
    Tree array = Tree::array();
    for (const std::string& text : list) array.push_back(text);
    return array;
}

Tree flagged_path(const FlaggedPath& flagged) {
    Tree object = Tree::object();
    object["path"] = flagged.path;
    // JSON has no form for NaN or infinity, so they are replaced before the tree reaches a writer:
    // 0.25 stays 0.25, NaN becomes null.
    object["p"] = std::isfinite(flagged.p) ? Tree(flagged.p) : Tree(nullptr);
    return object;
}

Tree flag_answer(const FlagAnswer& answer) {
    Tree object = Tree::object();
    object["action"] = answer.action;
    object["to_task_id"] = text_or_null(answer.to_task_id);
    object["to_task_name"] = text_or_null(answer.to_task_name);
    object["at"] = answer.at;
    return object;
}

Tree pending_move(const PendingMove& move) {
    Tree object = Tree::object();
    object["id"] = move.id;
    object["receipt_id"] = move.receipt_id;
    object["path"] = move.path;
    object["from_task_id"] = move.from_task_id;
    object["to_task_id"] = move.to_task_id;
    object["source"] = move.source;
    object["status"] = move.status;
    object["created_at"] = move.created_at;
    object["decided_at"] = text_or_null(move.decided_at);
    object["to_task_name"] = text_or_null(move.to_task_name);
    return object;
}

Tree flag_item(const FlagItem& item) {
    Tree object = Tree::object();
    object["label_key"] = item.label_key;
    object["hash"] = item.hash;
    object["group"] = item.group;
    object["paths"] = texts(item.paths);
    Tree flagged = Tree::array();
    for (const FlaggedPath& path : item.flagged) flagged.push_back(flagged_path(path));
    // Moved to spare a deep copy of the finished array; `flagged` is not used again.
    object["flagged"] = std::move(flagged);
    object["provenance_class"] = item.provenance_class;
    object["justification"] = text_or_null(item.justification);
    // The option is tested before it is dereferenced, and an unanswered item still carries the
    // member, as null.
    object["answer"] = item.answer ? flag_answer(*item.answer) : Tree(nullptr);
    object["still_there"] = item.still_there;
    Tree moves = Tree::array();
    for (const PendingMove& move : item.moves) moves.push_back(pending_move(move));
    object["moves"] = std::move(moves);
    return object;
}

Tree ticket_answer(const TicketAnswer& answer) {
    Tree object = Tree::object();
    object["action"] = answer.action;
    object["at"] = answer.at;
    return object;
}

}  // namespace

// Assigning a new key appends it, so the place of the call decides the member's position; a key
// already there would keep its place and get the new value.
void json_tree_field_earlier_actions(Tree& object, const std::vector<std::string>& actions) {
    object["earlier_actions"] = texts(actions);
}

// `whole` is an object even when nothing was answered: only its `answer` and `reason` turn null,
// and the two booleans are written regardless.
void json_tree_field_whole(Tree& object, const WholeTicketAnswer& whole) {
    Tree value = Tree::object();
    value["answer"] = whole.answer ? ticket_answer(*whole.answer) : Tree(nullptr);
    value["applicable"] = whole.applicable;
    value["reason"] = text_or_null(whole.reason);
    value["can_send_back"] = whole.can_send_back;
    object["whole"] = std::move(value);
}

Tree task_flags_view_to_json(const TaskFlagsView& view) {
    Tree object = Tree::object();
    object["receipt_id"] = text_or_null(view.receipt_id);
    object["awaiting"] = view.awaiting;
    object["verdict"] = text_or_null(view.verdict);
    Tree groups = Tree::array();
    for (const FlagItem& item : view.groups) groups.push_back(flag_item(item));
    object["groups"] = std::move(groups);
    // These two calls come last so that both members follow `groups`.
    json_tree_field_earlier_actions(object, view.earlier_actions);
    json_tree_field_whole(object, view.whole);
    return object;
}

}  // namespace kestrune::api::records
