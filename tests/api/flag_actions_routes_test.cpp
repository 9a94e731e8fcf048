// The flag routes driven through the real router: the flags view of a ticket, and the developer's
// answers — whole-ticket keep and send-back, item keep / move / split / send-back — with what they
// write (flag actions, verdicts, labels, tickets, comments) and the 409 answers of a changed view.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/plan_routes_fixture.hpp"

namespace kestrune::api::testing::flag_actions_routes_test {

using nlohmann::json;

// Receipts are written straight into the tables, so a test decides what a receipt says without
// having to build one. Answers go through the HTTP route, and what they wrote is mostly read back
// with SQL, because the view does not show comments, labels or verdict links.
class FlagRoutesTest : public PlanRoutesTest {
protected:
    void SetUp() override {
        PlanRoutesTest::SetUp();
        // T is the ticket being answered. U is open in the same project and can take its files; D
        // is closed and X belongs to project Q, so both are refused as targets. E has no receipt.
        exec("INSERT INTO phase (id, project_id, name, phase_order, status) VALUES ('ph1', 'P', 'Build', 1, 'active'),"
             " ('phQ', 'Q', 'Other', 1, 'active');"
             "INSERT INTO task (id, phase_id, name, status, spec, created_at) VALUES "
             " ('T', 'ph1', 'Login page', 'review', 'Build the login page', '2026-03-01T10:00:00.000Z'),"
             " ('U', 'ph1', 'Logging', 'in_progress', 'Add logging', '2026-03-01T10:00:00.000Z'),"
             " ('D', 'ph1', 'Done one', 'done', '', '2026-03-01T10:00:00.000Z'),"
             " ('X', 'phQ', 'Elsewhere', 'review', '', '2026-03-01T10:00:00.000Z'),"
             " ('E', 'ph1', 'No receipt', 'review', '', '2026-03-01T10:00:00.000Z');");
    }

    // A receipt of T placing src/a.rs and src/b.rs in the ticket; the check flags src/a.rs.
    void judged_receipt(const std::string& id, const std::string& built_at, const std::string& unexplained = "[]") {
        // The two sources of doubt are separate: unexplained_json feeds the whole-ticket
        // send-back, while the check's files_json makes the flagged item. built_at decides which
        // of several receipts is current. The arguments are pasted into the SQL, so they must not
        // contain a single quote.
        exec("INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, "
             "touched_json, explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, "
             "sections_json) VALUES ('" + id + "', 'T', 'P', 'review', '" + built_at +
             "', 'deterministic-v1', 'h', '[]', '{}', '" + unexplained +
             "', '[]', '[]', '{}', 'review', "
             "'{\"this_ticket\":[\"src/a.rs\",\"src/b.rs\"],\"vcs_count\":0,\"other\":[],\"unverified\":[]}');"
             "INSERT INTO receipt_zerk_check (receipt_id, verdict, files_json, checked_at) VALUES ('" + id +
             "', 'off_plan', '{\"src/a.rs\":0.8}', '2026-03-02T00:00:00.000Z');");
    }
    // The event is matched to T and classed as the agent's, which is what a move needs: it
    // rewrites matched_task_id. The path must be that of a flagged file.
    void agent_change(const std::string& path) {
        exec("INSERT INTO change_event (project_id, timestamp, source, change_type, file_path, matched_task_id, "
             "provenance_class) VALUES ('P', '2026-03-01T11:00:00.000Z', 'file_watch', 'file_modify', '" + path +
             "', 'T', 'agent');");
    }

