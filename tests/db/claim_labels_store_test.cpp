// Claim identity and the claim-label reads: groups by first path component, the hashed text and
// its independence from path order and slash kind, the provenance class chosen from the ticket's
// change events inside its window, and the label reads (newest first, the `after` cut, unreadable
// path lists skipped).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/queries/claim_labels.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries::claim_labels_store_test {
namespace {

// A claim is known by its hash, so the same ticket, paths and class must give the same value in
// whatever order and with whichever slash the paths arrive.
TEST(ClaimIdentity, TheHashCoversTicketSortedSlashedPathsAndClass) {
    // sha256 of "t1\nsrc/a.rs\nsrc/b.rs\nagent" and of "t1\n\nagent".
    constexpr std::string_view kTwoPaths = "d348b18a3952ee261e7d998e3da54911a81c3b62c29979467b8033d8cf2a0cea";
    constexpr std::string_view kNoPaths = "2d6137c6333281158d1332cd914888dacf6ea594b4f8bf9c3a3bc364a7ffe850";
    EXPECT_EQ(claim_hash("t1", {"src\\b.rs", "src/a.rs"}, "agent"), kTwoPaths);
    EXPECT_EQ(claim_hash("t1", {"src/a.rs", "src/b.rs"}, "agent"), kTwoPaths);
    EXPECT_EQ(claim_hash("t1", {}, "agent"), kNoPaths);
    // Each entry differs from the two-path claim in one respect. A path given twice is hashed
    // twice, so callers that want one identity must drop duplicates themselves, and letter case
    // counts.
    const std::string others[] = {
        claim_hash("t2", {"src/a.rs", "src/b.rs"}, "agent"),
        claim_hash("t1", {"src/a.rs", "src/b.rs"}, "agent_shell"),
        claim_hash("t1", {"src/a.rs", "src/b.rs", "src/b.rs"}, "agent"),
        claim_hash("t1", {"SRC/a.rs", "src/b.rs"}, "agent"),
    };
    for (const auto& other : others) EXPECT_NE(other, kTwoPaths);
}

// A folder's group is named with its slash, and a file at the root forms a group under its own
// name. An absolute path has nothing before its first slash, so its group is "/". Byte order puts
// upper case first: 'R' (0x52) sorts before 'a' (0x61), hence README.md before "a/". Duplicates
// stay in their group.
TEST(ClaimIdentity, PathsGroupByTheirFirstComponentInByteOrder) {
    struct Case {
        std::vector<std::string> paths;
        std::vector<ClaimPathGroup> groups;
    } cases[] = {
        {{"a/b/c.txt", "README.md", "a\\d.txt"}, {{"README.md", {"README.md"}}, {"a/", {"a/b/c.txt", "a/d.txt"}}}},
        {{"/etc/x", "src/a.rs", "src/a.rs"}, {{"/", {"/etc/x"}}, {"src/", {"src/a.rs", "src/a.rs"}}}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(claim_path_groups(c.paths), c.groups);
    // "B" (0x42) comes before "a" (0x61), and "a" before "a/x" because a prefix sorts first. The
    // backslash is turned before sorting.
    EXPECT_EQ(normalized_sorted_paths({"b", "a\\x", "a", "B"}), (std::vector<std::string>{"B", "a", "a/x", "b"}));
}

// Text that fails to parse becomes a JSON string holding that text, so a damaged column still
// gives a value instead of an error. Key order plays no part in comparing objects.
TEST(ClaimIdentity, StoredJsonThatDoesNotReadIsKeptAsText) {
    EXPECT_EQ(parse_json_or_string(R"({"b":1,"a":[true]})"), nlohmann::json::parse(R"({"a":[true],"b":1})"));
    EXPECT_EQ(parse_json_or_string("not json {"), nlohmann::json("not json {"));
    EXPECT_EQ(parse_json_or_string(""), nlohmann::json(""));
}

// Matching is case-sensitive, and an unknown text gives nullopt instead of falling back to some
// label.
TEST(ClaimIdentity, LabelAndSourceTextsReadExactly) {
    EXPECT_EQ(parse_claim_label("not_expected"), ClaimLabelValue::NotExpected);
    EXPECT_EQ(parse_claim_label("Expected"), std::nullopt);
    EXPECT_EQ(claim_label_text(ClaimLabelValue::NotMine), "not_mine");
    EXPECT_EQ(claim_label_source_text(ClaimLabelSource::Attention), "attention");
}

// The database holds two tickets of one project, T and U, so that the tests can show which reads
// stay inside a ticket and which span the project. Rows are written with plain SQL, which allows
// stored contents that the normal insert would have put into another form.
class ClaimLabelStoreTest : public ::testing::Test {
protected:
    // The window handed to claim_provenance_class. Times in this fixed-width UTC form sort as text
    // in time order.
    static constexpr std::string_view kSince = "2026-03-01T10:00:00.000Z";
    static constexpr std::string_view kUntil = "2026-03-01T12:00:00.000Z";

    // The receipt 'RU' belongs to U; the move in the window test is recorded on it.
    ClaimLabelStoreTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        seed("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
             "INSERT INTO task (id, phase_id, name) VALUES ('T', 'PH', 't'), ('U', 'PH', 'u');"
             "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, "
             "touched_json, explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) "
             "VALUES ('RU', 'U', 'P', 'review', '2026-01-01T00:00:00.000Z', 'j', 'h', '[]', '{}', '[]', '[]', '[]', "
             "'{}', 'review');");
    }

    void seed(std::string_view sql) {
        auto done = conn_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error();
    }

    // Stores the path with the slashes it is given, so the reads have to cope with both kinds. The
    // bound values follow the placeholder numbers, not the order of this helper's parameters:
    // time, path, old path, ticket, class.
    void event(std::string_view path, std::string_view provenance, std::string_view at,
               std::optional<std::string_view> old_path = std::nullopt, std::string_view task = "T") {
        auto done = conn_.execute(
            "INSERT INTO change_event (project_id, timestamp, source, change_type, file_path, old_file_path, "
            "matched_task_id, provenance_class) VALUES ('P', ?1, 'file_watch', 'file_modify', ?2, ?3, ?4, ?5)",
            at, path, old_path, task, provenance);
        ASSERT_TRUE(done) << done.error();
    }

    // Goes past insert_claim_label, so paths_json may be text that is not JSON and created_at is
    // stored untouched; give it in the UTC form with milliseconds that the reads compare against.
    void label_row(std::string_view hash, std::string_view created_at, std::string_view paths_json = "[\"a\"]",
                   std::string_view ticket = "T", std::optional<std::string_view> evidence = std::nullopt) {
        auto done = conn_.execute(
            "INSERT INTO claim_labels (claim_hash, project_id, ticket_id, paths_json, label, provenance_class, "
            "created_at, evidence_json) VALUES (?1, 'P', ?2, ?3, 'expected', 'agent', ?4, ?5)",
            hash, ticket, paths_json, created_at, evidence);
        ASSERT_TRUE(done) << done.error();
    }

    // Returns a value, so it can only use EXPECT. On an error the text "<error>" matches no
    // expected class and the caller's comparison fails as well.
    std::string provenance(const std::vector<std::string>& paths) {
        auto chosen = claim_provenance_class(conn_, "P", "T", paths, kSince, kUntil);
        EXPECT_TRUE(chosen) << chosen.error();
        return chosen.value_or("<error>");
    }

    kestrune::testing::TempFolder folder_{"claim-label-store"};
    Connection conn_;
};

TEST_F(ClaimLabelStoreTest, TheClassWithMostEventsWinsAndTiesGoToAgent) {
    event("src/one.rs", "trailer", "2026-03-01T10:30:00.000Z");
    event("src/one.rs", "agent", "2026-03-01T10:31:00.000Z");
    // Three events of one class beat two of agent, so the preference for agent decides ties only.
    // The two agent events carry a backslash path and are still counted for the same file.
    for (int i = 0; i < 3; ++i) event("lib/two.rs", "agent_shell", "2026-03-01T10:40:00.000Z");
    for (int i = 0; i < 2; ++i) event("lib\\two.rs", "agent", "2026-03-01T10:41:00.000Z");
    // Neither row counts towards a claim of T: a human_unknown event does not give the claim its
    // class, and the other event belongs to U. "unverified" is the answer when no counting event
    // is left, just as for a path without events.
    event("doc/three.md", "human_unknown", "2026-03-01T10:30:00.000Z");
    event("doc/three.md", "agent", "2026-03-01T10:30:00.000Z", std::nullopt, "U");

    const std::pair<std::vector<std::string>, std::string_view> cases[] = {
        {{"src/one.rs"}, "agent"},        // one trailer, one agent: the tie goes to agent
        {{"lib\\two.rs"}, "agent_shell"},  // three against two, whichever slash the claim uses
        {{"doc/three.md"}, "unverified"},  // a human event, and an agent event of another ticket
        {{"nothing/here"}, "unverified"},
    };
    for (const auto& [paths, expected] : cases) EXPECT_EQ(provenance(paths), expected) << paths.front();
}

TEST_F(ClaimLabelStoreTest, OnlyEventsInsideTheWindowCountUnlessMovedInBeforeIt) {
    // One millisecond past the end of the window.
    event("src/late.rs", "agent", "2026-03-01T12:00:00.001Z");
    event("src/early.rs", "agent", "2026-03-01T09:00:00.000Z");
    event("src/moved.rs", "trailer", "2026-03-01T09:00:00.000Z");
    // A rename stored under its new path, with the former one in backslash form. The claim asks
    // for src/old_name.rs, so the old path has to be normalised and compared too.
    event("src/new_name.rs", "agent_shell", "2026-03-01T11:00:00.000Z", "src\\old_name.rs");
    // The event for src/moved.rs lies an hour before the window, like the one for src/early.rs.
    // This confirmed move of the path from U to T is the only thing that lets the first count and
    // not the second.
    seed("INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, source, status, "
         "created_at) VALUES ('M', 'P', 'RU', 'src/moved.rs', 'U', 'T', 'user', 'confirmed', "
         "'2026-03-01T09:30:00.000Z');");
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"src/late.rs", "unverified"},      // after `until`
        {"src/early.rs", "unverified"},     // before `since`, never moved in
        {"src/moved.rs", "trailer"},        // before `since`, but confirmed as moved into the ticket
        {"src/old_name.rs", "agent_shell"},  // the former path of a rename matches
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(provenance({std::string(path)}), expected) << path;
}

// h2 and h3 share one time, and the expected lists fix the order between them: h3 first. h4
// belongs to ticket U and has an empty path list; it is listed all the same, because this read
// covers the whole project.
TEST_F(ClaimLabelStoreTest, LabelsReadNewestFirstAfterAStrictCut) {
    label_row("h1", "2026-01-01T00:00:01.000Z");
    label_row("h2", "2026-01-01T00:00:02.000Z");
    label_row("h3", "2026-01-01T00:00:02.000Z");
    label_row("h4", "2026-01-01T00:00:03.000Z", "[]", "U");
    // Reduces a result to its hashes in order. A failed read is reported here and gives an empty
    // list, so the comparison outside fails without touching a missing value.
    auto hashes = [](const Result<std::vector<ClaimLabelRow>>& rows) {
        EXPECT_TRUE(rows) << rows.error();
        std::vector<std::string> out;
        if (rows) {
            for (const auto& row : *rows) out.push_back(row.claim_hash);
        }
        return out;
    };
    EXPECT_EQ(hashes(recent_claim_labels(conn_, "P", std::nullopt, 10)),
              (std::vector<std::string>{"h4", "h3", "h2", "h1"}));
    // The limit applies after the ordering, so it keeps the newest two, and it may cut between
    // rows of equal time.
    EXPECT_EQ(hashes(recent_claim_labels(conn_, "P", std::nullopt, 2)), (std::vector<std::string>{"h4", "h3"}));
    // h1 stands exactly at the cut and drops out. In the next call 02:00:02+02:00 means 00:00:02Z,
    // which drops h2 and h3 too and leaves h4.
    EXPECT_EQ(hashes(recent_claim_labels(conn_, "P", "2026-01-01T00:00:01.000Z", 10)),
              (std::vector<std::string>{"h4", "h3", "h2"}));
    // Any offset is read and compared in the stored UTC form.
    EXPECT_EQ(hashes(recent_claim_labels(conn_, "P", "2026-01-01T02:00:02+02:00", 10)),
              (std::vector<std::string>{"h4"}));

    // The text has the right shape but names month 13, so a check of the shape alone would let it
    // through. The error quotes the value as given and names the parameter.
    auto bad = recent_claim_labels(conn_, "P", "2026-13-01T00:00:00Z", 10);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), AppError::Kind::Other);
    EXPECT_EQ(bad.error().to_string().rfind(R"(after is not an RFC 3339 timestamp ("2026-13-01T00:00:00Z"): )", 0), 0u)
        << bad.error();
}

