// The drift records' JSON forms: exact compact writing, and the strict readers' acceptance and
// refusals (texts and positions) on the stored column texts.
#include <gtest/gtest.h>

#include <limits>

#include "services/drift/drift_record_json.hpp"
#include "services/drift/drift_record_read.hpp"

namespace kestrune::services::drift {
namespace {

// Carries one evidence item of each of the four types, and a summary with quotes, a backslash and
// a newline, so a single round trip covers every evidence shape and the string escapes.
DriftEntry full_entry() {
    return DriftEntry{DriftKind::TechStack,
                      DriftSeverity::High,
                      "react: spec says \"18.2.0\" \\ but\npackage.json has 17.0.2",
                      {DependencyVersionEvidence{"react", "18.2.0", "17.0.2"}, FileEvidence{"package.json"},
                       FileLineEvidence{"src/a.rs", 2}, SpecFieldEvidence{"tech_stack.frontend", "18", "17"}},
                      "tech_stack.frontend"};
}

TEST(DriftRecordJson, WritesEntriesCompactlyInDeclaredOrderAndReadsThemBack) {
    // The second entry is the bare minimum: no evidence and no spec reference. It pins that these
    // are written as `[]` and `null` rather than left out.
    const std::vector<DriftEntry> entries{full_entry(), DriftEntry{DriftKind::Scope, DriftSeverity::Low, "s", {}, {}}};
    const std::string text = serialize_drift_entries(entries);
    EXPECT_EQ(text,
              R"([{"kind":"tech_stack","severity":"high","summary":"react: spec says \"18.2.0\" \\ but\npackage.json has 17.0.2",)"
              R"("evidence":[{"type":"dependency_version","name":"react","expected":"18.2.0","found":"17.0.2"},)"
              R"({"type":"file","path":"package.json"},{"type":"file_line","path":"src/a.rs","line":2},)"
              R"({"type":"spec_field","field":"tech_stack.frontend","expected":"18","found":"17"}],)"
              R"("spec_ref":"tech_stack.frontend"},)"
              R"({"kind":"scope","severity":"low","summary":"s","evidence":[],"spec_ref":null}])");
    // Reading the text back and comparing whole entries catches a member that is written correctly
    // but dropped or misassigned by the reader.
    auto back = parse_drift_entries(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, entries);

