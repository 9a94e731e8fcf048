// Recording the developer's answer to one flag item of a receipt: the claim label of the flagged
// claim (first answer only) with its calibration count, the flag action, the move of the flagged
// files to the target ticket, and the verdict the answers imply once every item is answered —
// one savepoint, all or nothing. Rebuilds of both tickets' receipts are queued after it.
//
// The caller holds the main database lock for the whole call and has checked the answer (the item
// is open, a move has its target). Answer -> claim label / calibration:
//     keep          -> expected      (beta + 1)
//     move_existing -> not_mine      (no count; the label names the target ticket)
//     move_new      -> not_expected  (alpha + 1)
//     send_back     -> not_expected  (alpha + 1)
// Implied verdict of a fully answered receipt: off_plan when any answer moved files to a new
// ticket or sent them back, else on_plan when any kept them, else not_mine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/flag_actions.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::receipt {

using db::queries::FlagActionKind;

struct FlaggedFile {
    std::string path;
    double p_off = 0.0;
};

// One open flag item as the answer needs it (the flags view's item, reduced).
struct FlagAnswerItem {
    std::string hash;
    std::string label_key;  // answers and the claim label are stored under it
    std::vector<FlaggedFile> files;
    std::string provenance_class;
    std::optional<FlagActionKind> latest_action;  // the newest answer recorded for label_key
    bool answer_open = false;                     // that answer no longer settles the item
};

struct FlagAnswer {
    std::string project_id;
    std::string task_id;
    std::string receipt_id;
    FlagAnswerItem item;
    std::vector<FlagAnswerItem> items;  // every open item of the receipt, sheet order, `item` among them
    std::string created_at;             // RFC 3339; the flag action, label and verdict carry it
    std::optional<std::string> to_task_id;
    std::uint32_t ms_to_tap = 0;
    FlagActionKind action = FlagActionKind::Keep;
};

struct FlagAnswerRecorded {
    bool nothing_moved = false;          // a move reattributed no row: nothing was written
    std::optional<std::string> verdict;  // the implied verdict written with the answer
};

// Refuses a move without a target before anything is written (Invalid "to_task_id is required to
// move to a ticket"): a move that cannot happen must not imply a verdict.
Result<FlagAnswerRecorded> record_flag_answer(db::Connection& connection, const FlagAnswer& answer);

// True when the receipt's newest verdict was given on it (not carried forward) and no flag action
// is linked to it yet; false without a verdict.
Result<bool> verdict_unanswered(db::Connection& connection, std::string_view receipt_id);

}  // namespace kestrune::services::receipt
