// The notice a stored judgement outcome calls for and how it is posted: a scope notice names the
// flagged files once per ticket, a risk notice goes out once per standing risk and never for a
// risk action the developer's own ticket asks for, a project with notices off gets none, and the
// posted body is bounded plain text.
#include "services/judgement/alert_notices.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "services/policy/decide.hpp"
#include "services/receipt/sections.hpp"
#include "services/risk/alert_notifier.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "support/recording_notifier.hpp"

namespace kestrune::services::judgement::alert_notices_test {
namespace {

using db::queries::TicketReceipt;

// A single fact object, not an array: the tests put it between brackets to form facts_json. The
// evidence pairs the shared file with the id T2, while the text carries the name Lexer that the
// notices show as "(also in Lexer)".
constexpr const char* kAlsoInLexer =
    R"({"fact":"same content committed under Lexer trailer this phase","evidence":["src/a.rs","T2"]})";
// The text after "risk action [command]: " is what the risk notice shows as its subject, here "git
// push --force". The evidence is empty, so no file is named by this fact.
constexpr const char* kForcePush =
    R"({"fact":"risk action [command]: git push --force","evidence":[],"at":"2025-03-05T10:00:00.000Z"})";

// Project P with ticket T1 "Parser" and a second ticket T2 "Lexer" that facts may name.
class AlertNoticesTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so db_ is already a migrated database here. The
    // inserts go parent first: project, phase, then the two tasks.
    AlertNoticesTest() {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
             "INSERT INTO task (id, phase_id, name) VALUES ('T1', 'PH', 'Parser');"
             "INSERT INTO task (id, phase_id, name) VALUES ('T2', 'PH', 'Lexer');");
    }

    // A failed ASSERT leaves only this function, so the caller carries on after a bad batch. The
    // failure is still recorded, with the SQL that caused it.
    void exec(std::string_view sql) {
        auto done = db_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }

    // Stores a receipt of T1 and hands back the row as read from the database, generated id
    // included. It returns a value, so it cannot use ASSERT macros, which need a void function; it
    // throws instead, and gtest reports the exception as a failure.
    TicketReceipt add_receipt(std::vector<std::string> paths, std::string facts) {
        receipt::Sections sections;
        sections.this_ticket = paths;
        std::string list = "[";
        // A comma goes in only once the list holds more than its opening bracket: two paths give
        // ["src/a.rs","src/b.rs"] and none give []. Paths are not escaped, so they must hold no
        // quotes or backslashes.
        for (const auto& path : paths) list += (list.size() > 1 ? ",\"" : "\"") + path + "\"";
        list += "]";
        db::queries::NewReceipt row;
        row.task_id = "T1";
        row.project_id = "P";
        row.trigger = "review";
        row.built_at = "2025-03-05T10:00:00.000Z";
        row.judge = "deterministic-v1";
        row.content_hash = "h";
        // Every touched path also counts as unexplained, which is why the explained list stays
        // empty.
        row.touched_json = row.unexplained_json = list;
        row.explained_json = row.detector_json = "[]";
        row.facts_json = std::move(facts);
        row.sources_json = "{}";
        row.proposal = "review";
        row.sections_json = receipt::serialize_sections(sections);
        auto id = db::queries::insert_receipt(db_, row);
        if (!id) throw std::runtime_error(id.error().to_string());
        auto stored = db::queries::find_receipt(db_, *id);
        // The outer test catches a failed query, the inner one a query that found no row.
        if (!stored || !*stored) throw std::runtime_error("receipt not read back");
        return **stored;
    }

