// The flag-answer store: answer kinds read exactly, answers kept as given with their time made
// canonical, the newest answer per key with the later insert winning a tie, whole-ticket answers
// apart from item answers, the cut-off at the last verdict of another receipt, and unreadable rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "db/queries/flag_actions.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries::flag_actions_store_test {
namespace {

// The seed gives task T two receipts and task U none. Answers made by the helper hang on T and R2,
// which leaves R1 as the other receipt for the cut-off test and U as the task without answers.
class FlagActionStoreTest : public ::testing::Test {
protected:
    // The connection needs folder_ to exist first, so the order of the two members matters. The
    // SQL literals join into one batch whose order follows the references: project, phase, task,
    // receipt.
    FlagActionStoreTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        seed("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
             "INSERT INTO task (id, phase_id, name) VALUES ('T', 'PH', 't'), ('U', 'PH', 'u');"
             "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, "
             "touched_json, explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) "
             "VALUES ('R1', 'T', 'P', 'review', '2026-01-01T00:00:00.000Z', 'j', 'h', '[]', '{}', '[]', '[]', '[]', "
             "'{}', 'review'), ('R2', 'T', 'P', 'review', '2026-01-02T00:00:00.000Z', 'j', 'h', '[]', '{}', '[]', "
             "'[]', '[]', '{}', 'review');");
    }

    void seed(std::string_view sql) {
        auto done = conn_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error();
    }

    // A nullopt key makes an answer for the whole ticket, any text an answer for one item. The
    // time is passed by the test because the order of answers depends on it. On failure the id is
    // empty and the failure is recorded.
    std::string answer(std::optional<std::string> key, std::string created_at,
                       FlagActionKind action = FlagActionKind::Keep, std::vector<std::string> paths = {"src/a.rs"}) {
        NewFlagAction row;
        row.project_id = "P";
        row.task_id = "T";
        row.receipt_id = "R2";
        row.label_key = std::move(key);
        row.action = action;
        row.paths = std::move(paths);
        row.created_at = std::move(created_at);
        auto id = insert_flag_action(conn_, row);
        EXPECT_TRUE(id) << id.error();
        return id.value_or("");
    }

    // Leaves the order as the store returned it, so that expectations on this list also pin the
    // order.
    std::vector<std::string> ids(const Result<std::vector<FlagAction>>& actions) {
        EXPECT_TRUE(actions) << actions.error();
        std::vector<std::string> out;
        if (actions) {
            for (const auto& action : *actions) out.push_back(action.id);
        }
        return out;
    }

    kestrune::testing::TempFolder folder_{"flag-action-store"};
    Connection conn_;
};

TEST(FlagActionKindText, OnlyTheExactTextsRead) {
    // The refused texts differ from a valid one by a capital, a trailing space or a hyphen in
    // place of the underscore, so folding or trimming in the parser would show up here.
    const std::pair<std::string_view, std::optional<FlagActionKind>> cases[] = {
        {"keep", FlagActionKind::Keep},       {"move_existing", FlagActionKind::MoveExisting},
        {"move_new", FlagActionKind::MoveNew}, {"send_back", FlagActionKind::SendBack},
        {"Keep", std::nullopt},               {"keep ", std::nullopt},
        {"", std::nullopt},                   {"send-back", std::nullopt},
    };
    for (const auto& [text, kind] : cases) {
        EXPECT_EQ(parse_flag_action_kind(text), kind) << '"' << text << '"';
        // For a readable kind the way back is checked too: what is written for a kind must be the
        // text that reads as it, or stored rows would become unreadable.
        if (kind) {
            EXPECT_EQ(flag_action_kind_text(*kind), text);
        }
    }
}

TEST_F(FlagActionStoreTest, AnAnswerKeepsItsPathsAsGivenAndItsTimeInUtcMilliseconds) {
    // Noon at +02:00 is 10:00 in UTC, and the fraction .5 is filled up to .500. With one fixed
    // form for all stored times, comparing them as text also compares them as times.
    const std::string id = answer("k1", "2026-01-03T12:00:00.5+02:00", FlagActionKind::MoveExisting,
                                  {"src\\a.rs", "src/a.rs", "src/a.rs"});
    // query_rows joins the columns with a bar and shows a NULL as "-", here the verdict that is
    // not linked yet. The doubled backslash is JSON escaping of a single one; the repeated path is
    // kept.
    EXPECT_EQ(kestrune::testing::query_rows(
                  conn_, "SELECT paths_json, created_at, action, verdict_id FROM flag_action WHERE id = '" + id + "'"),
              (std::vector<std::string>{R"(["src\\a.rs","src/a.rs","src/a.rs"]|2026-01-03T10:00:00.500Z|move_existing|-)"}));
    auto latest = latest_flag_action_for_label(conn_, "T", "k1");
    // Two questions in one: whether the read succeeded, and whether it found an answer.
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ((*latest)->paths, (std::vector<std::string>{"src\\a.rs", "src/a.rs", "src/a.rs"}));
    EXPECT_EQ((*latest)->receipt_id, "R2");
}

