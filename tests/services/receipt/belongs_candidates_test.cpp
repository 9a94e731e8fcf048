// The tickets offered for a claim's flagged files: siblings whose newest receipt already holds
// those files (ordered, capped, marked when a same-content proposal waits), and tickets found by
// name, with the search text's trimming, cut and plain substring test.
#include "services/receipt/belongs_candidates.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "services/receipt/attention_check.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::receipt::belongs_candidates_test {
namespace {

// Project P with the ticket T (in review) whose receipt RT flags src/a.rs and src/b.rs, and a
// project Q. Tickets are named "Ticket <id>" unless named otherwise.
class BelongsCandidatesTest : public ::testing::Test {
protected:
    // Sets up the one ticket the candidates are sought for. The scores 0.9 and 0.6 flag their
    // files and 0.1 does not, so src/c.rs is in the receipt but not in the claim.
    BelongsCandidatesTest() : db_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', ''), ('Q', 'Q', '');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1), ('QH', 'Q', 'q', 1);");
        task("T", "review");
        receipt("RT", "T", "2026-03-01T00:00:00.000Z", {"src/a.rs", "src/b.rs", "src/c.rs"});
        exec("INSERT INTO receipt_zerk_check (receipt_id, verdict, files_json, checked_at) VALUES "
             "('RT', 'off_plan', '{\"src/a.rs\":0.9,\"src/b.rs\":0.6,\"src/c.rs\":0.1}', '2026-03-02T00:00:00.000Z')");
    }

