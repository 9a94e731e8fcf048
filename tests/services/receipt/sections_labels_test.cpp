// How each file of this ticket came into its work: the first label rule that holds wins, paths are
// compared by key (slashes, lower case) while the labels keep the path as given, and the fallback
// switch decides between "untouched" and "unnarrated".
#include "services/receipt/sections_build.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::receipt::sections_labels_test {
namespace {

using db::queries::SessionUtterance;
using db::queries::UtteranceClass;
using db::queries::UtteranceSource;

ReceiptInputs ticket_of(std::vector<std::string> paths, std::string ticket_text) {
    ReceiptInputs inputs;
    inputs.task_name = "Ticket";
    inputs.ticket_text = std::move(ticket_text);
    inputs.touched_paths = paths;
    for (const auto& path : paths) {
        ChangeEventRow event;
        event.file_path = path;
        inputs.change_events.push_back(event);
    }
    return inputs;
}

SessionUtterance utterance(UtteranceSource source, UtteranceClass kind, std::string paths_json) {
    SessionUtterance u;
    u.source = source;
    u.utterance_class = kind;
    u.paths_json = std::move(paths_json);
    return u;
}

TEST(ReceiptSectionLabelsTest, TheFirstRuleThatHoldsLabelsEachFile) {
    auto inputs = ticket_of({"docs/guide.md", "lib/prompted.rs", "lib/told.rs", "lib/quiet.rs", "src/App.tsx"},
                            "Update the guide.md and wire App.tsx");
    inputs.utterances = {
        utterance(UtteranceSource::Prompt, UtteranceClass::RiskAction, R"(["lib/prompted.rs","docs/guide.md"])"),
        utterance(UtteranceSource::Command, UtteranceClass::ScopeAdmission, R"(["LIB/TOLD.rs"])"),
    };
    const auto sections = build_sections(inputs, {"lib/quiet.rs"});
    const std::map<std::string, std::string> expected{
        {"docs/guide.md", "ticket_named"},  // also prompted: the ticket text comes first
        {"lib/prompted.rs", "prompt_named"},
        {"lib/told.rs", "agent_narrated"},
        {"lib/quiet.rs", "unnarrated"},     // the utterances turn the fallback on
        {"src/App.tsx", "ticket_named"},    // named by the last segment of its key; the label keeps the case
    };
    EXPECT_EQ(sections.labels, expected);
    EXPECT_TRUE(sections.grades.empty());
}

TEST(ReceiptSectionLabelsTest, WithoutUtterancesUnexplainedFilesAreUntouchedUnlessTheClaimsSpeak) {
    auto inputs = ticket_of({"a.rs", "b.rs", "c.rs", "d.rs"}, "");
    inputs.claims_json = R"({"files_touched":["b.rs","d.rs"],"out_of_scope":["c.rs"]})";
    const auto sections = build_sections(inputs, {"a.rs", "b.rs", "c.rs"});
    const std::map<std::string, std::string> expected{
        {"a.rs", "untouched"},
        {"b.rs", "agent_attested"},
        {"c.rs", "agent_narrated"},  // admitted out of scope while unexplained
        {"d.rs", "unnarrated"},      // claimed but explained: no attestation label
    };
    EXPECT_EQ(sections.labels, expected);

    const auto explained = build_sections(ticket_of({"a.rs"}, ""), {});
    EXPECT_EQ(explained.labels.at("a.rs"), "unnarrated") << "nothing unexplained turns the fallback on";
}

TEST(ReceiptSectionLabelsTest, GradesComeFromFactsThenCategories) {
    auto inputs = ticket_of({"package.json", "src/x.rs", "tests/old_test.rs", "Cargo.lock"}, "");
    const std::vector<ReceiptFact> facts{
        ReceiptFact{"new dependency not in decisions or tech stack: left-pad", {"SRC/X.rs"}, std::nullopt},
        ReceiptFact{"test file deleted", {"tests/old_test.rs"}, std::nullopt},
    };
    const auto graded = grade_sections(build_sections(inputs, {}), inputs, facts);
    EXPECT_EQ(graded.grades.at("src/x.rs"), (Grade{"new_dependency", false}));
    EXPECT_EQ(graded.grades.at("package.json"), (Grade{"manifest", false}));
    EXPECT_EQ(graded.grades.at("Cargo.lock"), (Grade{"lockfile", true})) << "a well-known hub name";
    EXPECT_EQ(graded.grades.at("tests/old_test.rs"), (Grade{"test_deleted", false}));
    EXPECT_EQ(graded.grades.size(), 4u);
}

}  // namespace
}  // namespace kestrune::services::receipt::sections_labels_test