    EXPECT_EQ(serialize_drift_entries({}), "[]");
    EXPECT_EQ(serialize_drift_diagnostics({}), "[]");
    // Whitespace around and inside the array is accepted on reading, although the writer emits
    // none.
    auto empty = parse_drift_entries(" [ ]\n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Stored text need not have the writer's exact shape. Each form below must give the same entry,
// and writing that entry again must give the one compact form, so rewriting a record normalises
// it.
TEST(DriftRecordJson, ReadsTheAlternativeFormsLikeTheWrittenOne) {
    const DriftEntry expected{DriftKind::Constraint, DriftSeverity::Medium, "s", {FileLineEvidence{"a", 3}}, {}};
    const std::string forms[] = {
        // members in another order, the tag last, unknown members at every level, spec_ref absent
        R"([{"extra":{"x":[1,{}]},"evidence":[{"line":3,"path":"a","note":null,"type":"file_line"}],)"
        R"("summary":"s","severity":"medium","kind":"constraint"}])",
        // enum texts as single-member objects, null spec_ref
        R"([{"kind":{"constraint":null},"severity":{"medium":null},"summary":"s",)"
        R"("evidence":[{"type":"file_line","path":"a","line":3}],"spec_ref":null}])",
        // positional forms of the entry and of the evidence
        R"([["constraint","medium","s",[["file_line","a",3]],null]])",
    };
    for (const auto& text : forms) {
        auto read = parse_drift_entries(text);
        ASSERT_TRUE(read) << text << "\n" << read.error();
        ASSERT_EQ(read->size(), 1u);
        EXPECT_EQ(read->front(), expected) << text;
        // Unknown members such as `extra` and `note` are skipped on reading, so they are gone from
        // the rewritten text, and an absent `spec_ref` comes back as an explicit `null`.
        EXPECT_EQ(serialize_drift_entries(*read),
                  R"([{"kind":"constraint","severity":"medium","summary":"s",)"
                  R"("evidence":[{"type":"file_line","path":"a","line":3}],"spec_ref":null}])");
    }
}

TEST(DriftRecordJson, LineTakesTheWholeUnsignedRange) {
    // The upper end is 18446744073709551615. It fits neither a signed 64-bit integer nor a double
    // without loss, so a reader or writer that went through either type would fail here.
    for (std::uint64_t line : {std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max()}) {
        const std::vector<DriftEntry> entries{
            DriftEntry{DriftKind::Constraint, DriftSeverity::High, "s", {FileLineEvidence{"a", line}}, "constraints[0]"}};
        const auto text = serialize_drift_entries(entries);
        // `line` is the last member of its object, so including the closing brace in the searched
        // text makes the whole number match and not just its leading digits.
        EXPECT_NE(text.find("\"line\":" + std::to_string(line) + "}"), std::string::npos) << text;
        auto back = parse_drift_entries(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, entries);
    }
}

// A text the reader must refuse, paired with the complete message it must give, position included.
struct Refusal {
    const char* text;
    const char* error;
};

// Checks two things for each text: that the error is of the serialization kind, and that its
// payload is exactly the expected message. The `ASSERT` ends this helper at the first text that is
// accepted, because the following lines read the error.
void expect_entries_refusals(const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
        auto read = parse_drift_entries(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_NE(read.error().serialization(), nullptr) << c.text;
        EXPECT_EQ(read.error().payload_text(), c.error) << c.text;
    }
}

// `E(…)`: an entry text around the given evidence list.
#define E(evidence) R"([{"kind":"constraint","severity":"low","summary":"s","evidence":)" evidence "}]"

// Columns count from 1 and point at the last character consumed. In `[{"kind":"Scope"` the value
// fills columns 10 to 16, so the unknown variant is reported at 16, its closing quote. A missing
// member is only known at the closing brace, hence column 65 in the first row. A map where a list
// is expected is refused before its brace is consumed: column 60 for `evidence`, and column 0 for
// the whole text. After a newline the column starts again, as the last row shows.
TEST(DriftRecordJson, RefusesEntriesWithTheReadersTexts) {
    expect_entries_refusals({
        {R"([{"kind":"scope","severity":"high","summary":"s","spec_ref":null}])",
         "missing field `evidence` at line 1 column 65"},
        {R"([{"kind":"Scope","severity":"high","summary":"s","evidence":[]}])",
         "unknown variant `Scope`, expected one of `tech_stack`, `constraint`, `scope`, `phase_boundary`, `decision` "
         "at line 1 column 16"},
        {R"([{"kind":"scope","severity":"HIGH","summary":"s","evidence":[]}])",
         "unknown variant `HIGH`, expected one of `high`, `medium`, `low` at line 1 column 34"},
        {R"([{"kind":5,"severity":"high","summary":"s","evidence":[]}])", "expected value at line 1 column 10"},
        {R"([{"kind":{"scope":1},"severity":"high","summary":"s","evidence":[]}])",
         "invalid type: integer `1`, expected unit at line 1 column 19"},
        {R"([{"kind":"scope","kind":"scope","severity":"high","summary":"s","evidence":[]}])",
         "duplicate field `kind` at line 1 column 23"},
        {R"([{"kind":"scope","severity":"high","summary":null,"evidence":[]}])",
         "invalid type: null, expected a string at line 1 column 49"},
        {R"([{"kind":"scope","severity":"high","summary":"s","evidence":{}}])",
         "invalid type: map, expected a sequence at line 1 column 60"},
        {R"([["scope","high","s",[]]])", "invalid length 4, expected struct DriftEntry with 5 elements at line 1 column 24"},
        {R"([["scope","high","s",[],null,1]])", "trailing characters at line 1 column 30"},
        {R"({"kind":"scope"})", "invalid type: map, expected a sequence at line 1 column 0"},
        {R"([] x)", "trailing characters at line 1 column 4"},
        {"[\n  {\"kind\": \"nope\"}]", "unknown variant `nope`, expected one of `tech_stack`, `constraint`, `scope`, "
                                     "`phase_boundary`, `decision` at line 2 column 17"},
    });
}

// The text that `E` puts in front is 64 characters long, so the evidence list opens at column 65.
// That makes the columns checkable by hand: in the first row `-1` ends at 105, the object closes
// at 106 and the list closes at 107, which is the column reported. With a second item following,
// reading stops just before that item, so the missing `path` is reported at 82, the space after
// the comma. Compare the two duplicates: a repeated `path` is reported at 103, the end of the
// list, but a repeated `type` at 97, where its name ends.
TEST(DriftRecordJson, RefusesEvidenceWithTheReadersTexts) {
    expect_entries_refusals({
        // The variant's own members are read once the evidence is whole: their refusals stand
        // where the evidence list stops reading.
        {E(R"([{"type":"file_line","path":"a","line":-1}])"),
         "invalid value: integer `-1`, expected u64 at line 1 column 107"},
        {E(R"([{"type":"file_line","path":"a","line":12.5}])"),
         "invalid type: floating point `12.5`, expected u64 at line 1 column 109"},
        {E(R"([{"type":"file","path":3}])"), "invalid type: integer `3`, expected a string at line 1 column 90"},
        {E(R"([{"type":"file"}, {"type":"file","path":"b"}])"), "missing field `path` at line 1 column 82"},
        {E(R"([{"type":"file","path":"a","path":"b"}])"), "duplicate field `path` at line 1 column 103"},
        {E(R"([["file_line","a"]])"),
         "invalid length 1, expected struct variant Evidence::FileLine with 2 elements at line 1 column 83"},
        {E(R"([["file","a","b"]])"), "invalid length 2, expected 1 element in sequence at line 1 column 82"},
        // The tag is read where it stands.
        {E(R"([{"type":"file","path":"a","type":"file"}])"), "duplicate field `type` at line 1 column 97"},
        {E(R"([{"path":"a"}])"), "missing field `type` at line 1 column 77"},
        {E(R"([[]])"), "missing field `type` at line 1 column 67"},
        {E(R"([{"type":"line","path":"a"}])"),
         "unknown variant `line`, expected one of `file_line`, `file`, `dependency_version`, `spec_field` at line 1 "
         "column 79"},
        {E(R"([{"type":1}])"), "invalid type: integer `1`, expected variant identifier at line 1 column 74"},
        {E(R"(["file"])"), "invalid type: string \"file\", expected internally tagged enum Evidence at line 1 column 71"},
    });
}

#undef E

TEST(DriftRecordJson, WritesDiagnosticsInDeclaredOrderWhateverOrderTheyWereReadIn) {
    // The input has its members out of order, an unknown `x` and no `spec_ref`. The rewritten text
    // has the declared order, no `x` and a `null` reference.
    auto read = parse_drift_diagnostics(R"([{"message":"no `pattern` — not machine-enforceable","source":"constraint","x":1}])");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(serialize_drift_diagnostics(*read),
              R"([{"source":"constraint","message":"no `pattern` — not machine-enforceable","spec_ref":null}])");

    const std::vector<DriftDiagnostic> diagnostics{{"decision", "m", "decisions[1]"}};
    auto back = parse_drift_diagnostics(serialize_drift_diagnostics(diagnostics));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, diagnostics);

    // An object may leave out `spec_ref`, but the positional form may not: two elements are
    // refused at the inner closing bracket, column 19.
    auto short_array = parse_drift_diagnostics(R"([["constraint","m"]])");
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error().payload_text(),
              "invalid length 2, expected struct DriftDiagnostic with 3 elements at line 1 column 19");
}

TEST(DriftRecordJson, WritesTheTwelveCoverageMembersAndReadsTheOptionalOnesAsDefaults) {
    // The eight counters hold the distinct values 1 to 8, so two members swapped in the writer or
    // the reader would show up in the text or in the comparison.
    CoverageSummary coverage{1, 2, 3, 4, 5, 6, 7, 8, true, true, 3,
                             {{"scope", "no drift baseline set"}, {"decision", "no decision carries forbids"}}};
    const auto text = serialize_coverage_summary(coverage);
    EXPECT_EQ(text,
              R"({"constraints_total":1,"constraints_enforceable":2,"non_goals_total":3,"non_goals_enforceable":4,)"
              R"("decisions_total":5,"decisions_enforceable":6,"tech_stack_total":7,"tech_stack_enforceable":8,)"
              R"("phase_has_globs":true,"baseline_present":true,"detectors_applicable":3,"detectors_skipped":)"
              R"([{"name":"scope","reason":"no drift baseline set"},{"name":"decision","reason":"no decision carries forbids"}]})");
    auto back = parse_coverage_summary(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, coverage);

    // `phase_has_globs`, `detectors_applicable` and `detectors_skipped` are absent here; the other
    // nine members are required.
    const std::string required_only =
        R"({"constraints_total":0,"constraints_enforceable":0,"non_goals_total":0,"non_goals_enforceable":0,)"
        R"("decisions_total":0,"decisions_enforceable":0,"tech_stack_total":0,"tech_stack_enforceable":0,)"
        R"("baseline_present":false})";
    // Ten elements of twelve: the eight counters, `phase_has_globs` as `null`, and
    // `baseline_present`. The two detector members at the tail may be missing from an array, but
    // `phase_has_globs` sits before a required member and needs its placeholder.
    const std::string positional = R"([0,0,0,0,0,0,0,0,null,false])";
    for (const auto& minimal : {required_only, positional}) {
        auto read = parse_coverage_summary(minimal);
        ASSERT_TRUE(read) << minimal << "\n" << read.error();
        // Both short forms must equal a default-constructed summary, which ties the reader's
        // defaults to those of the struct.
        EXPECT_EQ(*read, CoverageSummary{}) << minimal;
        // Writing fills in what the input left out, so the output has all twelve members whichever
        // form was read.
        EXPECT_EQ(serialize_coverage_summary(*read),
                  R"({"constraints_total":0,"constraints_enforceable":0,"non_goals_total":0,"non_goals_enforceable":0,)"
                  R"("decisions_total":0,"decisions_enforceable":0,"tech_stack_total":0,"tech_stack_enforceable":0,)"
                  R"("phase_has_globs":null,"baseline_present":false,"detectors_applicable":0,"detectors_skipped":[]})");
    }
}

TEST(DriftRecordJson, RefusesCoverageWithTheReadersTexts) {
    // When several members are missing, the first in declared order is named: with only
    // `baseline_present` given, that is `constraints_total`, reported at the closing brace in
    // column 25. Nine positional elements stop just short of `baseline_present`, so the array is
    // refused, and the message gives the full count of 12 although ten would do.
    const Refusal cases[] = {
        {R"({"baseline_present":true})", "missing field `constraints_total` at line 1 column 25"},
        {R"({"constraints_total":0,"constraints_enforceable":0,"non_goals_total":0,"non_goals_enforceable":0,)"
         R"("decisions_total":0,"decisions_enforceable":0,"tech_stack_total":0,"tech_stack_enforceable":0})",
         "missing field `baseline_present` at line 1 column 191"},
        {R"([0,0,0,0,0,0,0,0,null])", "invalid length 9, expected struct CoverageSummary with 12 elements at line 1 column 22"},
        {R"([0,0,0,0,0,0,0,0,null,true,0,[["scope"]]])",
         "invalid length 1, expected struct DetectorSkip with 2 elements at line 1 column 39"},
        {R"([0,0,0,0,0,0,0,0,"yes",true])", "invalid type: string \"yes\", expected a boolean at line 1 column 22"},
        {R"([-1,0,0,0,0,0,0,0,null,true])", "invalid value: integer `-1`, expected u64 at line 1 column 3"},
        {R"([0,0,0,0,0,0,0,0,null,true] x)", "trailing characters at line 1 column 29"},
    };
    for (const auto& c : cases) {
        auto read = parse_coverage_summary(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().payload_text(), c.error) << c.text;
    }
}

TEST(DriftRecordJson, WritesAFreshReportWithItsIdAndAStoredOneWithAllEightMembers) {
    // No trigger kind and no acknowledged flag are set, which is the state of a report that did
    // not come from the store.
    DriftReport report{"P", "2026-12-18T06:13:06.5Z", {}, "r1", {{"engine", "m", {}}}, {}, {}, {}};
    const std::string head = R"({"project_id":"P","generated_at":"2026-12-18T06:13:06.5Z","entries":[],"id":"r1",)"
                             R"("diagnostics":[{"source":"engine","message":"m","spec_ref":null}],"coverage":{)";
    const std::string fresh = serialize_drift_report(report);
    EXPECT_TRUE(fresh.starts_with(head)) << fresh;
    // The first closing brace ends `coverage` and the second ends the report, so this also proves
    // that the unset `trigger_kind` and `acknowledged` are left out rather than written as `null`.
    EXPECT_TRUE(fresh.ends_with(R"("detectors_skipped":[]}})")) << fresh;

    report.trigger_kind = "full_scan";
    report.acknowledged = false;
    // Once set, the two members follow `coverage`. A `false` flag is written too: what decides is
    // whether a value is present, not whether it is true.
    EXPECT_TRUE(serialize_drift_report(report).ends_with(R"("detectors_skipped":[]},"trigger_kind":"full_scan","acknowledged":false})"));

    // The three optional members differ when empty: `id` keeps its place and is written as `null`,
    // whereas the other two disappear.
    report.id.reset();
    report.trigger_kind.reset();
    report.acknowledged.reset();
    EXPECT_NE(serialize_drift_report(report).find(R"("entries":[],"id":null,"diagnostics")"), std::string::npos);
    EXPECT_EQ(serialize_drift_reports({}), "[]");
    EXPECT_EQ(serialize_drift_reports({report, report}), "[" + serialize_drift_report(report) + "," + serialize_drift_report(report) + "]");
}

}  // namespace
}  // namespace kestrune::services::drift
