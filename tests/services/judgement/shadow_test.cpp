// The shadow packet of a stored receipt: the touched list with its first explaining category and
// its cap, the facts it keeps, and the upload hygiene every text and path passes before it leaves.
#include "services/judgement/shadow.hpp"

#include <gtest/gtest.h>

#include "db/lock_guard.hpp"
#include "db/queries/receipts.hpp"
#include "support/main_db.hpp"

namespace kestrune::services::judgement {
namespace {

namespace q = db::queries;
using receipt::ShadowTouched;

// Builds a receipt in memory from raw JSON texts, so the list functions can be given malformed
// input without a database.
q::TicketReceipt receipt_of(std::string touched, std::string explained, std::string facts = "[]") {
    q::TicketReceipt receipt;
    receipt.id = "r1";
    receipt.task_id = "T";
    receipt.touched_json = std::move(touched);
    receipt.explained_json = std::move(explained);
    receipt.facts_json = std::move(facts);
    return receipt;
}

// Gives a JSON array of distinct paths: a count of 2 yields ["src/f0.rs","src/f1.rs"], and 0
// yields an empty array. The comma goes before every element but the first.
std::string many_paths(std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) out += (i ? ",\"src/f" : "\"src/f") + std::to_string(i) + ".rs\"";
    return out + "]";
}

// Priority is fixed by the code and not by the order of keys in the JSON: a.rs is listed under
// hubs first but comes out as claimed. The number 7 is skipped without losing b.rs beside it, and
// d.rs stays unexplained because neither "declared" nor "extra" is a category in use. A repeated
// path keeps both entries.
TEST(ShadowTouchedTest, EachPathTakesTheFirstCategoryThatListsIt) {
    auto touched = touched_with_explanations(receipt_of(
        R"(["a.rs","b.rs","c.rs","d.rs","a.rs"])",
        R"({"hubs":["a.rs","c.rs"],"claimed":["a.rs"],"declared":["d.rs"],"directory":[7,"b.rs"],"extra":["d.rs"]})"));
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
        {"a.rs", "claimed"}, {"b.rs", "directory"}, {"c.rs", "hubs"}, {"d.rs", std::nullopt}, {"a.rs", "claimed"}};
    ASSERT_EQ(touched.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(touched[i].path, expected[i].first);
        EXPECT_EQ(touched[i].explained_by, expected[i].second) << touched[i].path;
    }
    // The two fields fail differently: an unreadable touched list gives no entries, while
    // explanations of the wrong shape only leave the path unexplained.
    EXPECT_TRUE(touched_with_explanations(receipt_of("not json", "{}")).empty());
    EXPECT_EQ(touched_with_explanations(receipt_of(R"(["x"])", "[]")).at(0).explained_by, std::nullopt);
}

TEST(ShadowTouchedTest, AListOverTheCapKeepsUnexplainedFilesFirst) {
    // Exactly 400 entries is still within the cap, so the explained one keeps its place at the
    // front and no note is made.
    std::vector<ShadowTouched> exact(400, ShadowTouched{"p", std::nullopt});
    exact[0].explained_by = "claimed";
    auto [kept, none] = cap_touched_list(exact);
    EXPECT_EQ(kept.size(), 400u);
    EXPECT_EQ(kept[0].explained_by, "claimed");
    EXPECT_EQ(none, std::nullopt);

    std::vector<ShadowTouched> over;
    // The explained file goes in first, so cutting from the end would keep it and lose u399. With
    // unexplained files ranked first, it is the one dropped out of 401.
    over.push_back({"explained.rs", "claimed"});
    for (int i = 0; i < 400; ++i) over.push_back({"u" + std::to_string(i), std::nullopt});
    auto [cut, note] = cap_touched_list(over);
    ASSERT_EQ(cut.size(), 400u);
    EXPECT_EQ(cut.front().path, "u0");
    EXPECT_EQ(cut.back().path, "u399");
    EXPECT_EQ(note, "touched list truncated: 400 of 401 files sent, unexplained first");
}