    static Headers as(const std::string& actor) {
        Headers headers = page();
        // An empty actor leaves the header out altogether, which is a different case from naming
        // an actor who is not the user.
        if (!actor.empty()) headers.emplace_back("X-Kestrune-Actor", actor);
        return headers;
    }
    // The part of the actor after "user:" ends up as the author of the comment that a send-back
    // posts.
    Response answer(const std::string& receipt_id, const json& body, const std::string& actor = "user:alice") {
        return send("POST", "/api/v1/internal/receipts/" + receipt_id + "/flag-actions", as(actor), body.dump());
    }
    json flags(const std::string& task_id = "T") {
        const Response response = internal("GET", "/tasks/" + task_id + "/flags");
        // ASSERT_EQ cannot be used here, as it returns without a value and this method must return
        // one. After a wrong status the body is still parsed.
        EXPECT_EQ(response.http.status, 200) << response.http.body;
        return json_of(response);
    }
    // The body of an answer to the only item of T's view.
    json item_answer(const std::string& action) {
        // The key and hash are read from the view at this moment, so the body goes stale once the
        // item is answered or its claim changes. at(0) throws when the view has no group, so a
        // receipt has to be written first.
        const json group = flags()["groups"].at(0);
        return json{{"action", action}, {"ms_to_tap", 1200}, {"label_key", group["label_key"]}, {"hash", group["hash"]}};
    }
    std::string text(const std::string& sql) {
        // The lock is held until the value has been copied into the returned string.
        auto held = db::db_lock_guard(*state_->db, "test::text");
        auto value = held.guard->query_value(sql);
        return value && *value ? std::get<std::string>(**value) : std::string("<none>");
    }
};

TEST_F(FlagRoutesTest, FlagsViewOfTicketsWithAndWithoutReceipt) {
    // A ticket without a receipt still has a view, an empty one, whereas an unknown ticket below
    // is a 404. Comparing parsed JSON ignores the order of members.
    EXPECT_EQ(json_of(internal("GET", "/tasks/E/flags")),
              json::parse(R"({"receipt_id":null,"awaiting":false,"verdict":null,"groups":[],"earlier_actions":[],
                "whole":{"answer":null,"applicable":false,"reason":null,"can_send_back":false}})"));
    const Response unknown = internal("GET", "/tasks/nope/flags");
    EXPECT_EQ(unknown.http.status, 404);
    EXPECT_EQ(unknown.http.body, error_body("NOT_FOUND", "task nope not found"));
    EXPECT_EQ(send("GET", "/api/v1/internal/tasks/E/flags", page(false)).http.status, 403);

    judged_receipt("R1", "2026-03-02T00:00:00.000Z", R"(["src/b.rs"])");
    const json view = flags();
    EXPECT_EQ(view["receipt_id"], "R1");
    ASSERT_EQ(view["groups"].size(), 1u);
    const json& group = view["groups"][0];
    EXPECT_EQ(group["group"], "src/");
    // Both files of the directory are listed in the group, but only the one named by the check
    // appears under "flagged", with its probability.
    EXPECT_EQ(group["paths"], json::parse(R"(["src/a.rs","src/b.rs"])"));
    EXPECT_EQ(group["flagged"], json::parse(R"([{"path":"src/a.rs","p":0.8}])"));
    EXPECT_EQ(group["answer"], nullptr);
    EXPECT_EQ(group["still_there"], false);
    // True because src/b.rs is unexplained. The refusal test below uses a receipt with no such
    // file and cannot send back.
    EXPECT_EQ(view["whole"]["can_send_back"], true);
}

TEST_F(FlagRoutesTest, RefusalsComeBeforeAnythingIsWritten) {
    judged_receipt("R1", "2026-03-01T00:00:00.000Z");
    judged_receipt("R2", "2026-03-02T00:00:00.000Z");
    struct Case {
        std::string receipt;
        json body;
        std::string actor;
        int status;
        std::string body_text;
    };
    // The rows also fix the order of the checks. "Keep" is a bad action, yet an agent sending it
    // gets 403 and only the user gets 400, so the actor is checked first. Without a label_key the
    // answer is for the whole ticket and needs no ms_to_tap; with one it is for an item and needs
    // both ms_to_tap and hash.
    const Case cases[] = {
        {"R2", {{"action", "Keep"}}, "agent", 403, error_body("FORBIDDEN", "only the user answers a flagged group")},
        {"R2", {{"action", "keep"}}, "", 403, error_body("FORBIDDEN", "only the user answers a flagged group")},
        {"R2", {{"action", "Keep"}}, "user", 400,
         error_body("VALIDATION_ERROR", "action must be one of keep, move_existing, move_new, send_back")},
        {"R2", {{"action", "keep"}, {"ms_to_tap", 86400001}}, "user", 400,
         error_body("VALIDATION_ERROR", "ms_to_tap is at most 86400000")},
        {"R9", {{"action", "keep"}}, "user", 404, error_body("NOT_FOUND", "receipt R9 not found")},
        // An older receipt is stale even when the answer itself would be refused.
        {"R1", {{"action", "move_new"}}, "user", 409, R"({"stale":true})"},
        {"R2", {{"action", "move_existing"}}, "user", 400,
         error_body("VALIDATION_ERROR", "a whole-ticket answer is keep or send_back")},
        {"R2", {{"action", "send_back"}}, "user", 400,
         error_body("VALIDATION_ERROR", "nothing to send back: the receipt names no unexplained file or risk command")},
        {"R2", {{"action", "keep"}, {"label_key", "k"}, {"hash", "h"}}, "user", 400,
         error_body("VALIDATION_ERROR", "ms_to_tap is required")},
        {"R2", {{"action", "keep"}, {"label_key", "k"}, {"ms_to_tap", 5}}, "user", 400,
         error_body("VALIDATION_ERROR", "hash is required with label_key")},
    };
    for (const Case& c : cases) {
        const Response response = answer(c.receipt, c.body, c.actor);
        EXPECT_EQ(response.http.status, c.status) << c.body.dump();
        EXPECT_EQ(response.http.body, c.body_text) << c.body.dump();
    }
    // All cases ran on the same database, so a write by any one of the refused answers would show
    // up in these counts.
    EXPECT_EQ(count("SELECT count(*) FROM flag_action"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM receipt_verdict"), 0);
    EXPECT_EQ(text("SELECT status FROM task WHERE id = 'T'"), "review");
    // The headers are put together by hand instead of by page(): the token and the user actor are
    // not enough to answer.
    EXPECT_EQ(send("POST", "/api/v1/internal/receipts/R2/flag-actions", Headers{{"X-Kestrune-Local-Token", kTestToken},
              {"Content-Type", "application/json"}, {"X-Kestrune-Actor", "user"}}, R"({"action":"keep"})").http.status,
              403);
}

TEST_F(FlagRoutesTest, AViewerOfTheSharedProjectAnswersNothing) {
    judged_receipt("R1", "2026-03-02T00:00:00.000Z");
    // The seat is read from this row; no other set-up differs from the tests in which an answer is
    // accepted.
    exec("INSERT INTO sync_state (project_id, cloud_project_id, org_id, role_cache, status) "
         "VALUES ('P', 'c', 'o', 'viewer', 'connected')");
    const Response refused = answer("R1", {{"action", "keep"}});
    EXPECT_EQ(refused.http.status, 403);
    EXPECT_EQ(refused.http.body,
              error_body("PROJECT_READ_ONLY", "This project is synced from a team and your seat is view-only. Writes "
                                              "are disabled. Do not retry; ask a maintainer for editor access."));
    // An unknown receipt is still not found: the seat is that of the receipt's project.
    EXPECT_EQ(answer("R9", {{"action", "keep"}}).http.status, 404);
    EXPECT_EQ(count("SELECT count(*) FROM flag_action"), 0);

    // A room that dropped this member leaves it the viewer it was; a client that must be updated
    // is not checked.
    exec("UPDATE sync_state SET status = 'revoked'");
    // Only the status changes between these requests and role_cache stays 'viewer', so the
    // different answers come from the status alone.
    EXPECT_EQ(answer("R1", {{"action", "keep"}}).http.status, 403);
    exec("UPDATE sync_state SET status = 'update_required'");
    EXPECT_EQ(answer("R1", {{"action", "keep"}}).http.status, 200);
}

TEST_F(FlagRoutesTest, WholeTicketSendBackReopensTicketOnceAndLinksVerdict) {
    // The check flags src/a.rs while src/b.rs is unexplained, so the comment asserted below shows
    // which of the two a whole-ticket send-back lists.
    judged_receipt("R1", "2026-03-02T00:00:00.000Z", R"(["src/b.rs"])");
    const Response sent = answer("R1", {{"action", "send_back"}});
    ASSERT_EQ(sent.http.status, 200) << sent.http.body;
    const json body = json_of(sent);
    EXPECT_EQ(body["created_task_id"], nullptr);
    EXPECT_EQ(body["flags"]["whole"]["answer"]["action"], "send_back");
    // Compared as raw text because parsing into json sorts the members and would hide their order.
    EXPECT_TRUE(sent.http.body.starts_with(R"({"created_task_id":null,"flags":{"receipt_id":"R1")"));

    EXPECT_EQ(text("SELECT status FROM task WHERE id = 'T'"), "in_progress");
    EXPECT_EQ(text("SELECT body FROM task_comment WHERE task_id = 'T' AND author_kind = 'human'"),
              "Sent back by drift review.\nUndo the changes to these files; they are outside this ticket:\n- src/b.rs");
    EXPECT_EQ(text("SELECT author_detail FROM task_comment WHERE task_id = 'T'"), "alice");
    // The join gives a row only if the action holds the id of its verdict. A null label_key marks
    // a whole-ticket answer, and paths_json keeps the files that were sent back.
    EXPECT_EQ(text("SELECT v.verdict FROM flag_action f JOIN receipt_verdict v ON v.id = f.verdict_id "
                   "WHERE f.label_key IS NULL AND f.paths_json = '[\"src/b.rs\"]'"),
              "off_plan");

    // The first answer took the ticket out of review, so repeating it on the same receipt is
    // stale.
    const Response again = answer("R1", {{"action", "send_back"}});
    EXPECT_EQ(again.http.status, 409);
    EXPECT_EQ(again.http.body, R"({"stale":true})");

    // Back in review, the same receipt takes another whole-ticket answer.
    exec("UPDATE task SET status = 'review' WHERE id = 'T'");
    EXPECT_EQ(answer("R1", {{"action", "keep"}}).http.status, 200);
    // The earlier send-back stays on record beside the new keep.
    EXPECT_EQ(count("SELECT count(*) FROM flag_action WHERE label_key IS NULL"), 2);
}

TEST_F(FlagRoutesTest, SendBackDoesNotRepostAnIdenticalPendingComment) {
    judged_receipt("R1", "2026-03-02T00:00:00.000Z", R"(["src/b.rs"])");
    // An earlier request posted the comment and failed before its answer was recorded.
    exec("INSERT INTO task_comment (id, task_id, author_kind, author_detail, body, created_at) VALUES ('c1', 'T', "
         "'human', 'alice', 'Sent back by drift review.\nUndo the changes to these files; they are outside this "
         "ticket:\n- src/b.rs', '2026-03-02T01:00:00.000Z')");
    // The comment is recognised by its text, so the row above has to match what the route
    // composes, line breaks included. Only the posting is skipped; the ticket is still reopened.
    ASSERT_EQ(answer("R1", {{"action", "send_back"}}).http.status, 200);
    EXPECT_EQ(count("SELECT count(*) FROM task_comment WHERE task_id = 'T'"), 1);
    EXPECT_EQ(text("SELECT status FROM task WHERE id = 'T'"), "in_progress");
}

TEST_F(FlagRoutesTest, WholeKeepRespectsTheDevelopersOwnVerdict) {
    judged_receipt("R1", "2026-03-02T00:00:00.000Z");
    // This verdict stands before the answer comes in. A keep would otherwise imply a verdict of
    // its own.
    exec("INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at) VALUES ('v1', 'R1', 'fix_spec', "
         "'2026-03-02T01:00:00.000Z')");
    ASSERT_EQ(answer("R1", {{"action", "keep"}}).http.status, 200);
    EXPECT_EQ(count("SELECT count(*) FROM receipt_verdict"), 1);
    // The keep is still recorded, but with no verdict linked, since it wrote none.
    EXPECT_EQ(count("SELECT count(*) FROM flag_action WHERE verdict_id IS NULL"), 1);
}

TEST_F(FlagRoutesTest, ItemAnswersAreStaleOnceAnsweredOrChanged) {
    judged_receipt("R1", "2026-03-02T00:00:00.000Z");
    // The key is right and only the hash differs, which is answered as stale alone.
    json wrong_hash = item_answer("keep");
    wrong_hash["hash"] = "0000";
    EXPECT_EQ(answer("R1", wrong_hash).http.body, R"({"stale":true})");
    // Here the hash still matches but the key is not the item's, so the answer says
    // flagged_changed as well.
    json old_key = item_answer("keep");
    old_key["label_key"] = "old";
    EXPECT_EQ(answer("R1", old_key).http.body, R"({"flagged_changed":true,"stale":true})");

    // Kept in a variable so that exactly the same body can be sent a second time below.
    const json keep = item_answer("keep");
    const Response kept = answer("R1", keep);
    ASSERT_EQ(kept.http.status, 200) << kept.http.body;
    EXPECT_EQ(json_of(kept)["flags"]["groups"][0]["answer"]["action"], "keep");
    // The only item is answered: the implied verdict is written with the label and its count.
    EXPECT_EQ(text("SELECT verdict FROM receipt_verdict WHERE receipt_id = 'R1'"), "on_plan");
    // The item's label_key is stored as claim_hash. A keep gives the label "expected", and the
    // 1200 is the ms_to_tap that item_answer sends.
    EXPECT_EQ(text("SELECT label || ',' || source || ',' || ms_to_tap FROM claim_labels WHERE claim_hash = '" +
                   keep["label_key"].get<std::string>() + "'"),
              "expected,sheet,1200");
    // The repeated answer is stale although the receipt is still the current one, and it adds no
    // second action.
    EXPECT_EQ(answer("R1", keep).http.body, R"({"stale":true})");
    EXPECT_EQ(count("SELECT count(*) FROM flag_action"), 1);
}

TEST_F(FlagRoutesTest, MoveToExistingTicketChecksTheTarget) {
    judged_receipt("R1", "2026-03-02T00:00:00.000Z");
    // Has to come before the bodies are built, because the agent's change also changes the item's
    // key.
    agent_change("src/a.rs");
    struct Case {
        std::optional<std::string> target;
        std::string message;
    };
    // X exists, but in project Q, and gets the same message as an id that does not exist. T is the
    // flagged ticket itself, and D is done.
    const Case cases[] = {
        {std::nullopt, "to_task_id is required to move to a ticket"},
        {"nope", "to_task_id must be a ticket of this project"},
        {"X", "to_task_id must be a ticket of this project"},
        {"T", "files cannot move to the ticket they were flagged on"},
        {"D", "that ticket is closed; files cannot move to it"},
    };
    for (const Case& c : cases) {
        // Refusals leave the item unanswered, so each new body is still current and the valid move
        // after the loop can succeed.
        json body = item_answer("move_existing");
        if (c.target) body["to_task_id"] = *c.target;
        const Response response = answer("R1", body);
        EXPECT_EQ(response.http.status, 400);
        EXPECT_EQ(response.http.body, error_body("VALIDATION_ERROR", c.message));
    }

    json body = item_answer("move_existing");
    body["to_task_id"] = "U";
    const Response moved = answer("R1", body);
    ASSERT_EQ(moved.http.status, 200) << moved.http.body;
    // The move hands the agent's change over to U. The label is "not_mine" and names U as the
    // owner, and as this was the only item, the receipt's verdict becomes not_mine too.
    EXPECT_EQ(text("SELECT matched_task_id FROM change_event"), "U");
    EXPECT_EQ(text("SELECT label || ',' || belongs_to_task_id FROM claim_labels"), "not_mine,U");
    EXPECT_EQ(text("SELECT verdict FROM receipt_verdict"), "not_mine");
}

TEST_F(FlagRoutesTest, SplitIntoNewTicketCreatesItOnlyWhenFilesMove) {
    judged_receipt("R1", "2026-03-02T00:00:00.000Z");
    json body = item_answer("move_new");
    // The spaces around the name are trimmed before it is stored, which the lookups of 'Split'
    // below rely on.
    body["new_ticket_name"] = " Split ";
    // No agent change backs the file: nothing to move, and no ticket is left behind.
    const Response nothing = answer("R1", body);
    EXPECT_EQ(nothing.http.status, 409);
    EXPECT_EQ(nothing.http.body, R"({"nothing_to_move":true})");
    EXPECT_EQ(count("SELECT count(*) FROM task WHERE name = 'Split'"), 0);

    // The agent's change makes the claim the agent's: a new key, so the sheet is read again.
    agent_change("src/a.rs");
    EXPECT_EQ(answer("R1", body).http.body, R"({"stale":true})");
    // The body is built again from the current view, which now carries the new key; the name has
    // to be set again as well.
    body = item_answer("move_new");
    body["new_ticket_name"] = " Split ";
    const Response split = answer("R1", body);
    ASSERT_EQ(split.http.status, 200) << split.http.body;
    const std::string created = json_of(split)["created_task_id"];
    // The new ticket joins the phase of the one it was split from and starts in review.
    EXPECT_EQ(text("SELECT name || ',' || status || ',' || phase_id FROM task WHERE id = '" + created + "'"),
              "Split,review,ph1");
    const std::string spec = text("SELECT spec FROM task WHERE id = '" + created + "'");
    // The text goes on with the current date, so only the first digits of the year are compared.
    EXPECT_TRUE(spec.starts_with("Split out of \"Login page\" on 20")) << spec;
    // The check's probability of 0.8 for the file is put into words here.
    EXPECT_TRUE(spec.ends_with("\n- src/a.rs (Very likely off plan)")) << spec;
    EXPECT_EQ(text("SELECT matched_task_id FROM change_event"), created);
    // A split labels the claim "not_expected" and gives off_plan, unlike a move to an existing
    // ticket, which gives not_mine for both.
    EXPECT_EQ(text("SELECT label FROM claim_labels"), "not_expected");
    EXPECT_EQ(text("SELECT verdict FROM receipt_verdict"), "off_plan");
}

TEST_F(FlagRoutesTest, ItemSendBackReopensTicketWithItsFlaggedFiles) {
    // No file is unexplained here, so a whole-ticket send-back would be refused. The item's
    // send-back works because it takes its files from the check's flags, hence src/a.rs in the
    // comment.
    judged_receipt("R1", "2026-03-02T00:00:00.000Z");
    const Response sent = answer("R1", item_answer("send_back"));
    ASSERT_EQ(sent.http.status, 200) << sent.http.body;
    EXPECT_EQ(text("SELECT status FROM task WHERE id = 'T'"), "in_progress");
    EXPECT_EQ(text("SELECT body FROM task_comment WHERE task_id = 'T'"),
              "Sent back by drift review.\nUndo the changes to these files; they are outside this ticket:\n- src/a.rs");
    EXPECT_EQ(text("SELECT label FROM claim_labels"), "not_expected");
}

}  // namespace kestrune::api::testing::flag_actions_routes_test
