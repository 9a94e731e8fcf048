// The plain-text report of a receipt: a golden of every section for a small ticket, and the caps
// that bound a report over a very large one (50 bullets, 10 commits, 16,000 characters per text),
// with outside text cleaned of controls and bidirectional marks on the way in.
#include "services/receipt/render.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::receipt::render_test {
namespace {

// Renders receipts from hand-made inputs and compares the resulting sections, either as complete
// texts or by the fragments that matter. The inputs carry names, intents, events and claims, the
// body carries the sorted paths, facts and findings, and the proposal and build time are passed
// separately. One small ticket fixes the wording of all sections. The other cases start from it or
// from empty structures and change one thing, such as refused calls, list length or hostile
// characters.
constexpr std::string_view kBuiltAt = "2025-03-04T05:06:07.089Z";
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD
const std::string kEllipsis = "\xE2\x80\xA6";     // U+2026

ReceiptInputs small_inputs() {
    ReceiptInputs inputs;
    inputs.project_id = "P";
    inputs.task_id = "T1";
    // The tab and line break have to come out as single spaces, so the heading stays on one line:
    // "Parser fix now".
    inputs.task_name = "Parser\tfix\nnow";
    inputs.phase_name = "Build";
    inputs.phase_status = "active";
    inputs.window_start = "2025-03-01T00:00:00.000Z";
    inputs.touched_paths = {"src/a.rs", "src/b.rs"};
    db::queries::WorkIntent intent;
    intent.intent_text = "  fix   the parser  ";
    intent.declared_at = "2025-03-01T01:00:00.000Z";
    inputs.intents = {intent};
    ChangeEventRow committed;
    committed.file_path = "src/a.rs";
    // Shown by its first seven digits, 0123456.
    committed.git_commit_hash = "0123456789abcdef";
    // Only the first line of a message is shown, and the CR before the line break must go too.
    committed.commit_message = "Fix parser\r\nlonger body";
    committed.diff_insertions = 3;
    committed.diff_deletions = 1;
    // The copy keeps its insertions but loses the deletions and the message. A half-known count is
    // not shown, so the commit appears as plain fedcba9, and it gets no line under the commit
    // messages.
    ChangeEventRow half_counted = committed;
    half_counted.file_path = "src/b.rs";
    half_counted.git_commit_hash = "fedcba9876543210";
    half_counted.commit_message = std::nullopt;
    half_counted.diff_deletions = std::nullopt;
    inputs.change_events = {committed, half_counted};
    // Three entries but two claimed files in the report: the empty string is not counted.
    inputs.claims_json = R"({"files_touched":["src/a.rs"," src\\b.rs ",""],"out_of_scope":["lockfile"]})";
    return inputs;
}

ReceiptBody small_body() {
    ReceiptBody body;
    body.claimed = {"src/a.rs"};
    body.unexplained = {"src/b.rs"};
    // The same path as in unexplained: a file the agent attested still counts as unexplained, and
    // the report adds "attested by agent: 1".
    body.attested = {"src/b.rs"};
    body.facts = {ReceiptFact{"new top-level directory: web", {}, std::nullopt},
                  ReceiptFact{"file over 300 lines in the working tree", {"src/b.rs"}, std::nullopt}};
    body.detector = {DriftEntry{DriftKind::Scope, DriftSeverity::High, "touches web", {}, std::nullopt}};
    // The report prints these counts as they are and does not recount the inputs: it says 7 change
    // events although small_inputs() has two rows. The last flag, late, gives "rebuilt after later
    // commits".
    body.sources = ReceiptSources{2, 5, 7, 2, true, false, false, true};
    return body;
}

TEST(ReceiptRenderTest, GoldenOfASmallTicket) {
    // The build time is also the end of the window, which starts at window_start.
    const auto certificate = render_receipt_certificate(small_inputs(), small_body(), ReceiptProposal::Review, kBuiltAt);
    EXPECT_EQ(certificate.definitions,
              "Ticket: Parser fix now (T1)\n"
              "Phase: Build (active)\n"
              "Window: 2025-03-01T00:00:00.000Z to 2025-03-04T05:06:07.089Z\n"
              "Sources: sessions 2; hook touches 5; change events 7; commits 2; attestation yes; rebuilt after "
              "later commits\n"
              "Written by this session for this ticket:\n"
              "- src/a.rs\n"
              "- src/b.rs\n"
              "Git-generated: 0\n"
              "Other sessions or tickets: none\n"
              "Unverified: none\n"
              "Commits: 0123456 (+3/-1), fedcba9");
    EXPECT_EQ(certificate.premises,
              "Intents:\n"
              "- 2025-03-01T01:00:00.000Z fix the parser\n"
              "Attestation: files claimed 2; out-of-scope admissions 1\n"
              "Commit messages:\n"
              "- 0123456 Fix parser");
    EXPECT_EQ(certificate.analysis,
              "Touched 2 files: explained 1 (claimed 1, test-stem 0, hub 0, directory 0), unexplained 1 (attested "
              "by agent: 1).\n"
              "Unexplained:\n"
              "- src/b.rs\n"
              "Explained:\n"
              "- claimed: src/a.rs");
    EXPECT_EQ(certificate.counterexample, "- scope/high: touches web");
    // edge_cases is an optional string, so the expected text is wrapped to compare like with like.
    EXPECT_EQ(certificate.edge_cases,
              std::optional<std::string>("- new top-level directory: web\n"
                                         "- file over 300 lines in the working tree: src/b.rs"));
    EXPECT_EQ(certificate.formal_conclusion,
              "Proposal: review. Unexplained 1, structural facts 2, detector hits 1. Rules: claimed by ticket text "
              "or attestation, then test-stem, hub, directory (2+ explained siblings). Judge: deterministic-v1.");
    EXPECT_EQ(certificate.answer, "PARTIAL");
}

// A session whose hook calls the intake refused is named under the sources, each with its count.
TEST(ReceiptRenderTest, TheSessionsWithRefusedHookCallsAreSaid) {
    ReceiptInputs inputs = small_inputs();
    // The second id contains a line break, which must become a space, or the id could start a line
    // of its own in the report.
    inputs.dropped_hook_calls = {{"s-1", 29}, {"s\n2", 1}};
    const auto definitions =
        render_receipt_certificate(inputs, small_body(), ReceiptProposal::Review, kBuiltAt).definitions;
    // The fragment includes the lines before and after, which fixes the place of these sentences:
    // directly after the sources and before the written files.
    EXPECT_NE(definitions.find("later commits\n"
                               "Session s-1: 29 hook calls of this session were not recorded: over the intake limit\n"
                               "Session s 2: 1 hook calls of this session were not recorded: over the intake limit\n"
                               "Written by this session"),
              std::string::npos)
        << definitions;
    // Without refused calls the report says nothing about them, not even a zero.
    EXPECT_EQ(render_receipt_certificate(small_inputs(), small_body(), ReceiptProposal::Review, kBuiltAt)
                  .definitions.find("hook calls"),
              std::string::npos);
}

TEST(ReceiptRenderTest, AnEmptyReceiptGivesTheTextsForNothingFound) {
    ReceiptInputs inputs;
    inputs.task_name = "t";
    ReceiptBody body;
    // This fact explains a file and flags nothing, so the report must still count 0 structural
    // facts.
    body.facts = {ReceiptFact{"file reattributed to another ticket", {"a"}, std::nullopt}};
    const std::pair<ReceiptProposal, const char*> answers[] = {
        {ReceiptProposal::Clean, "YES"}, {ReceiptProposal::Review, "PARTIAL"}, {ReceiptProposal::Unattributed, "NO"}};
    // Only the answer depends on the proposal here; the texts for nothing found are the same for
    // all three.
    for (const auto& [proposal, answer] : answers) {
        const auto certificate = render_receipt_certificate(inputs, body, proposal, kBuiltAt);
        EXPECT_EQ(certificate.answer, answer);
        EXPECT_EQ(certificate.premises, "No intents, attestation or commit messages recorded.");
        EXPECT_EQ(certificate.counterexample, "No detector hits.");
        EXPECT_EQ(certificate.edge_cases, std::optional<std::string>("No structural facts.")) << "explaining facts flag nothing";
        EXPECT_NE(certificate.formal_conclusion.find("structural facts 0,"), std::string::npos);
        EXPECT_NE(certificate.analysis.find("Touched 0 files: explained 0 (claimed 0, test-stem 0, hub 0, directory 0), "
                                            "unexplained 0.\nUnexplained: none"),
                  std::string::npos)
            << certificate.analysis;
    }
    // A claims text with empty lists is still an attestation, so the line with two zeros replaces
    // the sentence for nothing recorded.
    inputs.claims_json = R"({"files_touched":[],"out_of_scope":[]})";
    EXPECT_EQ(render_receipt_certificate(inputs, body, ReceiptProposal::Clean, kBuiltAt).premises,
              "Attestation: files claimed 0; out-of-scope admissions 0");
}

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx). The ellipsis E2 80 A6
// has one lead byte and two continuation bytes, so it counts once.
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