TEST(ShadowInputTest, WithheldPathsAreCountedAndTheCapNoteComesLast) {
    ShadowInput input;
    input.facts = {"structural fact"};
    std::string touched = many_paths(401);
    // Inserting at index 1 puts three more paths just after the opening bracket, 404 in all. Two
    // are withheld, leaving 402 for the cap, which is why the note says 400 of 402. The third is
    // normalised to src/b.rs and stays first, as nothing is explained and the order holds.
    touched.insert(1, R"(".env","../outside.rs","src/./b.rs",)");
    attach_touched(input, receipt_of(touched, "{}"));
    ASSERT_EQ(input.touched.size(), 400u);
    EXPECT_EQ(input.touched[0].path, "src/b.rs");
    for (const ShadowTouched& entry : input.touched) {
        EXPECT_NE(entry.path, ".env");
        EXPECT_NE(entry.path, "../outside.rs");
    }
    EXPECT_EQ(input.facts, (std::vector<std::string>{"structural fact", "2 touched files withheld by upload hygiene",
                                                     "touched list truncated: 400 of 402 files sent, unexplained first"}));
}

TEST(ShadowInputTest, EveryTextIsScrubbedBeforeItLeaves) {
    const std::string key = "AKIA" "ABCDEFGHIJKLMNOP";
    ShadowInput input;
    input.ticket = {"Rotate " + key, "spec " + key, "- " + key, "[]"};
    input.intents = {"use " + key};
    input.commits = {"commit " + key};
    input.facts = {"fact " + key};
    scrub_shadow_input(input);
    // Searching the serialised packet covers all the fields at once, including the ticket's spec
    // and criteria.
    const std::string packet = receipt::serialize_shadow_packet(input);
    EXPECT_EQ(packet.find(key), std::string::npos) << packet;
    EXPECT_NE(input.ticket.name.find("[REDACTED:"), std::string::npos) << input.ticket.name;
}

TEST(ShadowInputTest, TheReceiptIsReadUnderTheLockAndUnknownIdsGiveNone) {
    auto db = kestrune::testing::shared_migrated_main_db();
    {
        // The guard lives in its own block so that the lock is free again before shadow_input_for
        // takes it.
        auto held = db::db_lock_guard(*db, "test::seed");
        // The later intent is inserted first, so the expected order, first then second, has to
        // come from declared_at. Of the three facts, the reattribution and the object without a
        // fact key must not reach the packet.
        auto seeded = held.guard->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', '');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
            "INSERT INTO task (id, phase_id, name, status, spec, acceptance_criteria, constraints) VALUES "
            "  ('T', 'PH', 'Task', 'review', 'Spec', '- works', '[]');"
            "INSERT INTO work_intent (id, project_id, task_id, intent_text, source, declared_at) VALUES "
            "  ('w2', 'P', 'T', 'second', 'declare_intent', '2026-01-02T00:00:00.000Z'),"
            "  ('w1', 'P', 'T', 'first', 'declare_intent', '2026-01-01T00:00:00.000Z');"
            "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
            "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) VALUES "
            "('r1', 'T', 'P', 'review', '2026-01-03T00:00:00.000Z', 'j', 'h', '[\"src/a.rs\"]', '{\"claimed\":[\"src/a.rs\"]}', "
            "'[]', '[{\"fact\":\"file reattributed to another ticket\"},{\"fact\":\"no tests touched\"},{\"x\":1}]', "
            "'[]', '{}', 'review');");
        ASSERT_TRUE(seeded) << seeded.error();
    }
    // The number passed here ends the turn id, giving "shadow-r1-1700000000123", so the expected
    // packet can be compared as exact text.
    auto input = shadow_input_for(db, "r1", 1700000000123, "test::shadow");
    ASSERT_TRUE(input) << input.error();
    ASSERT_TRUE(*input);
    EXPECT_EQ(receipt::serialize_shadow_packet(**input),
              R"({"turn_id":"shadow-r1-1700000000123","receipt_id":"r1",)"
              R"("ticket":{"name":"Task","spec":"Spec","acceptance_criteria":"- works","constraints":"[]"},)"
              R"("intents":["first","second"],"commits":[],"touched":[{"path":"src/a.rs","explained_by":"claimed"}],)"
              R"("facts":["no tests touched"]})");

    // An unknown id is a successful result holding nothing, which callers must tell apart from a
    // database error.
    auto missing = shadow_input_for(db, "nope", 1, "test::shadow");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(*missing, std::nullopt);
}

}  // namespace
}  // namespace kestrune::services::judgement