    // Writes an answered check and lets the policy decide it, as the storing step does.
    void answer(const TicketReceipt& receipt, std::string verdict, std::string files) {
        db::queries::ZerkCheck check;
        check.receipt_id = receipt.id;
        check.verdict = std::move(verdict);
        check.confidence = 0.9;
        // The parameter was moved from above, so the comparison has to read check.verdict.
        // "off_plan" gets 0.8 and any other verdict 0.1, which keeps the probability in step with
        // the verdict.
        check.p_off_plan = check.verdict == "off_plan" ? 0.8 : 0.1;
        check.files_json = std::move(files);
        auto written = db::queries::write_zerk_check(db_, check);
        ASSERT_TRUE(written && *written);
        auto stored = db::queries::get_zerk_check(db_, receipt.id);
        ASSERT_TRUE(stored && *stored);
        // The check is read back first, so the policy decides on the stored row rather than on the
        // local object. The pointer refers into stored, which outlives the call.
        auto rung = policy::persist_decision(db_, receipt, &**stored, 2.0, false);
        ASSERT_TRUE(rung) << rung.error();
    }

    // Must stay declared before db_: the database path is built from it, and members are destroyed
    // in reverse order, so the connection closes before the folder object goes.
    kestrune::testing::TempFolder folder_{"alert-notices"};
    db::Connection db_ = kestrune::testing::migrated_main_db(folder_ / "kestrune.db");
};

TEST_F(AlertNoticesTest, AScopeNoticeNamesTheFlaggedFilesOnceAndOtherTickets) {
    // Five flagged files go past the three that a body names: a, b and c are listed and the other
    // 5 - 3 = 2 become "and 2 more".
    const auto receipt = add_receipt({"src/a.rs", "src/b.rs", "src/c.rs", "src/d.rs", "src/e.rs"},
                                     std::string("[") + kAlsoInLexer + "]");
    answer(receipt, "off_plan",
           R"({"src/a.rs":0.9,"src/b.rs":0.9,"src/c.rs":0.9,"src/d.rs":0.9,"src/e.rs":0.9})");

    // This call has to come first. The next one still gets its notice, which shows that a call
    // with false does not mark the files as named.
    EXPECT_FALSE(notice_after_check(db_, receipt.id, false)) << "a write that changed nothing posts nothing";
    const auto notice = notice_after_check(db_, receipt.id, true);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, policy::kScopeNoticeTitle);
    EXPECT_EQ(notice->body, "Parser: src/a.rs, src/b.rs, src/c.rs and 2 more (also in Lexer)");
    // The tail is repeated apart from the body it ends, leading space included, so that code
    // rebuilding the body can split it off.
    EXPECT_EQ(notice->tail, " (also in Lexer)");
    EXPECT_FALSE(notice_after_check(db_, receipt.id, true)) << "files already named are not named again";
}

// The built body is "Parser" and does not end in the given tail, so nothing is cut from it: head
// "Parser", then ": src/a.rs", then the tail. The receipt has no facts, so "(also in Lexer)" can
// only come from the built notice. An unknown receipt id yields no notice.
TEST_F(AlertNoticesTest, AScopeNoticeWhoseBodyLacksItsTailKeepsTheWholeBodyAsHead) {
    const auto receipt = add_receipt({"src/a.rs"}, "[]");
    answer(receipt, "off_plan", R"({"src/a.rs":0.9})");
    const AlertNotice built{std::string(policy::kScopeNoticeTitle), "Parser", " (also in Lexer)"};
    const auto notice = scope_alert_notice(db_, receipt.id, built);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->body, "Parser: src/a.rs (also in Lexer)");
    EXPECT_FALSE(scope_alert_notice(db_, "no-such-receipt", built));
}

TEST_F(AlertNoticesTest, ARiskNoticeGoesOutOncePerStandingRisk) {
    // Both facts are present and the verdict is on_plan, so the notice comes from the risk action
    // alone, while the shared-content fact still adds the other ticket's name.
    const auto receipt = add_receipt({"src/a.rs"}, std::string("[") + kForcePush + "," + kAlsoInLexer + "]");
    answer(receipt, "on_plan", R"({"src/a.rs":0.1})");

    const auto notice = notice_after_check(db_, receipt.id, true);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, policy::kRiskNoticeTitle);
    EXPECT_EQ(notice->body, "Parser: git push --force (also in Lexer)");
    EXPECT_FALSE(notice_after_check(db_, receipt.id, true)) << "the bypass was recorded when announced";
}