TEST(ReceiptRenderTest, CapsBoundEveryList) {
    ReceiptInputs inputs = small_inputs();
    inputs.change_events.clear();
    for (int i = 0; i < 12; ++i) {
        ChangeEventRow event;
        event.file_path = "f";
        // Commits 1 and 10 both shorten to c100000, so the expected "2 more" holds only if
        // duplicates are recognised by the full hash. Compared by the short form there would be 11
        // commits and "1 more".
        event.git_commit_hash = "c" + std::to_string(i) + "00000000";
        inputs.change_events.push_back(event);
        inputs.change_events.push_back(event);  // the same commit again adds no item
    }
    ReceiptBody body;
    // One more than the 50 bullets: u0 to u49 are listed and u50 is only counted.
    for (int i = 0; i < 51; ++i) body.unexplained.push_back("u" + std::to_string(i));
    const auto certificate = render_receipt_certificate(inputs, body, ReceiptProposal::Review, kBuiltAt);

    EXPECT_NE(certificate.definitions.find("Commits: c000000, c100000, c200000, c300000, c400000, c500000, c600000, "
                                           "c700000, c800000, c900000 " + kEllipsis + " and 2 more"),
              std::string::npos)
        << certificate.definitions;
    EXPECT_NE(certificate.analysis.find("Unexplained:\n- u0\n"), std::string::npos);
    EXPECT_NE(certificate.analysis.find("\n- u49\n- " + kEllipsis + " and 1 more"), std::string::npos)
        << certificate.analysis;
    EXPECT_EQ(certificate.analysis.find("- u50"), std::string::npos);
}

