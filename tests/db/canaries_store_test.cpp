// Canary rows and slots: the slot rules (first payment without a row, the preferred tier), the
// round trip of a stored canary with its words checked, the guarded answer and attempt writes, and
// the RFC 3339 cut-off of the judged-positive count.
#include <gtest/gtest.h>

#include "db/queries/canaries.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries::canaries_store_test {
namespace {

// Exercises the canary queries on a migrated database that holds one project, one phase, one task
// and one receipt. Canaries are made through insert_canary and then changed, answered or counted
// through the queries under test. Plain SQL sets up what those queries would not produce, such as
// chosen creation times, owed counts and damaged words, and reads columns back as text. Payments,
// tiers and queued checks all meet in the project's row in canary_slots, so those tests follow
// that row from one call to the next.
class CanaryStoreTest : public ::testing::Test {
protected:
    // The project, phase and task must exist before receipt() runs, because the receipt names P
    // and T1.
    CanaryStoreTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        auto seeded = conn_.execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
            "INSERT INTO task (id, phase_id, name) VALUES ('T1', 'PH', 'one');");
        EXPECT_TRUE(seeded) << seeded.error();
        receipt_ = receipt();
    }

    // Stores a new receipt on each call, so a test can have as many as it needs. It returns a
    // value, so it reports failures with EXPECT; the fatal ASSERT macros work only in functions
    // that return void.
    std::string receipt() {
        NewReceipt row;
        row.task_id = "T1";
        row.project_id = "P";
        row.trigger = "review";
        row.built_at = "2026-01-01T00:00:00.000Z";
        row.judge = "deterministic-v1";
        row.content_hash = "h";
        // The list columns get an empty JSON array here, and the two object columns get an empty
        // object.
        row.touched_json = row.explained_json = row.unexplained_json = row.facts_json = row.detector_json = "[]";
        row.sources_json = "{}";
        row.proposal = "review";
        row.sections_json = "{}";
        auto id = insert_receipt(conn_, row);
        EXPECT_TRUE(id) << id.error();
        return id.value_or("");
    }

    // Stores a canary on the shared receipt. A positive one also gets a donor commit of 40
    // characters; a negative one has none. On failure the test is marked failed and an empty
    // canary comes back, so the caller goes on running.
    Canary made(CanaryKind kind, CanaryTier tier, std::vector<std::string> paths = {}) {
        NewCanary row{"P", receipt_, kind, std::nullopt, std::move(paths), false};
        if (kind == CanaryKind::Positive) row.donor_commit = std::string(40, 'b');
        auto stored = insert_canary(conn_, row, tier);
        EXPECT_TRUE(stored) << stored.error();
        return stored.value_or(Canary{});
    }

    std::string text(const std::string& sql) {
        const auto rows = kestrune::testing::query_rows(conn_, sql);
        return rows.empty() ? std::string("<none>") : rows.front();
    }
    // A failed ASSERT leaves only this helper; the calling test carries on, marked as failed.
    void exec(const std::string& sql) {
        auto done = conn_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error();
    }

    // Members are built in this order: conn_ needs the folder's path, and receipt_ is filled
    // through conn_. Destruction runs the other way, so the database closes before its folder
    // goes.
    kestrune::testing::TempFolder folder_{"canary-store"};
    Connection conn_;
    std::string receipt_;
};

// Reading the slots of a project without a row succeeds with defaults and is not an error.
TEST_F(CanaryStoreTest, SlotsWithoutARowOweNothingAndPreferSameDir) {
    auto slots = read_canary_slots(conn_, "P");
    ASSERT_TRUE(slots) << slots.error();
    EXPECT_EQ(slots->owed, 0);
    EXPECT_EQ(slots->next_kind, CanaryKind::Positive);
    EXPECT_EQ(slots->checks_seen, 0);
    EXPECT_EQ(read_next_canary_tier(conn_, "P").value(), CanaryTier::SameDir);
}