TEST_F(FlagActionStoreTest, ATimeThatIsNotRfc3339IsRefusedWithTheTextQuoted) {
    // The key and the action keep their defaults and the references are valid, so the time is what
    // gets refused.
    NewFlagAction row;
    row.project_id = "P";
    row.task_id = "T";
    row.receipt_id = "R2";
    row.created_at = "yesterday \"noon\"";
    auto id = insert_flag_action(conn_, row);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind(), AppError::Kind::Other);
    // rfind with position 0 tests for a prefix. The parser's own reason follows the colon and is
    // left open. The inner quotes come back escaped, so the reader can tell where the given text
    // ends.
    EXPECT_EQ(id.error().to_string().rfind(R"(flag_action.created_at is not an RFC 3339 timestamp ("yesterday \"noon\""): )", 0),
              0u)
        << id.error();
    EXPECT_TRUE(kestrune::testing::query_rows(conn_, "SELECT id FROM flag_action").empty());
}

TEST_F(FlagActionStoreTest, TheNewestAnswerOfAKeyIsTheLaterInsertOnATie) {
    // Insert order and time order disagree on purpose. The whole-ticket answer goes in first with
    // the latest time, the answer for b goes in last with the earliest, and the two answers for a
    // share one time.
    const std::string whole = answer(std::nullopt, "2026-01-03T00:00:05.000Z", FlagActionKind::SendBack);
    const std::string a_first = answer("a", "2026-01-03T00:00:01.000Z");
    const std::string a_second = answer("a", "2026-01-03T00:00:01.000Z", FlagActionKind::MoveNew);
    const std::string b_only = answer("b", "2026-01-03T00:00:00.000Z");

    // One answer per key, oldest first: b at second 0, then the later of the two for a at second
    // 1. The whole-ticket answer is the newest but has no key and does not appear.
    EXPECT_EQ(ids(latest_flag_actions_per_label(conn_, "T")), (std::vector<std::string>{b_only, a_second}));
    auto for_a = latest_flag_action_for_label(conn_, "T", "a");
    ASSERT_TRUE(for_a && *for_a);
    EXPECT_EQ((*for_a)->id, a_second);
    EXPECT_EQ((*for_a)->action, FlagActionKind::MoveNew);
    // nullopt asks for the whole-ticket answer; it does not mean "whatever the key".
    auto for_whole = latest_flag_action_for_label(conn_, "T", std::nullopt);
    ASSERT_TRUE(for_whole && *for_whole);
    EXPECT_EQ((*for_whole)->id, whole);
    // No answer is a successful read with an empty optional, so value() does not throw and the
    // optional itself tests false.
    EXPECT_FALSE(latest_flag_action_for_label(conn_, "U", std::nullopt).value());

    // Time decides first and insert order second. The whole-ticket answer was inserted before
    // a_first but is later in time, so it counts; b was inserted after it but is earlier, so it
    // does not. Both lists are sorted because ids have no meaningful order.
    auto after_first = flag_action_ids_after(conn_, "T", a_first).value();
    std::sort(after_first.begin(), after_first.end());
    std::vector<std::string> expected{a_second, whole};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(after_first, expected);
    // An unknown starting id yields an empty list and no error.
    EXPECT_TRUE(flag_action_ids_after(conn_, "T", "no-such-id").value().empty());
}

TEST_F(FlagActionStoreTest, AnsweredSinceCountsAnAnswerAtExactlyThatTimeAndKeepsKeysApart) {
    // The answer for "a" is one second later than the whole-ticket one. In the last case below,
    // the question for the whole ticket from .001 on would come out true if the answer for "a"
    // were counted.
    answer("a", "2026-01-03T00:00:01.000Z");
    answer(std::nullopt, "2026-01-03T00:00:00.000Z");
    struct Case {
        std::optional<std::string_view> key;
        std::string_view since;
        bool answered;
    } cases[] = {
        {"a", "2026-01-03T00:00:01.000Z", true},
        {"a", "2026-01-03T00:00:01.001Z", false},
        {"b", "2026-01-01T00:00:00.000Z", false},
        {std::nullopt, "2026-01-03T00:00:00.000Z", true},
        {std::nullopt, "2026-01-03T00:00:00.001Z", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flag_action_answered_since(conn_, "T", c.key, c.since).value(), c.answered)
            << c.key.value_or("(whole)") << " " << c.since;
    }
    EXPECT_TRUE(task_has_labelled_flag_action(conn_, "T").value());
    EXPECT_FALSE(task_has_labelled_flag_action(conn_, "U").value());
}