TEST_F(ClaimLabelStoreTest, TicketPathsSkipUnreadableRowsAndMergeSlashedPaths) {
    // In the raw literal the double backslash is a JSON escape for a single one. The path reads as
    // src\b.rs, is turned to src/b.rs and merges with the one from h2.
    label_row("h1", "2026-01-01T00:00:01.000Z", R"(["src\\b.rs","src/a.rs"])");
    label_row("h2", "2026-01-01T00:00:02.000Z", R"(["src/b.rs","z"])");
    label_row("h3", "2026-01-01T00:00:03.000Z", "not json");
    // One entry that is not a string makes the whole list unreadable: "ok" is not kept either.
    // Neither this row nor h3 turns the read into an error.
    label_row("h4", "2026-01-01T00:00:04.000Z", R"(["ok", 3])");
    label_row("h5", "2026-01-01T00:00:05.000Z", R"(["other"])", "U");
    auto paths = claim_label_paths_for_ticket(conn_, "T");
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_EQ(*paths, (std::set<std::string>{"src/a.rs", "src/b.rs", "z"}));
    // A ticket without labels gives an empty set, not an error.
    EXPECT_TRUE(claim_label_paths_for_ticket(conn_, "nobody").value().empty());
}

TEST_F(ClaimLabelStoreTest, ExistenceLabelAndEvidenceReads) {
    // h1 is stored first but is the later of the two in time, so the evidence list below proves
    // its order by time: oldest first, the reverse of recent_claim_labels. h3 has no evidence and
    // is left out there.
    label_row("h1", "2026-01-01T00:00:02.000Z", "[]", "T", R"({"receipt_id":"R"})");
    label_row("h2", "2026-01-01T00:00:01.000Z", "[]", "T", R"({"receipt_id":"S"})");
    label_row("h3", "2026-01-01T00:00:00.000Z");
    EXPECT_TRUE(claim_label_exists(conn_, "h3").value());
    EXPECT_FALSE(claim_label_exists(conn_, "h9").value());
    EXPECT_EQ(label_for_claim(conn_, "h1").value(), "expected");
    // An unknown hash is a successful read without a value; an error is kept for a read that
    // failed.
    EXPECT_EQ(label_for_claim(conn_, "h9").value(), std::nullopt);
    auto evidence = claim_labels_with_evidence(conn_, "P");
    ASSERT_TRUE(evidence) << evidence.error();
    EXPECT_EQ(*evidence, (std::vector<ClaimEvidenceRow>{
                             {"h2", std::nullopt, "expected", R"({"receipt_id":"S"})", std::nullopt},
                             {"h1", std::nullopt, "expected", R"({"receipt_id":"R"})", std::nullopt},
                         }));
}

}  // namespace
}  // namespace kestrune::db::queries::claim_labels_store_test