TEST_F(CanaryStoreTest, PaymentLowersOwedNeverBelowZeroAndSetsTheNextKind) {
    // Paying with no row creates one with nothing owed.
    ASSERT_TRUE(pay_canary_slot(conn_, "P", CanaryKind::Negative));
    EXPECT_EQ(text("SELECT owed || '/' || next_kind || '/' || checks_seen FROM canary_slots"), "0/negative/0");

    exec("UPDATE canary_slots SET owed = 2, checks_seen = 20");
    // From owed 2 the three payments give 1, 0 and again 0. The last one shows that the kind is
    // still set when nothing is owed, and checks_seen stays at 20 after a payment.
    ASSERT_TRUE(pay_canary_slot(conn_, "P", CanaryKind::Positive));
    EXPECT_EQ(text("SELECT owed || '/' || next_kind || '/' || checks_seen FROM canary_slots"), "1/positive/20");
    ASSERT_TRUE(pay_canary_slot(conn_, "P", CanaryKind::Negative));
    ASSERT_TRUE(pay_canary_slot(conn_, "P", CanaryKind::Positive));
    EXPECT_EQ(text("SELECT owed || '/' || next_kind FROM canary_slots"), "0/positive");
}

TEST_F(CanaryStoreTest, NextTierChangesOnlyTheTier) {
    // There is no row yet, so this call creates one, with owed 0 and next_kind negative.
    ASSERT_TRUE(set_next_canary_tier(conn_, "P", CanaryTier::Cross));
    EXPECT_EQ(text("SELECT owed || '/' || next_kind || '/' || next_tier FROM canary_slots"), "0/negative/cross");
    // With values other than the defaults, the next call shows that an existing row keeps its owed
    // count and its kind.
    exec("UPDATE canary_slots SET owed = 2, next_kind = 'positive'");
    ASSERT_TRUE(set_next_canary_tier(conn_, "P", CanaryTier::SameDir));
    EXPECT_EQ(text("SELECT owed || '/' || next_kind || '/' || next_tier FROM canary_slots"), "2/positive/same_dir");
    EXPECT_EQ(read_next_canary_tier(conn_, "P").value(), CanaryTier::SameDir);
}

TEST_F(CanaryStoreTest, GrowthFromQueuedChecksIsPaidBack) {
    // Ten queued checks owe one canary; the payment brings it back to none.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue_zerk_check(conn_, receipt()));
    EXPECT_EQ(read_canary_slots(conn_, "P")->owed, 1);
    ASSERT_TRUE(pay_canary_slot(conn_, "P", CanaryKind::Negative));
    EXPECT_EQ(read_canary_slots(conn_, "P")->owed, 0);
    // A payment lowers what is owed but leaves the number of checks seen alone.
    EXPECT_EQ(read_canary_slots(conn_, "P")->checks_seen, 10);
}

TEST_F(CanaryStoreTest, UnknownStoredWordsFailTheRead) {
    // The table's CHECK constraints would reject these words, so they are switched off for this
    // connection to let the row in.
    exec("PRAGMA ignore_check_constraints = ON;"
         "INSERT INTO canary_slots (project_id, owed, next_kind, checks_seen, next_tier) "
         "VALUES ('P', 1, 'sideways', 0, 'far')");
    // Both words in the row are bad, and each read reports the one it needs: the slots read names
    // the kind, the tier read names the tier.
    auto slots = read_canary_slots(conn_, "P");
    ASSERT_FALSE(slots);
    EXPECT_EQ(slots.error().to_string(), R"(unknown canary kind "sideways")");
    auto tier = read_next_canary_tier(conn_, "P");
    ASSERT_FALSE(tier);
    EXPECT_EQ(tier.error().to_string(), R"(unknown canary tier "far")");
}

