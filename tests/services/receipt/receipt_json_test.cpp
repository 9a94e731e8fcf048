// The stored JSON texts of a receipt's columns, as the other receipt readers and the drift reports
// rely on them byte for byte.
#include "services/receipt/receipt_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestrune::services::receipt::receipt_json_test {

// Compares whole serialized strings instead of parsed values, so a change in key order, spacing or
// escaping fails here even when the JSON means the same. The cases build receipt structures in
// memory, pass them to the serializers and cover both empty and filled input. The last cases turn
// to damaged bytes, the enum texts and the two fallbacks for text that is not JSON.
TEST(ReceiptJsonTest, ColumnTexts) {
    ReceiptBody empty;
    EXPECT_EQ(serialize_explained(empty), R"({"claimed":[],"directory":[],"hubs":[],"test_stem":[]})");

    ReceiptBody classes;
    classes.test_stem = {"tests/a_test.rs"};
    classes.claimed = {"src/a.rs", "src/b.rs"};
    // Attested and declared paths have no key in this column, so neither shows up in the expected
    // text.
    classes.attested = {"only/in/attested"};
    classes.declared = {"not/stored"};
    EXPECT_EQ(serialize_explained(classes),
              R"({"claimed":["src/a.rs","src/b.rs"],"directory":[],"hubs":[],"test_stem":["tests/a_test.rs"]})");

    EXPECT_EQ(serialize_path_list({}), "[]");
    // The order of the input is kept, b before a, and quotes and backslashes are escaped.
    EXPECT_EQ(serialize_path_list({"b/x.rs", "a \"q\"\\.rs"}), R"(["b/x.rs","a \"q\"\\.rs"])");

    // The key "at" is left out when the fact has no time, while an empty evidence list is still
    // written as [].
    EXPECT_EQ(serialize_facts({{"file over 300 lines in the working tree", {"src/big.rs"}, std::nullopt},
                               {"risk action [command]: rm", {}, "2025-03-04T05:06:07.089Z"}}),
              R"([{"fact":"file over 300 lines in the working tree","evidence":["src/big.rs"]},)"
              R"({"fact":"risk action [command]: rm","evidence":[],"at":"2025-03-04T05:06:07.089Z"}])");
}

TEST(ReceiptJsonTest, DriftEntriesKeepRecordOrderAndAlwaysWriteSpecRef) {
    DriftEntry entry;
    entry.kind = DriftKind::PhaseBoundary;
    entry.severity = DriftSeverity::Medium;
    entry.summary = "outside the phase";
    // One evidence item of each of these four kinds, since the "type" tag decides which keys
    // follow it.
    entry.evidence = {FileLineEvidence{"src/a.rs", 12}, FileEvidence{"b"}, DependencyVersionEvidence{"serde", "1", "2"},
                      SpecFieldEvidence{"stack", "x", "y"}};
    // Kind and severity stay unset here, so the expected tech_stack and low are the defaults of
    // DriftEntry.
    DriftEntry with_ref;
    with_ref.spec_ref = "decision 4";
    EXPECT_EQ(serialize_drift_entries({entry, with_ref}),
              R"([{"kind":"phase_boundary","severity":"medium","summary":"outside the phase","evidence":[)"
              R"({"type":"file_line","path":"src/a.rs","line":12},{"type":"file","path":"b"},)"
              R"({"type":"dependency_version","name":"serde","expected":"1","found":"2"},)"
              R"({"type":"spec_field","field":"stack","expected":"x","found":"y"}],"spec_ref":null},)"
              R"({"kind":"tech_stack","severity":"low","summary":"","evidence":[],"spec_ref":"decision 4"}])");
    EXPECT_EQ(serialize_drift_entries({}), "[]");
}

TEST(ReceiptJsonTest, SourcesWriteFlagsOnlyWhenSet) {
    EXPECT_EQ(serialize_sources({}), R"({"sessions":0,"touches":0,"change_events":0,"commits":0,"claims":false})");
    // The values are positional: four counts, then claims, truncated, repo_unavailable and late.
    // Claims is written even when false, the other three flags only when true.
    ReceiptSources all{1, 2, 3, 4, true, true, true, true};
    EXPECT_EQ(serialize_sources(all),
              R"({"sessions":1,"touches":2,"change_events":3,"commits":4,"claims":true,)"
              R"("truncated":true,"repo_unavailable":true,"late":true})");
    ReceiptSources late_only;
    late_only.late = true;
    EXPECT_EQ(serialize_sources(late_only),
              R"({"sessions":0,"touches":0,"change_events":0,"commits":0,"claims":false,"late":true})");
}

TEST(ReceiptJsonTest, InvalidUtf8FromTheDatabaseIsReplacedNotFatal) {
    // The byte FF cannot occur in UTF-8. It becomes U+FFFD, the three bytes EF BF BD, and the rest
    // of the path is kept.
    EXPECT_EQ(serialize_path_list({std::string("bad\xff.rs")}), "[\"bad\xEF\xBF\xBD.rs\"]");
    // Control character 01 is valid UTF-8 but must be escaped in JSON, while 7F may stand as it
    // is.
    EXPECT_EQ(serialize_facts({{std::string("x\x01\x7f"), {}, std::nullopt}}), "[{\"fact\":\"x\\u0001\x7f\",\"evidence\":[]}]");
}

TEST(ReceiptJsonTest, EnumTextsAndLenientParsing) {
    // Late shares the stored text "manual", so this column alone cannot tell a late rebuild from a
    // manual one.
    EXPECT_EQ(trigger_text(ReceiptTrigger::Late), "manual");
    EXPECT_EQ(trigger_text(ReceiptTrigger::Done), "done");
    EXPECT_EQ(proposal_text(ReceiptProposal::Unattributed), "unattributed");
    // Two fallbacks for the same bad input: one drops the text and gives null, the other keeps it
    // as a JSON string.
    EXPECT_TRUE(parse_json_or_null("not json").is_null());
    EXPECT_EQ(parse_json_or_null(R"({"a":[1]})")["a"][0], 1);
    EXPECT_EQ(parse_json_or_string("not json"), nlohmann::json("not json"));
}

}  // namespace kestrune::services::receipt::receipt_json_test
