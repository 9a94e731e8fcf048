// The flags view tree as the answer writer turns it into text: every member present in table
// order, absent options and unanswered items as null, a non-finite score as null.
#include "api/records/task_flags_form.hpp"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/json/writer.hpp"

namespace kestrune::api::records {
namespace {

// Runs both steps, the tree and then its text, so the tests below see what the two produce
// together.
std::string text_of(const TaskFlagsView& view) { return util::json::write(task_flags_view_to_json(view)); }

// Empty lists are written as [] and not null, and "whole" stays an object even when nothing was
// answered.
TEST(TaskFlagsForm, TaskWithoutReceiptStillHasAllMembers) {
    EXPECT_EQ(text_of(TaskFlagsView{}),
              R"({"receipt_id":null,"awaiting":false,"verdict":null,"groups":[],"earlier_actions":[],)"
              R"("whole":{"answer":null,"applicable":false,"reason":null,"can_send_back":false}})");
}

TEST(TaskFlagsForm, FullViewKeepsNestedOrders) {
    FlagItem answered;
    answered.label_key = "lk1";
    answered.hash = "h1";
    answered.group = "off plan";
    answered.paths = {"src/a.rs", "src/b.rs"};
    // The second score is NaN: its entry keeps the path and writes "p":null, so the list does not
    // get shorter.
    answered.flagged = {{"src/a.rs", 0.75}, {"src/b.rs", std::numeric_limits<double>::quiet_NaN()}};
    answered.provenance_class = "agent";
    answered.justification = "needed \"it\"";
    // Positional: action, to_task_id, to_task_name, at.
    answered.answer = FlagAnswer{"move_existing", "t2", "Other task", "2025-01-01T00:00:00.000Z"};
    answered.still_there = true;
    // Ten positional strings in the order the JSON lists them, from id to to_task_name. The
    // compiler cannot catch two swapped ones, but the expected text does. The second move ends in
    // two empty optionals, which become null for decided_at and to_task_name.
    answered.moves = {
        PendingMove{"mv1", "r1", "src/a.rs", "t1", "t2", "user", "confirmed", "c1", "d1", "Other task"},
        PendingMove{"mv2", "r1", "src/b.rs", "t1", "t3", "same_blob", "pending", "c2", std::nullopt, std::nullopt},
    };
    // Sets no paths, justification, answer, still_there or moves, so the expected text shows their
    // defaults: [], null, null, false and []. Its score of 1.0 keeps the decimal.
    FlagItem open;
    open.label_key = "lk2";
    open.hash = "h2";
    open.group = "g";
    open.flagged = {{"x", 1.0}};
    open.provenance_class = "unknown";

    TaskFlagsView view;
    view.receipt_id = "r1";
    view.awaiting = true;
    view.verdict = "accepted";
    // Copies the items, so they must be complete by now; a later change to answered or open would
    // not reach the view.
    view.groups = {answered, open};
    view.earlier_actions = {"keep", "send_back"};
    // An answer for the whole ticket has just an action and a time, without the target task that
    // FlagAnswer carries.
    view.whole = WholeTicketAnswer{TicketAnswer{"send_back", "2025-01-02T00:00:00.000Z"}, true, "all flagged", true};

    EXPECT_EQ(text_of(view),
              R"({"receipt_id":"r1","awaiting":true,"verdict":"accepted","groups":[)"
              R"({"label_key":"lk1","hash":"h1","group":"off plan","paths":["src/a.rs","src/b.rs"],)"
              R"("flagged":[{"path":"src/a.rs","p":0.75},{"path":"src/b.rs","p":null}],)"
              R"("provenance_class":"agent","justification":"needed \"it\"",)"
              R"("answer":{"action":"move_existing","to_task_id":"t2","to_task_name":"Other task","at":"2025-01-01T00:00:00.000Z"},)"
              R"("still_there":true,"moves":[)"
              R"({"id":"mv1","receipt_id":"r1","path":"src/a.rs","from_task_id":"t1","to_task_id":"t2","source":"user",)"
              R"("status":"confirmed","created_at":"c1","decided_at":"d1","to_task_name":"Other task"},)"
              R"({"id":"mv2","receipt_id":"r1","path":"src/b.rs","from_task_id":"t1","to_task_id":"t3","source":"same_blob",)"
              R"("status":"pending","created_at":"c2","decided_at":null,"to_task_name":null}]},)"
              R"({"label_key":"lk2","hash":"h2","group":"g","paths":[],"flagged":[{"path":"x","p":1.0}],)"
              R"("provenance_class":"unknown","justification":null,"answer":null,"still_there":false,"moves":[]}],)"
              R"("earlier_actions":["keep","send_back"],)"
              R"("whole":{"answer":{"action":"send_back","at":"2025-01-02T00:00:00.000Z"},"applicable":true,)"
              R"("reason":"all flagged","can_send_back":true}})");
}

// File paths come from the repository and need not be UTF-8; the answer is written lossily.
TEST(TaskFlagsForm, PathThatIsNotUtf8IsWrittenLossily) {
    FlagItem item;
    // E9 opens a three-byte UTF-8 sequence, but a "." follows. That one byte is replaced by
    // U+FFFD, the bytes EF BF BD, and the text around it is kept.
    item.paths = {"src/caf\xE9.txt"};
    TaskFlagsView view;
    view.groups = {item};
    const std::string text = text_of(view);
    EXPECT_NE(text.find("\"paths\":[\"src/caf\xEF\xBF\xBD.txt\"]"), std::string::npos) << text;
}

// The flag answer places the tree beside its own member, after the tree's members were added.
TEST(TaskFlagsForm, MemberWritersAppendToTheObjectGiven) {
    // ordered_json keeps insertion order. The plain json type sorts its keys and would put
    // "earlier_actions" before "first".
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["first"] = 1;
    // The writers add to what the object already holds, so the order of these calls is the order
    // of the members in the text.
    json_tree_field_earlier_actions(object, {"move_new"});
    json_tree_field_whole(object, WholeTicketAnswer{std::nullopt, true, std::nullopt, false});
    EXPECT_EQ(util::json::write(object),
              R"({"first":1,"earlier_actions":["move_new"],)"
              R"("whole":{"answer":null,"applicable":true,"reason":null,"can_send_back":false}})");
}

}  // namespace
}  // namespace kestrune::api::records