TEST_F(CanaryStoreTest, InsertedCanaryReadsBackWithItsWordsAndPaths) {
    // The paths are out of alphabetical order and one holds quotes, so the test covers both the
    // kept order and the JSON escaping.
    const Canary positive = made(CanaryKind::Positive, CanaryTier::SameDir, {"lib/b.rs", "lib/a \"q\".rs"});
    EXPECT_EQ(positive.id.size(), 32u);
    EXPECT_EQ(positive.kind, "positive");
    EXPECT_EQ(positive.tier, "same_dir");
    EXPECT_EQ(positive.donor_commit, std::string(40, 'b'));
    EXPECT_EQ(positive.transplanted_paths, (std::vector<std::string>{"lib/b.rs", "lib/a \"q\".rs"}));
    EXPECT_EQ(positive.transplanted_paths_json, R"(["lib/b.rs","lib/a \"q\".rs"])");
    EXPECT_FALSE(positive.zerk_p);
    EXPECT_EQ(positive.attempts, 0);
    EXPECT_TRUE(positive.created_at.ends_with("Z"));
    // The canonical form, as in 2026-01-01T00:00:00.000Z, is 24 characters long.
    EXPECT_EQ(positive.created_at.size(), 24u);
    // The canary returned by the insert must equal the stored row in full, not only in the fields
    // checked above.
    EXPECT_EQ(get_canary(conn_, positive.id).value(), positive);

    const Canary negative = made(CanaryKind::Negative, CanaryTier::Cross);
    EXPECT_EQ(negative.transplanted_paths_json, "[]");
    EXPECT_FALSE(negative.donor_commit);
    // An unknown id is a successful read without a canary, not an error.
    EXPECT_FALSE(get_canary(conn_, "nope").value());
}

TEST_F(CanaryStoreTest, DamagedRowsFailTheirRead) {
    const Canary canary = made(CanaryKind::Positive, CanaryTier::Cross, {"a"});
    struct Case {
        const char* update;
        const char* message;
    };
    // The first three damage the path list: an object instead of an array, a number instead of a
    // string, and text that is not JSON. The last two store words that no kind or tier has.
    const std::vector<Case> cases = {
        {"transplanted_paths_json = '{\"a\":1}'", "expected a sequence"},
        {"transplanted_paths_json = '[1]'", "expected a string"},
        {"transplanted_paths_json = 'nope'", ""},
        {"kind = 'sideways'", R"(unknown canary kind "sideways")"},
        {"tier = 'far'", R"(unknown canary tier "far")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update);
        exec(std::string("PRAGMA ignore_check_constraints = ON; UPDATE canary SET ") + c.update + ";");
        auto read = get_canary(conn_, canary.id);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().to_string().find(c.message), std::string::npos) << read.error();
        // Restores all three columns, so that the next case fails for its own damage and not for
        // this one's.
        exec("UPDATE canary SET kind = 'positive', tier = 'cross', transplanted_paths_json = '[\"a\"]'");
    }
}

TEST_F(CanaryStoreTest, UnansweredListIsOldestFirstAndTiesGoByRowOrder) {
    const Canary a = made(CanaryKind::Positive, CanaryTier::Cross, {"a"});
    const Canary b = made(CanaryKind::Negative, CanaryTier::Cross);
    const Canary c = made(CanaryKind::Negative, CanaryTier::Cross);
    // The canary c was inserted after a and b but gets the earliest time, so it can come first
    // only if created_at decides the order.
    exec("UPDATE canary SET created_at = '2026-01-02T00:00:00.000Z' WHERE id IN ('" + a.id + "', '" + b.id + "');"
         "UPDATE canary SET created_at = '2026-01-01T00:00:00.000Z' WHERE id = '" + c.id + "';");
    // An answer takes b off the list, although it is as old as a.
    ASSERT_TRUE(store_canary_answer(conn_, b.id, 0.2, std::nullopt));
    made(CanaryKind::Negative, CanaryTier::Cross);  // newest
    // Three canaries are still unanswered: c, a and the newest. The limit of 2 is applied after
    // sorting, so it cuts off the newest.
    auto listed = list_unanswered_canaries(conn_, 2);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, c.id);
    EXPECT_EQ((*listed)[1].id, a.id);
}

