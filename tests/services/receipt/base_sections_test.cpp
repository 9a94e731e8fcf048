// The base sections of a receipt, the gates of the drift detectors, and the trailer facts.
#include "services/receipt/base_sections.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/receipt/base_sections_drift.hpp"
#include "services/receipt/compute_trailers.hpp"
#include "services/receipt/repo_snapshot.hpp"

namespace kestrune::services::receipt::base_sections_test {

// A change event of the ticket without commit data. Setting old_path turns it into a rename.
ChangeEventRow change(std::string path, std::optional<std::string> old_path = {}) {
    ChangeEventRow row;
    row.file_path = std::move(path);
    row.old_file_path = std::move(old_path);
    return row;
}

ChangeEventRow committed(std::string path, std::string commit, std::string message) {
    ChangeEventRow row = change(std::move(path));
    row.git_commit_hash = std::move(commit);
    row.commit_message = std::move(message);
    return row;
}

// A touched path with a change event of the ticket's own belongs to the ticket, even if another
// agent touched it too. The remaining touched paths are sorted by who else changed them and by how
// their origin is classed.
TEST(BaseSectionsTest, SortsTheFilesAroundTheTicket) {
    ReceiptInputs inputs;
    inputs.touched_paths = {"a.rs", "b.rs", "moved/old.rs", "u.rs", "v.rs"};
    inputs.change_events = {change("b.rs"), change("not/touched.rs"), change("new.rs", "moved\\old.rs"),
                            change("a.rs")};
    inputs.foreign_agent_paths = {{"v.rs", "T9"}, {"a.rs", "T9"}, {"v.rs", std::nullopt}, {"u.rs", "T2"},
                                  {"v.rs", "T9"}};
    inputs.provenance_paths = {{"legacy", {"u.rs", "a.rs"}},
                               {"vcs", {"x", "y"}},
                               {"unverified", {"u.rs"}},
                               {"upstream", {"z"}}};
    const BaseSections sections = base_sections(inputs);
    // "not/touched.rs" has an event but was not touched, so it is left out. The rename counts
    // through its old path once the backslash is read as a slash. The result is sorted, not in
    // event order.
    EXPECT_EQ(sections.this_ticket, (std::vector<std::string>{"a.rs", "b.rs", "moved/old.rs"}));
    // "a.rs" is missing here because the ticket already holds it. The repeated pair of v.rs and T9
    // is merged, and an entry without a ticket sorts before one with a ticket.
    EXPECT_EQ(sections.other, (std::vector<ForeignAgentPath>{{"u.rs", "T2"}, {"v.rs", std::nullopt}, {"v.rs", "T9"}}));
    // Class order unverified, human_unknown, legacy; a path under two classes is listed twice.
    EXPECT_EQ(sections.unverified, (std::vector<std::string>{"u.rs", "u.rs"}));
    // Two "vcs" paths and one "upstream" path make 3. They are counted without being among the
    // touched paths.
    EXPECT_EQ(sections.vcs_count, 3u);
}

TEST(BaseSectionsTest, DetectorGates) {
    using nlohmann::json;
    struct Case {
        json value;
        bool expected;
    };
    // One usable entry is enough: a non-empty list, or a string with more than white space. The
    // string "[]" counts as empty. Numbers, plain text entries, objects without the key and a
    // value that is not an array are passed over without an error.
    const std::vector<Case> cases = {
        {json::parse(R"([{"pattern":["TODO"]}])"), true},
        {json::parse(R"([{"pattern":"  x  "}])"), true},
        {json::parse(R"([{"pattern":"[]"}])"), false},
        {json::parse(R"([{"pattern":"   "}])"), false},
        {json::parse(R"([{"pattern":[]}, "text", {"other":1}])"), false},
        {json::parse(R"([{"pattern":3}])"), false},
        {json::parse(R"({"pattern":["x"]})"), false},
        {json(nullptr), false},
    };
    for (const auto& c : cases) EXPECT_EQ(json_array_has_member(c.value, "pattern"), c.expected) << c.value.dump();
}

TEST(BaseSectionsTest, DetectorsRunOnlyWithSomethingToCheck) {
    std::vector<std::string> ran;
    // Starts from the wired set and swaps each detector used here for a recorder, so the test sees
    // which gates opened and what was passed through them.
    DriftDetectors detectors = drift_detectors();
    // Each recorder returns exactly one finding, so the number of findings must equal the number
    // of detectors that ran.
    auto note = [&](std::string name) {
        ran.push_back(name);
        DriftEntry entry;
        entry.summary = name;
        return std::vector<DriftEntry>{entry};
    };
    detectors.constraint = [&](const nlohmann::json&, const std::vector<TextFile>& files) {
        return note("constraint:" + std::to_string(files.size()));
    };
    detectors.decision = [&](const nlohmann::json&, const std::vector<ManifestRecord>& manifests) {
        // front() needs at least one manifest. The gate guarantees it, since this detector is not
        // called when no manifest was found.
        return note("decision:" + manifests.front().path);
    };
    detectors.non_goal = [&](const nlohmann::json&, const std::vector<std::string>&) { return note("non_goal"); };
    detectors.phase_boundary = [&](const std::string&, const std::string&, const std::vector<std::string>&) {
        return note("phase");
    };

    ReceiptInputs inputs;
    RepoSnapshot snapshot;
    snapshot.files = {{"cargo.toml", FileText::of_text("[dependencies]\nserde = \"1\"\n")},
                      {"src/a.rs", FileText::of_text("fn main() {}")},
                      {"src/b.rs", FileText::unreadable()}};
    inputs.phase_path_globs = "[]";
    EXPECT_TRUE(ticket_drift_findings(inputs, snapshot, detectors).empty());
    EXPECT_TRUE(ran.empty()) << "a lower-case cargo.toml is no manifest here, an empty glob list no boundary";

    snapshot.files.emplace("backend/Cargo.toml", FileText::of_text("[dependencies]\nserde = \"1\"\n"));
    inputs.project_constraints = R"([{"pattern":["unwrap"]}])";
    inputs.project_non_goals = R"([{"path_globs":["legacy/**"]}])";
    inputs.phase_path_globs = R"(["src/**"])";
    const auto findings = ticket_drift_findings(inputs, snapshot, detectors);
    // "constraint:3" is four snapshot files less src/b.rs, whose text could not be read. The
    // lower-case cargo.toml still counts as a text file there, though it is not accepted as a
    // manifest.
    EXPECT_EQ(ran, (std::vector<std::string>{"constraint:3", "decision:backend/Cargo.toml", "non_goal", "phase"}));
    EXPECT_EQ(findings.size(), 4u);
    // The seam as wired reaches drift detection's own detectors.
    inputs.touched_paths = {"legacy/old.rs"};
    const auto wired = ticket_drift_findings(inputs, snapshot);
    ASSERT_EQ(wired.size(), 2u);
    // Merged findings come in kind-name order: phase_boundary before scope.
    EXPECT_EQ(wired[0].kind, DriftKind::PhaseBoundary);
    EXPECT_EQ(wired[1].kind, DriftKind::Scope);
}

// A commit whose trailer names the ticket is reported when nothing else ties its files to that
// ticket. Commits carrying other tickets' trailers are summed up in a separate note.
TEST(BaseSectionsTest, TrailerFacts) {
    const std::string mine = "Kestrune-Ticket: T1";
    std::vector<std::string> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back("lib/file" + std::to_string(i) + ".rs");
    std::vector<ChangeEventRow> events;
    // All twelve paths share one commit, so they must end up in a single fact and not in twelve.
    for (const auto& path : twelve) events.push_back(committed(path, "aaaaaaaaaa", "work\n\n" + mine));
    events.push_back(committed("src/parser.rs", "bbbbbbbbbb", "parser\n\n" + mine));
    events.push_back(committed("x.rs.orig", "cccccccccc", "tmp\n\n" + mine));
    events.push_back(committed("y.rs", "dddddddddd", "other\n\nKestrune-Ticket: T2"));

    // The title contains "PARSER", which matches src/parser.rs without regard to case, so commit
    // bbbbbbbbbb counts as supported.
    const auto facts = trailer_attributed_files(events, "T1", "Fix the PARSER");
    ASSERT_EQ(facts.size(), 1u) << "the parser commit is named by the ticket, the .orig one holds no real file";
    EXPECT_EQ(facts[0].fact, "trailer unsupported: commit aaaaaaa");
    // The evidence is capped at ten paths, so the last two of the twelve are left out. The hash in
    // the fact above is cut from ten characters to seven.
    EXPECT_EQ(facts[0].evidence, std::vector<std::string>(twelve.begin(), twelve.begin() + 10));

    EXPECT_FALSE(trailer_attribution_note(events, "T1")) << "one other ticket gives no note";
    // One commit can carry several trailers. T2 appears in two commits but counts once, so T2 and
    // T3 make the 2 other tickets in the note.
    events.push_back(committed("z.rs", "eeeeeeeeee", "more\n\nKestrune-Ticket: T3\nKestrune-Ticket: T2"));
    const auto note = trailer_attribution_note(events, "T1");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->fact, "Touched files come from commits attributed to 2 other tickets");
    // The evidence lists each commit once by its short hash, including eeeeeee, which names two
    // tickets.
    EXPECT_EQ(note->evidence, (std::vector<std::string>{"ddddddd", "eeeeeee"}));
}

}  // namespace kestrune::services::receipt::base_sections_test