TEST(ReceiptRenderTest, ALongTextIsCutToExactly16000Characters) {
    ReceiptInputs inputs;
    // The name alone is longer than the cap, so the cut falls inside the ticket line and
    // everything after it is lost.
    inputs.task_name = std::string(16001, 'a');
    const auto certificate = render_receipt_certificate(inputs, ReceiptBody{}, ReceiptProposal::Review, kBuiltAt);
    // Characters and not bytes: the ellipsis in the marker takes three bytes, so size() would give
    // 16002.
    EXPECT_EQ(characters(certificate.definitions), 16000u);
    EXPECT_TRUE(certificate.definitions.ends_with("\n" + kEllipsis + " (truncated)"));
    EXPECT_TRUE(certificate.definitions.starts_with("Ticket: aaaa"));
    // The last line break belongs to the marker. Before it stand 16000 - 14 = 15986 characters,
    // the 14 being the line break, the ellipsis, a space and "(truncated)".
    EXPECT_EQ(characters(certificate.definitions.substr(0, certificate.definitions.rfind('\n'))), 15986u);
}

TEST(ReceiptRenderTest, OutsideTextIsCleanedDifferentlyInHeadersAndInLists) {
    ReceiptInputs inputs;
    inputs.task_name = "evil\xE2\x80\xAEtxt.exe";  // U+202E
    inputs.phase_name = "two\nlines";
    // The same kinds of white space as in a heading, but in a list of paths each one becomes a
    // visible mark, so the altered path does not pass for one with plain spaces.
    inputs.touched_paths = {"a\tb\nc"};
    ChangeEventRow event;
    event.file_path = "a\tb\nc";
    inputs.change_events = {event};
    const auto certificate = render_receipt_certificate(inputs, ReceiptBody{}, ReceiptProposal::Review, kBuiltAt);
    // The direction mark is replaced in headings too, while the line break becomes a space. The
    // empty parentheses come from the unset ticket id and phase status.
    EXPECT_TRUE(certificate.definitions.starts_with("Ticket: evil" + kReplacement + "txt.exe ()\nPhase: two lines ()"))
        << certificate.definitions;
    EXPECT_NE(certificate.definitions.find("- a" + kReplacement + "b" + kReplacement + "c"), std::string::npos)
        << certificate.definitions;
    // The raw direction mark must be gone from the whole section, not just from the heading.
    EXPECT_EQ(certificate.definitions.find("\xE2\x80\xAE"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::services::receipt::render_test