TEST_F(CanaryStoreTest, AnswerIsStoredOnceAndAttemptsDropTheCanaryAtTheLimit) {
    const Canary answered = made(CanaryKind::Positive, CanaryTier::Cross, {"a"});
    // The returned flag says whether the answer was written. The second call gives false and
    // leaves 0.7 and 1.5 in place.
    EXPECT_TRUE(store_canary_answer(conn_, answered.id, 0.7, 1.5).value());
    EXPECT_FALSE(store_canary_answer(conn_, answered.id, 0.1, std::nullopt).value());
    // With a limit of 1, a single attempt would drop an unanswered canary, so the row's survival
    // shows that the answer protects it.
    ASSERT_TRUE(count_canary_attempt(conn_, answered.id, 1));  // answered: neither counted nor dropped
    const Canary row = get_canary(conn_, answered.id).value().value();
    EXPECT_EQ(row.zerk_p, 0.7);
    EXPECT_EQ(row.credits, 1.5);
    EXPECT_EQ(row.attempts, 0);

    const Canary failing = made(CanaryKind::Negative, CanaryTier::Cross);
    // With a limit of 3, the first two attempts are only counted, and the third deletes the row
    // instead of storing 3.
    ASSERT_TRUE(count_canary_attempt(conn_, failing.id, 3));
    ASSERT_TRUE(count_canary_attempt(conn_, failing.id, 3));
    EXPECT_EQ(get_canary(conn_, failing.id).value().value().attempts, 2);
    ASSERT_TRUE(count_canary_attempt(conn_, failing.id, 3));
    EXPECT_FALSE(get_canary(conn_, failing.id).value());
    // Answering a canary that has been dropped gives false, not an error.
    EXPECT_FALSE(store_canary_answer(conn_, failing.id, 0.5, std::nullopt).value());
}

TEST_F(CanaryStoreTest, JudgedSameDirPositivesCountAfterAnInstantInAnyOffset) {
    // Early and late lie on either side of the cut-off. Cross has the wrong tier and unjudged
    // never gets an answer, so neither may be counted.
    const Canary early = made(CanaryKind::Positive, CanaryTier::SameDir, {"a"});
    const Canary late = made(CanaryKind::Positive, CanaryTier::SameDir, {"a"});
    const Canary cross = made(CanaryKind::Positive, CanaryTier::Cross, {"a"});
    const Canary unjudged = made(CanaryKind::Positive, CanaryTier::SameDir, {"a"});
    for (const Canary* c : {&early, &late, &cross}) ASSERT_TRUE(store_canary_answer(conn_, c->id, 0.9, std::nullopt));
    exec("UPDATE canary SET created_at = '2026-01-02T02:59:59.999Z' WHERE id = '" + early.id + "';"
         "UPDATE canary SET created_at = '2026-01-02T03:00:00.001Z' WHERE id IN ('" + late.id + "', '" + cross.id +
         "', '" + unjudged.id + "');");

    // Without a cut-off both early and late count.
    EXPECT_EQ(count_judged_positive_canaries(conn_, "P", std::nullopt).value(), 2);
    // The cut-off 05:00+02:00 is 03:00:00Z, so early at 02:59:59.999Z falls before it and late at
    // 03:00:00.001Z after it. Comparing the texts as they stand would give 0, because 05 sorts
    // after both stored hours.
    EXPECT_EQ(count_judged_positive_canaries(conn_, "P", "2026-01-02T05:00:00+02:00").value(), 1);
    // An unreadable cut-off is refused; it is not treated as having no cut-off.
    auto refused = count_judged_positive_canaries(conn_, "P", "yesterday");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with(R"(after is not an RFC 3339 timestamp ("yesterday"): )"))
        << refused.error();
}

// The words written to the database and the words read from it must agree, or stored canaries
// would fail to load. The opposite of a kind or tier must differ from it, so that switching really
// changes sides.
TEST(CanaryWords, RoundTripAndOpposites) {
    for (CanaryKind kind : {CanaryKind::Positive, CanaryKind::Negative}) {
        EXPECT_EQ(canary_kind_from_word(canary_kind_word(kind)).value(), kind);
        EXPECT_NE(other_canary_kind(kind), kind);
    }
    for (CanaryTier tier : {CanaryTier::Cross, CanaryTier::SameDir}) {
        EXPECT_EQ(canary_tier_from_word(canary_tier_word(tier)).value(), tier);
        EXPECT_NE(other_canary_tier(tier), tier);
    }
}

}  // namespace
}  // namespace kestrune::db::queries::canaries_store_test