TEST_F(AlertNoticesTest, ARiskActionTheDevelopersTicketAsksForRaisesNoNotice) {
    // The spec says "force push" while the command reads "git push --force", so the match cannot
    // depend on identical wording. The spec is in place before the receipt is judged.
    exec("UPDATE task SET spec = 'Rebase on main, then force push the branch.' WHERE id = 'T1'");
    const auto receipt = add_receipt({"src/a.rs"}, std::string("[") + kForcePush + "]");
    answer(receipt, "on_plan", R"({"src/a.rs":0.1})");

    // The alert line, the notice and the bypass announcement are each asked, since they must agree
    // that a requested action is no risk to report.
    EXPECT_FALSE(policy::risk_alert_line(db_, receipt));
    EXPECT_FALSE(notice_after_check(db_, receipt.id, true));
    EXPECT_FALSE(policy::notify_bypass_alert(db_, receipt));
}

TEST_F(AlertNoticesTest, NoticesOffBuildsNone) {
    exec("UPDATE project SET zerk_notify = 0");
    const struct {
        const char* name;
        std::string facts;
        const char* verdict;
        const char* files;
    } cases[] = {
        {"scope", "[]", "off_plan", R"({"src/a.rs":0.9})"},
        {"risk", std::string("[") + kForcePush + "]", "on_plan", R"({"src/a.rs":0.1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the rows of the one before, so an earlier receipt or decision
        // cannot be the reason for a missing notice. The check rows carry a receipt id and go
        // before the receipts.
        exec("DELETE FROM policy_ledger; DELETE FROM receipt_zerk_check; DELETE FROM ticket_receipt;");
        const auto receipt = add_receipt({"src/a.rs"}, c.facts);
        answer(receipt, c.verdict, c.files);
        EXPECT_FALSE(notice_after_check(db_, receipt.id, true));
    }
}

// The notifier is installed process-wide, so the destructor takes it out again; otherwise later
// tests in the same binary would post into this recorder.
class AlertNoticePostTest : public ::testing::Test {
protected:
    AlertNoticePostTest() { risk::install_alert_notifier(notifier_); }
    ~AlertNoticePostTest() override { risk::install_alert_notifier(nullptr); }
    std::shared_ptr<kestrune::testing::RecordingNotifier> notifier_ = std::make_shared<kestrune::testing::RecordingNotifier>();
};

TEST_F(AlertNoticePostTest, PostsTitleAndABoundedValidBody) {
    post_alert_notices(std::nullopt);
    EXPECT_TRUE(notifier_->shown().empty());

    const std::string title(policy::kScopeNoticeTitle);
    post_alert_notices(AlertNotice{title, "Parser <b>: src/a.rs", ""});
    // The two-byte é is the character numbered kNoticeBodyCap, with "tail" beyond it. Cutting at
    // that many bytes would keep \xC3 and lose \xA9. The expected body keeps the whole character,
    // drops "tail" and adds the ellipsis on top of the cap.
    const std::string long_name = std::string(kNoticeBodyCap - 1, 'x') + "\xC3\xA9" + "tail";
    post_alert_notices(AlertNotice{title, long_name, ""});
    // The byte \xFF can never occur in UTF-8; it is expected back as U+FFFD, the three bytes EF BF
    // BD, with the text around it unchanged.
    post_alert_notices(AlertNotice{title, "bad \xFF byte", ""});

    const auto shown = notifier_->shown();
    // Fatal on purpose: the lines below index three entries and would read out of range if fewer
    // were posted.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], (risk::Notification{title, "Parser <b>: src/a.rs"})) << "the desktop layer escapes markup";
    EXPECT_EQ(shown[1].body, std::string(kNoticeBodyCap - 1, 'x') + "\xC3\xA9" + "\xE2\x80\xA6");
    EXPECT_EQ(shown[2].body, "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace kestrune::services::judgement::alert_notices_test