TEST_F(FlagActionStoreTest, AnswersAfterTheLastVerdictOfAnotherReceiptLeaveOutTheGivenKeys) {
    // The times lie around a verdict that will be made at 10:00: b an hour before, a exactly on
    // it, c and d after it. The whole-ticket answer at 13:00 would pass the cut-off, and must
    // still be missing because it has no key.
    const std::string at_cut = answer("a", "2026-01-02T10:00:00.000Z");
    const std::string before = answer("b", "2026-01-02T09:00:00.000Z");
    const std::string after = answer("c", "2026-01-02T11:00:00.000Z");
    const std::string skipped = answer("d", "2026-01-02T12:00:00.000Z");
    answer(std::nullopt, "2026-01-02T13:00:00.000Z");

    // No verdict on another receipt yet: every latest item answer but the left-out key.
    EXPECT_EQ(ids(flag_actions_after_last_verdict(conn_, "T", "R2", {"d"})),
              (std::vector<std::string>{before, at_cut, after}));

    // A verdict on the given receipt itself does not move the cut-off; one on R1 does, and an answer
    // made exactly at it is left out.
    seed("INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at) VALUES "
         "('V2', 'R2', 'on_plan', '2026-01-02T12:30:00.000Z'),"
         "('V1', 'R1', 'off_plan', '2026-01-02T10:00:00.000Z');");
    // The verdict on R2 is from 12:30, later than every item answer, so counting it would leave an
    // empty list. The one on R1 cuts at 10:00 and drops both b and a.
    EXPECT_EQ(ids(flag_actions_after_last_verdict(conn_, "T", "R2", {"d"})), (std::vector<std::string>{after}));
    // With no keys left out, the answer for d returns, which shows that the key list and not the
    // cut-off removed it above.
    EXPECT_EQ(ids(flag_actions_after_last_verdict(conn_, "T", "R2", {})), (std::vector<std::string>{after, skipped}));
}

TEST_F(FlagActionStoreTest, AnAnswerIsLinkedToItsVerdict) {
    const std::string id = answer("a", "2026-01-02T10:00:00.000Z");
    seed("INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at) VALUES "
         "('V1', 'R2', 'off_plan', '2026-01-02T10:00:00.000Z');");
    EXPECT_FALSE(flag_action_exists_for_verdict(conn_, "V1").value());
    ASSERT_TRUE(link_flag_action_to_verdict(conn_, id, "V1"));
    // Linking an answer that does not exist reports success, so a caller cannot learn from the
    // result whether a row was changed.
    ASSERT_TRUE(link_flag_action_to_verdict(conn_, "no-such-answer", "V1"));
    EXPECT_TRUE(flag_action_exists_for_verdict(conn_, "V1").value());
}

TEST_F(FlagActionStoreTest, AnUnreadableStoredAnswerFailsTheReadThatMeetsIt) {
    seed("PRAGMA ignore_check_constraints = ON;");
    // The action is read before the paths can matter in the first case. In the second, one number
    // among the strings spoils the whole list, and in the third the JSON is valid but not an
    // array.
    struct Case {
        std::string action;
        std::string paths_json;
        std::string message;
    } cases[] = {
        {"Keep", "[]", R"(conversion failure of column 5 (Text): flag_action: unreadable action "Keep")"},
        {"keep", R"(["a", 1])", R"(conversion failure of column 7 (Text): flag_action: unreadable paths "[\"a\", 1]")"},
        {"keep", "{}", R"(flag_action: unreadable paths "{}")"},
    };
    for (const auto& c : cases) {
        // Each case stores its row under the same id 'F', so the one before has to go first.
        seed("DELETE FROM flag_action;");
        auto stored = conn_.execute(
            "INSERT INTO flag_action (id, project_id, task_id, receipt_id, label_key, action, paths_json, created_at) "
            "VALUES ('F', 'P', 'T', 'R2', 'a', ?1, ?2, '2026-01-02T00:00:00.000Z')",
            c.action, c.paths_json);
        ASSERT_TRUE(stored) << stored.error();
        // The read fails as a whole; it neither skips the bad row nor returns it with a default.
        auto read = latest_flag_actions_per_label(conn_, "T");
        ASSERT_FALSE(read) << c.action << " " << c.paths_json;
        EXPECT_EQ(read.error().kind(), AppError::Kind::Database);
        // Searched for as a part of the text, since the third case gives no column position.
        EXPECT_NE(read.error().to_string().find(c.message), std::string::npos) << read.error();
    }
}

}  // namespace
}  // namespace kestrune::db::queries::flag_actions_store_test
