// The two guards against reflexive labelling: the attention check mixed into a ticket's claims
// sheet after a streak of fast identical labels, and the reflex rule that freezes the calibration.
#include "services/receipt/attention_check.hpp"

#include <gtest/gtest.h>

#include "db/queries/claim_labels.hpp"
#include "db/queries/policy_calibration.hpp"
#include "services/receipt/claims_sheet_db.hpp"
#include "services/receipt/reflex.hpp"

namespace kestrune::services::receipt::attention_check_test {
namespace {

using claims_fixture::ClaimsSheetDb;
namespace q = db::queries;

// Fills just the three fields the label guards are fed here: the claim key, the label and the tap
// time. Passing std::nullopt for ms gives a row that was never timed, which is a different case
// from a tap of 0 ms.
q::ClaimLabelRow row(std::string key, std::string label, std::optional<std::int64_t> ms) {
    q::ClaimLabelRow r;
    r.claim_hash = std::move(key);
    r.label = std::move(label);
    r.ms_to_tap = ms;
    return r;
}

// The walk starts at the first row and goes on while each row is timed, fast, keyed by a plain
// claim and labelled like the first. It stops at the first row that breaks one of these
// conditions.
TEST(ReflexStreak, CountsConsecutiveFastPlainLabelsEqualToTheFirst) {
    struct Case {
        const char* name;
        std::vector<q::ClaimLabelRow> rows;
        std::size_t length;
    };
    // 1999 ms counts and 2000 ms does not, so the limit is strictly below 2000, and 0 ms is still
    // a timed, fast tap. In the cases with length 1 the third row is fast and alike again, so a
    // result of 1 rather than 2 proves that the walk stops at the break instead of skipping over
    // it.
    const std::vector<Case> cases = {
        {"three fast alike", {row("a", "expected", 900), row("b", "expected", 1999), row("c", "expected", 0)}, 3},
        {"a slow tap ends it", {row("a", "expected", 900), row("b", "expected", 2000), row("c", "expected", 900)}, 1},
        {"an untimed verdict label ends it",
         {row("a", "expected", 900), row("b", "expected", std::nullopt), row("c", "expected", 900)}, 1},
        {"an attention answer ends it",
         {row("a", "expected", 900), row("attention:x:2026", "expected", 900), row("c", "expected", 900)}, 1},
        {"another label ends it", {row("a", "expected", 900), row("b", "expected", 900), row("c", "not_mine", 900)}, 2},
        {"a streak cannot start on a slow row", {row("a", "expected", 5000), row("b", "expected", 900)}, 0},
        {"no rows", {}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(streak_length(c.rows, 0), c.length) << c.name;
}

// A claim the user has just been labelling would be a poor check, so a claim counts as used when a
// streak row carries its hash directly or inside an "attention:<hash>:<date>" key.
TEST(AttentionCandidates, LeaveOutClaimsNamedByTheStreakOrByTheirAttentionAnswers) {
    ClaimEntry a, b, c;
    a.hash = "aaa";
    b.hash = "bbb";
    c.hash = "ccc";
    const std::vector<q::ClaimLabelRow> labels = {row("aaa", "expected", 900), row("attention:bbb:2026-03-01", "expected", 900),
                                                  row("attention:cc:2026", "expected", 900), row("ccc", "expected", 900)};
    // Rows 0..2: "aaa" by key, "bbb" by its attention key; "attention:cc:" names no claim "ccc".
    const auto kept = attention_check_candidates(labels, 2, {a, b, c});
    ASSERT_EQ(kept.size(), 1u);
    // "ccc" survives because the hash inside an attention key is compared whole: "cc" is only a
    // prefix of it.
    EXPECT_EQ(kept[0].hash, "ccc");
    // The test never sets this flag on c, so the function itself has to mark the claims it returns
    // as attention claims.
    EXPECT_TRUE(kept[0].attention);
    // The second argument is the index of the last streak row, inclusive. Raising it from 2 to 3
    // takes in the row keyed "ccc", so all three claims are now named and none is left.
    EXPECT_TRUE(attention_check_candidates(labels, 3, {a, b, c}).empty());
}

// Three conditions must hold together: enough rows, a large enough majority for one label, and a
// fast median over enough timed taps. Each false case below fails just one of them.
TEST(ReflexRule, NeedsTwentyRowsMoreThanNineInTenAlikeAndAFastMedianOfTenTimedTaps) {
    // `alike` of 20 rows carry "not_mine" (the rest "expected"); the first `timed` rows carry taps
    // from `taps` (cycled), the others none.
    const auto window = [](std::size_t rows, std::size_t alike, std::vector<std::int64_t> taps, std::size_t timed) {
        std::vector<q::ClaimLabelRow> out;
        for (std::size_t i = 0; i < rows; ++i) {
            std::optional<std::int64_t> ms;
            // Cycling the taps spreads them evenly: {1999, 2001} over 10 timed rows gives five of
            // each, so the two middle values differ and the median is their mean, 2000.
            if (i < timed) ms = taps[i % taps.size()];
            out.push_back(row("k" + std::to_string(i), i < alike ? "not_mine" : "expected", ms));
        }
        return out;
    };
    struct Case {
        const char* name;
        std::vector<q::ClaimLabelRow> rows;
        bool reflex;
    };
    // The edges are strict. 19 of 20 is 95 percent and passes, while 18 of 20 is exactly 90
    // percent and does not. Ten timed taps are enough and nine are not, and a median of exactly
    // 2000 ms is no longer fast. Untimed rows are left out of the median but still count as rows
    // and toward the majority.
    const std::vector<Case> cases = {
        {"19 of 20, median 1500", window(20, 19, {1500}, 10), true},
        {"20 of 20, untimed rows still count toward the majority", window(20, 20, {1000}, 12), true},
        {"18 of 20", window(20, 18, {1500}, 20), false},
        {"only 9 timed taps", window(20, 20, {1000}, 9), false},
        {"median of 1999 and 2001 is 2000", window(20, 20, {1999, 2001}, 10), false},
        {"19 rows", window(19, 19, {1000}, 19), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_reflex_labelling(c.rows), c.reflex) << c.name;
}

class AttentionSheetTest : public ::testing::Test {
protected:
    // Leaves ticket T with one answered claim, which can serve as an attention check, and one open
    // claim, which keeps the sheet from being empty.
    AttentionSheetTest() {
        // T's newest receipt has two claims: lib/ (labelled before) and src/ (waiting).
        db_.receipt("R1", "T", "2026-03-02T00:00:00.000Z", {"lib/x.rs", "src/a.rs"});
        db_.check("R1", R"({"lib/x.rs":0.9,"src/a.rs":0.9})");
        auto set = task_attention_claim_set(db_.conn(), "T");
        // This has to be read before the label below is stored, because a labelled claim leaves
        // the unlabelled list. At this point both claims are open and lib/ comes before src/, so
        // element 0 is the lib/ claim.
        lib_hash_ = set->unlabelled.at(0).hash;
        // The 5000 ms tap is slow and older than the rows streak() adds, so this label neither
        // starts nor lengthens a streak.
        db_.label(lib_hash_, "expected", 5000, "2026-03-02T01:00:00.000Z");
    }
    // Three fast identical labels of another ticket's claims head the project's labels.
    void streak(const std::string& first = "2026-03-02T02:00:00.000Z") {
        // The labels belong to T2 while the tests read the sheet of T, which shows that a streak
        // counts for the whole project and not for one ticket. At 02:00:00 and later they are
        // newer than the lib/ label at 01:00:00, so they come first when labels are read newest
        // first.
        db_.task("T2", "review");
        db_.label("s1", "expected", 900, first, "T2");
        db_.label("s2", "expected", 800, "2026-03-02T02:00:01.000Z", "T2");
        db_.label("s3", "expected", 700, "2026-03-02T02:00:02.000Z", "T2");
    }
    TaskClaimsView view(const std::string& task = "T") {
        auto v = task_claims_view(db_.conn(), task);
        // The streamed v.error() is evaluated only when the check fails, so it is never called on
        // a result that holds a value. After a failure the empty view lets the test run on without
        // dereferencing an error.
        EXPECT_TRUE(v) << v.error();
        return v ? std::move(*v) : TaskClaimsView{};
    }

    ClaimsSheetDb db_;
    std::string lib_hash_;
};

TEST_F(AttentionSheetTest, AStreakAtTheHeadMixesAnAnsweredClaimIntoTheSheet) {
    // The newest label so far is the slow lib/ one, so there is no streak at the head.
    EXPECT_FALSE(view().due);
    streak();
    const TaskClaimsView sheet = view();
    EXPECT_TRUE(sheet.due);
    EXPECT_TRUE(sheet.shown);
    EXPECT_FALSE(sheet.not_shown_reason);
    // One open claim plus one mixed-in check. This is an ASSERT because the lines below index both
    // elements.
    ASSERT_EQ(sheet.claims.size(), 2u);
    EXPECT_EQ(sheet.claims[0].group, "src/");
    EXPECT_FALSE(sheet.claims[0].attention);
    EXPECT_EQ(sheet.claims[1].hash, lib_hash_);
    EXPECT_TRUE(sheet.claims[1].attention);

    // Accepting an answer goes through this separate query, which lists the claims that may be
    // answered as attention checks, here the same claim the sheet shows.
    auto answerable = attention_claims_for_label(db_.conn(), "T");
    ASSERT_TRUE(answerable) << answerable.error();
    ASSERT_EQ(answerable->claims.size(), 1u);
    EXPECT_EQ(answerable->claims[0].hash, lib_hash_);

    // A slower label now heads the list: the sheet no longer offers the check, but an answer to
    // the one already shown is still accepted.
    db_.label("s4", "expected", 4000, "2026-03-02T03:00:00.000Z", "T2");
    // s4 took 4000 ms and is the newest row, so the streak counted from the head drops from 3 to
    // 0.
    EXPECT_FALSE(view().due);
    answerable = attention_claims_for_label(db_.conn(), "T");
    ASSERT_TRUE(answerable);
    EXPECT_EQ(answerable->claims.size(), 1u);
}

TEST_F(AttentionSheetTest, ADueCheckWithoutACandidateOrWithoutAPlainClaimIsNotShown) {
    streak();
    // The only answered claim joins the streak at its head, so the streak names it.
    db_.exec("UPDATE claim_labels SET created_at = '2026-03-02T02:00:03.000Z', ms_to_tap = 900 WHERE claim_hash = '" +
             lib_hash_ + "'");
    // With lib/ moved to 02:00:03 and 900 ms, the head reads lib/, s3, s2, s1, all fast and all
    // "expected". The check stays due, but its one possible candidate is now part of the streak.
    TaskClaimsView sheet = view();
    EXPECT_TRUE(sheet.due);
    EXPECT_FALSE(sheet.shown);
    EXPECT_EQ(sheet.not_shown_reason, std::optional<std::string>("no_candidate"));

    // A ticket without a judged receipt: no claims, the check is due and has nothing to show.
    db_.task("T3", "review");
    // T3 lacks both a candidate and a plain claim, and the reported reason is "no_candidate", so
    // that reason comes before "no_plain_claim".
    sheet = view("T3");
    EXPECT_TRUE(sheet.claims.empty());
    EXPECT_TRUE(sheet.due);
    EXPECT_EQ(sheet.not_shown_reason, std::optional<std::string>("no_candidate"));
}

TEST_F(AttentionSheetTest, NoPlainClaimLeftMeansTheCandidateIsDropped) {
    // The fixture has already labelled lib/, so element 0 of the unlabelled list is now the src/
    // claim.
    const std::string src_hash = task_attention_claim_set(db_.conn(), "T")->unlabelled.at(0).hash;
    // Slow and dated before the streak, this label closes the last open claim without breaking the
    // streak at the head.
    db_.label(src_hash, "expected", 5000, "2026-03-02T01:30:00.000Z");
    streak();
    const TaskClaimsView sheet = view();
    EXPECT_TRUE(sheet.due);
    EXPECT_FALSE(sheet.shown);
    // Both claims are answered and outside the streak, so candidates exist, but an attention check
    // is never shown alone and the sheet stays empty.
    EXPECT_TRUE(sheet.claims.empty());
    EXPECT_EQ(sheet.not_shown_reason, std::optional<std::string>("no_plain_claim"));
}

TEST_F(AttentionSheetTest, TheGuardsLookOnlyAtLabelsSinceTheCalibrationReset) {
    streak();
    db_.exec("INSERT INTO policy_calibration (project_id, alpha, beta, frozen, updated_at, reset_at) "
             "VALUES ('P', 1, 19, 0, '2026-03-02T02:30:00.000Z', '2026-03-02T02:30:00.000Z')");
    // The reset at 02:30 is later than the three streak labels at 02:00, so they no longer count
    // and the check is not due.
    EXPECT_FALSE(view().due);

    // Twenty labels after the reset, all alike and all at 1000 ms, meet each condition of the
    // reflex rule. The padding keeps the seconds at two digits, "07" for 7, so that the times stay
    // well formed and in order.
    for (int i = 0; i < 20; ++i) {
        db_.label("r" + std::to_string(i), "not_mine", 1000, "2026-03-02T03:00:" + std::string(i < 10 ? "0" : "") +
                                                                 std::to_string(i) + ".000Z", "T2");
    }
    auto frozen = check_reflex_labels(db_.conn(), "P");
    ASSERT_TRUE(frozen) << frozen.error();
    // A true value means that the calibration was frozen. The assertion above only covers whether
    // the call itself succeeded.
    EXPECT_TRUE(*frozen);
    // The row inserted above is updated in place: its frozen flag goes from 0 to 1 and the reason
    // is stored next to it.
    EXPECT_EQ(db_.rows("SELECT frozen || ':' || frozen_reason FROM policy_calibration WHERE project_id = 'P'"),
              std::vector<std::string>{"1:reflex"});
}

}  // namespace
}  // namespace kestrune::services::receipt::attention_check_test