    // A batch call is used because callers pass several statements in one string. A failed
    // assertion ends this helper only, and the test goes on.
    void exec(const std::string& sql) {
        auto done = db_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
    }
    // The update time is a parameter because name matches are ordered by it, while the creation
    // time stays the same for every ticket.
    void task(const std::string& id, const std::string& status, std::optional<std::string> name = std::nullopt,
              const std::string& phase = "PH", const std::string& updated_at = "2026-01-01T00:00:00.000Z") {
        auto done = db_.execute(
            "INSERT INTO task (id, phase_id, name, status, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
            "'2026-01-01T00:00:00.000Z', ?5)",
            id, phase, name.value_or("Ticket " + id), status, updated_at);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    void receipt(const std::string& id, const std::string& task_id, const std::string& built_at,
                 const std::vector<std::string>& this_ticket) {
        // A well-formed sections object in which only the ticket's own files vary. That list is
        // what the sibling search compares with the flagged files.
        const nlohmann::json sections{{"this_ticket", this_ticket}, {"vcs_count", 0},
                                      {"other", nlohmann::json::array()}, {"unverified", nlohmann::json::array()}};
        receipt_text(id, task_id, built_at, sections.dump());
    }
    // Takes the sections as raw text so that a test can also store something that is not JSON.
    void receipt_text(const std::string& id, const std::string& task_id, const std::string& built_at,
                      const std::string& sections_json) {
        auto done = db_.execute(
            "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
            "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json) "
            "VALUES (?1, ?2, 'P', 'review', ?3, 'j', 'h', '[]', '{}', '[]', '[]', '[]', '{}', 'review', ?4)",
            id, task_id, built_at, sections_json);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    // Each move leads away from ticket T and its receipt RT. Only the file, the target, the source
    // and the status differ, and these decide whether a sibling is marked.
    void move(const std::string& id, const std::string& path, const std::string& to, const std::string& source,
              const std::string& status = "pending") {
        auto done = db_.execute(
            "INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, source, status, "
            "created_at) VALUES (?1, 'P', 'RT', ?2, 'T', ?3, ?4, ?5, '2026-03-01T00:00:00.000Z')",
            id, path, to, source, status);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    // Both flagged files lie under src/, so they form one claim. If that changes, the check fails
    // and the empty string is returned instead of reading front() of an empty list.
    std::string claim_hash() {
        auto view = task_claims_view(db_, "T");
        EXPECT_TRUE(view && view->claims.size() == 1u);
        return view && !view->claims.empty() ? view->claims.front().hash : std::string();
    }
    // The result has two layers: the outer one carries a database error, the inner one is empty
    // for an unknown ticket. Both are checked before the double dereference, and the message tells
    // which of them failed.
    BelongsCandidates candidates(const std::optional<std::string>& hash, const std::optional<std::string>& q) {
        auto found = belongs_candidates(db_, "T", hash, q);
        EXPECT_TRUE(found && *found) << (found ? "task not found" : found.error().to_string());
        return found && *found ? std::move(**found) : BelongsCandidates{};
    }
    // Keeps the order of the list, so comparing ids also checks the sorting.
    static std::vector<std::string> ids(const std::vector<BelongsCandidate>& list) {
        std::vector<std::string> out;
        for (const auto& candidate : list) out.push_back(candidate.task_id);
        return out;
    }

    kestrune::testing::TempFolder folder_{"belongs-candidates"};
    db::Connection db_;
};

TEST_F(BelongsCandidatesTest, SiblingsAreOtherTicketsWhoseNewestReceiptHoldsTheFlaggedFiles) {
    task("U", "in_progress");
    task("V", "done");
    task("W", "review");
    // The backslash path must match the flagged "src/a.rs", so separators are brought to one form
    // before comparing.
    receipt("RU", "U", "2026-03-01T00:00:00.000Z", {"src\\a.rs", "src/b.rs", "src/c.rs"});
    receipt("RV", "V", "2026-03-01T00:00:00.000Z", {"src/a.rs"});
    receipt("RW1", "W", "2026-02-01T00:00:00.000Z", {"src/a.rs"});
    receipt("RW2", "W", "2026-02-02T00:00:00.000Z", {"lib/x.rs"});  // newest: no longer holds it
    receipt("RT0", "T", "2026-01-01T00:00:00.000Z", {"src/a.rs"});  // the ticket's own
    // V gets the mark because its proposal is both "same_blob" and pending. U meets only one of
    // the two conditions in each of its moves: one is pending with another source, the other has
    // the right source but was dismissed.
    move("to-v", "src/a.rs", "V", "same_blob");
    move("to-u", "src/a.rs", "U", "agent_justify");
    move("to-u2", "src/b.rs", "U", "same_blob", "dismissed");

    const BelongsCandidates found = candidates(claim_hash(), std::nullopt);
    // U comes first with two shared files against one. Its src/c.rs is not listed because the
    // claim does not flag it. V is done and still offered, since the status of a ticket does not
    // matter for siblings.
    EXPECT_EQ(found.siblings,
              (std::vector<BelongsCandidate>{{"U", "Ticket U", "in_progress", {"src/a.rs", "src/b.rs"}, false},
                                             {"V", "Ticket V", "done", {"src/a.rs"}, true}}));
    EXPECT_TRUE(found.matches.empty());
    EXPECT_TRUE(candidates(std::nullopt, std::nullopt).siblings.empty());
    // A hash that fits no claim gives an empty list, not an error, just like no hash at all.
    EXPECT_TRUE(candidates("no-such-claim", std::nullopt).siblings.empty());
}

TEST_F(BelongsCandidatesTest, AtMostEightSiblingsByFilesSharedThenNameThenNewerReceipt) {
    // Ten tickets share one file; "Same" twice, the newer receipt first; one shares both.
    const std::vector<std::pair<std::string, std::string>> tickets = {
        {"K1", "Kappa"}, {"K2", "Alpha"}, {"K3", "Same"}, {"K4", "Same"}, {"K5", "Beta"},
        {"K6", "Gamma"}, {"K7", "Delta"}, {"K8", "Omega"}, {"K9", "Zeta"}, {"K10", "Epsilon"}};
    // Starting at 10 keeps the day at two digits. Each later ticket gets a newer receipt: K3 on
    // the 12th, K4 on the 13th.
    int day = 10;
    for (const auto& [id, name] : tickets) {
        task(id, "in_progress", name);
        receipt("R" + id, id, "2026-02-" + std::to_string(day++) + "T00:00:00.000Z", {"src/a.rs"});
    }
    task("TOP", "in_progress", "Zzz");
    // The last name and the oldest receipt would put TOP at the end, so only its second shared
    // file can bring it to the front.
    receipt("RTOP", "TOP", "2026-01-01T00:00:00.000Z", {"src/a.rs", "src/b.rs"});
    const BelongsCandidates found = candidates(claim_hash(), std::nullopt);
    // After TOP come the names from Alpha to Omega, seven of them, which fills the eight places.
    // Both "Same" tickets and "Zeta" are cut off, so the sort has to come before the cap.
    EXPECT_EQ(ids(found.siblings), (std::vector<std::string>{"TOP", "K2", "K5", "K7", "K10", "K6", "K1", "K8"}));
    // With room for them, the two "Same" tickets come newest receipt first.
    exec("DELETE FROM ticket_receipt WHERE task_id IN ('K1', 'K2', 'K5', 'K6', 'K7', 'K8', 'K10')");
    // Four receipts are left besides T's own. K4 stands before K3 because its receipt is a day
    // newer, and only their equal names let the date decide.
    EXPECT_EQ(ids(candidates(claim_hash(), std::nullopt).siblings),
              (std::vector<std::string>{"TOP", "K4", "K3", "K9"}));
}

TEST_F(BelongsCandidatesTest, UnreadableSectionsOfAnotherReceiptFailTheWholeList) {
    task("U", "in_progress");
    receipt_text("RU", "U", "2026-03-01T00:00:00.000Z", "not sections");
    // One broken receipt is not skipped, because leaving out its ticket silently would make the
    // list look complete.
    EXPECT_FALSE(belongs_candidates(db_, "T", claim_hash(), std::nullopt));
    // Without claim paths nothing is read, so nothing fails.
    EXPECT_TRUE(belongs_candidates(db_, "T", std::nullopt, "x"));
}

TEST_F(BelongsCandidatesTest, MatchesArePlainSubstringsOfOpenTicketNames) {
    task("L1", "in_progress", "Logging setup", "PH", "2026-02-02T00:00:00.000Z");
    // "catalog" holds "log" in the middle of a word, and L2 was updated a day after L1, so it
    // should be found and listed first.
    task("L2", "backlog", "catalog export", "PH", "2026-02-03T00:00:00.000Z");
    task("L3", "done", "Log rotation");
    task("LQ", "in_progress", "Log in project Q", "QH");
    task("P1", "pending", "100% coverage");
    task("P2", "pending", "snake_case names");
    // As an SQL LIKE pattern "e_c" would also match "eXc". This name is here to show that "_" and
    // "%" are searched for as plain characters.
    task("P3", "pending", "snakeXcase names");
    task("E1", "pending", "Élan");
    struct Case {
        std::optional<std::string> q;
        std::vector<std::string> ids;
    };
    // The search text is trimmed and compared without regard to ASCII case, so " \tLOG\n" finds
    // "Logging" and "catalog". Blank or missing text matches nothing rather than every ticket.
    const Case cases[] = {
        {" \tLOG\n", {"L2", "L1"}},  // most recently updated first; done and other projects never
        {"%", {"P1"}},
        {"e_c", {"P2"}},
        {"élan", {}},  // only ASCII letters ignore case
        {"Élan", {"E1"}},
        {"   ", {}},
        {std::nullopt, {}},
        {"Ticket T", {}},  // the ticket itself
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(candidates(std::nullopt, c.q).matches), c.ids) << c.q.value_or("<none>");
    }
}

TEST_F(BelongsCandidatesTest, ASiblingIsNotAlsoAMatch) {
    task("U", "in_progress", "Login form");
    task("V", "in_progress", "Login page");
    receipt("RU", "U", "2026-03-01T00:00:00.000Z", {"src/a.rs"});
    // Both names contain "login", but U already holds the flagged file and is offered as a
    // sibling, so the name search leaves it out.
    const BelongsCandidates found = candidates(claim_hash(), "login");
    EXPECT_EQ(ids(found.siblings), std::vector<std::string>{"U"});
    EXPECT_EQ(ids(found.matches), std::vector<std::string>{"V"});
}

TEST_F(BelongsCandidatesTest, AnUnknownTaskHasNoCandidates) {
    auto found = belongs_candidates(db_, "nope", std::nullopt, "x");
    // An unknown ticket is not an error: the call succeeds and the inner optional is empty.
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
}

TEST(CandidateSearchText, TrimsWhiteSpaceAndKeepsAHundredCharacters) {
    std::string accents;
    // Each é takes two bytes, so 150 of them make 300 bytes. This tells a cut by characters from a
    // cut by bytes.
    for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";  // é
    struct Case {
        std::optional<std::string> q;
        std::string text;
    };
    // Trimming comes before the cut: two blanks and 150 x give a full hundred x, where cutting
    // first would leave 98. The accented text keeps 200 bytes, which is 100 whole characters.
    // White space inside the text is kept.
    const Case cases[] = {
        {std::nullopt, ""},
        {"\xE3\x80\x80 log\t\n", "log"},  // U+3000 is white space too
        {"  " + std::string(150, 'x') + "  ", std::string(100, 'x')},
        {accents, accents.substr(0, 200)},
        {"a b", "a b"},
    };
    for (const Case& c : cases) EXPECT_EQ(candidate_search_text(c.q), c.text);
}

}  // namespace
}  // namespace kestrune::services::receipt::belongs_candidates_test
