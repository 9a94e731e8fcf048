// Facts carried from a ticket's previous receipt, and the facts of the agent's justification.
#include <gtest/gtest.h>

#include "services/receipt/facts_carried.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::receipt {
namespace {

class CarriedFacts : public ::testing::Test {
protected:
    CarriedFacts() : conn_(testing::migrated_main_db(folder_ / "main.db")) {
        run("INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'p1', 'Phase', 1);"
            "INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph1', 'Login form');");
    }

    void run(const std::string& sql) { ASSERT_TRUE(conn_.execute_batch(sql)) << sql; }

    TicketReceipt previous(std::string facts_json, std::string id = "r1") {
        TicketReceipt r;
        r.id = std::move(id);
        r.task_id = "t1";
        r.project_id = "p1";
        r.facts_json = std::move(facts_json);
        return r;
    }

    void store_receipt(const std::string& id, const std::string& justification_json) {
        auto inserted = conn_.execute(
            "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json,"
            " explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal)"
            " VALUES (?1, 't1', 'p1', 'manual', '2026-01-01T00:00:00.000Z', 'deterministic-v1', 'h', '[]', '{}',"
            " '[]', '[]', '[]', '{}', 'review')",
            id);
        ASSERT_TRUE(inserted);
        auto ledger = conn_.execute(
            "INSERT INTO policy_ledger (receipt_id, project_id, posterior, rung, week_start, decided_at,"
            " justification_json) VALUES (?1, 'p1', 0.5, 'ask_agent', '2025-12-29T00:00:00.000Z',"
            " '2026-01-01T00:00:00.000Z', ?2)",
            id, justification_json);
        ASSERT_TRUE(ledger);
    }

    testing::TempFolder folder_{"rfacts-carried"};
    db::Connection conn_;
};

TEST_F(CarriedFacts, FirstReceiptPassesThroughUntouched) {
    const std::string facts = R"([ {"fact" : "x", "evidence":[]} ])";
    auto carried = rule_scan_facts(conn_, facts, std::nullopt);
    ASSERT_TRUE(carried);
    EXPECT_EQ(*carried, facts);
}

TEST_F(CarriedFacts, CarriesWhatHappenedToThePreviousVersion) {
    const std::string previous_facts =
        R"([{"fact":"file reattributed to another ticket","evidence":["a.rs","t2"],"at":"2026-01-02T00:00:00.000Z"},)"
        R"({"fact":"agent cites T-9 for b.rs","evidence":["b.rs"]},)"
        R"({"fact":"agent cites nothing","evidence":[]},)"
        R"({"fact":"agent cites ","evidence":[]},)"
        R"({"fact":"agent denied a file it wrote","evidence":["c.rs"]},)"
        R"({"fact":7},"agent denied a file it wrote",)"
        R"({"fact":"manifest or lockfile changed","evidence":["package.json"]}])";
    // Already present with equal value (member order aside): not added again; the same text with
    // other evidence is added.
    const std::string new_facts =
        R"([{"evidence":["c.rs"],"fact":"agent denied a file it wrote"},)"
        R"({"fact":"agent cites T-9 for b.rs","evidence":["other.rs"]}])";
    auto carried = rule_scan_facts(conn_, new_facts, previous(previous_facts));
    ASSERT_TRUE(carried) << carried.error();
    EXPECT_EQ(*carried,
              R"([{"evidence":["c.rs"],"fact":"agent denied a file it wrote"},)"
              R"({"fact":"agent cites T-9 for b.rs","evidence":["other.rs"]},)"
              R"({"fact":"file reattributed to another ticket","evidence":["a.rs","t2"],"at":"2026-01-02T00:00:00.000Z"},)"
              R"({"fact":"agent cites T-9 for b.rs","evidence":["b.rs"]}])");
}

TEST_F(CarriedFacts, NothingAddedKeepsTheTextByteForByte) {
    const std::string new_facts = R"([ {"fact":"x" , "evidence":[]} ])";
    auto carried = rule_scan_facts(conn_, new_facts, previous("not json"));
    ASSERT_TRUE(carried);
    EXPECT_EQ(*carried, new_facts);
}

TEST_F(CarriedFacts, UnreadableNewFactsFail) {
    auto carried = rule_scan_facts(conn_, "{broken", previous("[]"));
    ASSERT_FALSE(carried);
    EXPECT_EQ(carried.error().kind(), AppError::Kind::Serialization);
}

TEST_F(CarriedFacts, JustificationFactsInPathOrder) {
    store_receipt("r1", R"({"asked_agent":true,"justification":{"files":{)"
                        R"("z.rs":{"answer":"reattribute","task_id":"t7"},)"
                        R"("b.rs":{"answer":"not_mine","fact":"agent_denied_own_write"},)"
                        R"("c.rs":{"answer":"not_mine","fact":"other_code"},)"
                        R"("d.rs":{"answer":"reattribute"},)"
                        R"("e.rs":"plain text"},"lr":1.0}})");
    auto carried = rule_scan_facts(conn_, "[]", previous("[]"));
    ASSERT_TRUE(carried) << carried.error();
    EXPECT_EQ(*carried, R"([{"fact":"agent denied a file it wrote","evidence":["b.rs"]},)"
                        R"({"fact":"file reattributed to another ticket","evidence":["z.rs","t7"]}])");
}

TEST_F(CarriedFacts, UnreadableJustificationAddsNothing) {
    store_receipt("r1", "not json");
    auto carried = rule_scan_facts(conn_, "[]", previous("[]"));
    ASSERT_TRUE(carried);
    EXPECT_EQ(*carried, "[]");
}

}  // namespace
}  // namespace kestrune::services::receipt
