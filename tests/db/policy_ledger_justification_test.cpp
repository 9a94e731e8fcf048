// The justification record: what reading keeps and drops, the fixed order of the written members,
// and the version stamp.
#include <gtest/gtest.h>

#include <cmath>

#include "app/builtin_config.hpp"
#include "db/queries/policy_ledger_justification.hpp"

namespace kestrune::db::queries::policy_ledger_justification_test {
namespace {

// Sends JSON texts through parse_justification and write_justification and compares the written
// text exactly, so member order and number format count as much as values. parse_justification
// returns a record and no error: text that it cannot use gives an empty record, which is written
// as kDefault. The last two tests work on the record between the two steps, one by setting floats
// that JSON cannot hold, the other by stamping versions.
std::string round_trip(std::string_view text) { return write_justification(parse_justification(text)); }

// These three members are written even for an empty record, with null for a missing bypass time.
// Others appear only when they hold something.
constexpr std::string_view kDefault = R"({"asked_agent":false,"bypass_at":null,"reader":false})";

TEST(LedgerJustificationTest, ReadingThenWritingKeepsWellTypedAndUnknownMembersInTheirOrder) {
    // Known members come out in a fixed order and unknown ones after them, sorted by name at each
    // depth. scope_notified becomes sorted and unique, so ["b","a","b",3] gives ["a","b"], whereas
    // pending keeps its order and only loses what is not text. Inside justification a bad value
    // falls back on its own: lr to 1.0, files and pending to empty. Float members gain a decimal
    // point, so an lr of 2 is written as 2.0.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{}", kDefault},
        {"  {}\n", kDefault},
        // A top-level `truncated` is not the record's: kept at the end. `bypass` false is not written.
        {R"({"truncated":true,"bypass":false})",
         R"({"asked_agent":false,"bypass_at":null,"reader":false,"truncated":true})"},
        {R"({"scope_notified":["b","a","b",3]})",
         R"({"asked_agent":false,"bypass_at":null,"scope_notified":["a","b"],"reader":false})"},
        {R"({"zz":1,"reader":true,"over_budget":true,"bypass":true,"asked_agent":true,"aa":[1.5,{"y":1,"x":2.0}],"bypass_at":"t"})",
         R"({"asked_agent":true,"bypass_at":"t","reader":true,"bypass":true,"over_budget":true,"aa":[1.5,{"x":2.0,"y":1}],"zz":1})"},
        {R"({"justification":{"pending":["b",1,"a"],"files":{"b":{"x":1},"a":2},"truncated":true,"note":"n","lr":2}})",
         R"({"asked_agent":false,"bypass_at":null,"justification":{"files":{"a":2,"b":{"x":1}},"lr":2.0,"pending":["b","a"],"truncated":true,"note":"n"},"reader":false})"},
        {R"({"justification":{"lr":"high","files":[1],"pending":"a","truncated":1}})",
         R"({"asked_agent":false,"bypass_at":null,"justification":{"files":{},"lr":1.0,"pending":[]},"reader":false})"},
        {R"({"reason":"below_guard","direct":"top_bin","p_star":0.9,"rules_version":4294967295,"app_version":"x"})",
         R"({"asked_agent":false,"bypass_at":null,"reason":"below_guard","direct":"top_bin","reader":false,"p_star":0.9,"rules_version":4294967295,"app_version":"x"})"},
        {R"({"evidence":"a text is evidence too","p_star":1})",
         R"({"asked_agent":false,"bypass_at":null,"reader":false,"evidence":"a text is evidence too","p_star":1.0})"},
    };
    for (const auto& [given, written] : cases) EXPECT_EQ(round_trip(given), written) << given;
}

TEST(LedgerJustificationTest, KnownMembersOfTheWrongTypeOrValueAreDropped) {
    // Each text must end as the empty record: a known member with a bad value is dropped, not kept
    // among the unknown ones. rules_version takes only an integer from 0 to 4294967295, so 8.0, -1
    // and 4294967296 all go. The reason and direct texts must match exactly, capitals included.
    const std::string_view dropped[] = {
        "not json",
        "[1,2]",
        R"({"a":1} trailing)",
        R"({"asked_agent":"yes","bypass_at":5,"reader":1,"scope_notified":"a"})",
        R"({"rules_version":8.0})",
        R"({"rules_version":-1})",
        R"({"rules_version":4294967296})",
        R"({"rules_version":"8"})",
        R"({"evidence":null})",
        R"({"reason":"Below_Guard"})",
        R"({"reason":"unheard_of"})",
        R"({"direct":"top"})",
        R"({"justification":[1]})",
        R"({"p_star":"0.5","app_version":8})",
    };
    for (std::string_view text : dropped) EXPECT_EQ(round_trip(text), kDefault) << text;
}

TEST(LedgerJustificationTest, ADecisionRecordRoundTripsByteForByte) {
    const std::string_view record =
        R"({"asked_agent":false,"bypass_at":null,"direct":"top_bin","reader":false,"evidence":{"admission":false,)"
        R"("deleted_tests_by_agent":false,"justification_lr":1.0,"max_file_p":0.6,"p_off":0.8,"risk_action":false,)"
        R"("risky_grade":false},"p_star":0.6666666666666666,"rules_version":8,"app_version":"1.0.8"})";
    // Besides the member order, this needs floats written with just the digits that read back to
    // the same double: 0.6666666666666666 must not gain or lose one.
    EXPECT_EQ(round_trip(record), record);
    const auto parsed = parse_justification(record);
    EXPECT_EQ(parsed.rules_version, 8u);
    EXPECT_EQ(parsed.direct, DirectRoute::TopBin);
    EXPECT_EQ(parsed.p_star, 0.6666666666666666);
}

TEST(LedgerJustificationTest, NonFiniteFloatsAreWrittenAsNull) {
    LedgerJustification record;
    record.p_star = std::nan("");
    record.justification = AgentJustification{};
    // JSON has no text for infinity or NaN, so writing either directly would make the record
    // unreadable. Both members stay in place with null.
    record.justification->lr = INFINITY;
    EXPECT_EQ(write_justification(record),
              R"({"asked_agent":false,"bypass_at":null,"justification":{"files":{},"lr":null,"pending":[]},)"
              R"("reader":false,"p_star":null})");
}

TEST(LedgerJustificationTest, StampingSetsTheRulesAndProgramVersions) {
    LedgerJustification record = parse_justification(R"({"rules_version":3,"app_version":"0.9","reader":true})");
    const auto stamped = stamp_justification_versions(record);
    // Versions already in the record are overwritten, 3 by 8 here, while other members such as
    // reader are carried over.
    EXPECT_EQ(stamped.rules_version, 8u);
    EXPECT_EQ(stamped.app_version, std::string(app::kAppVersion));
    EXPECT_TRUE(stamped.reader);
}

}  // namespace
}  // namespace kestrune::db::queries::policy_ledger_justification_test
