// Reading the judgement service's answer into a check record: what makes an answer unusable, which
// members are kept and in which exact form, and what the record takes from the packet itself.
#include "services/judgement/judge_answer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/judgement/packet_hash.hpp"
#include "services/receipt/packet_forms.hpp"

namespace kestrune::services::judgement {
namespace {

using nlohmann::json;
namespace q = db::queries;

// Builds a packet whose files are named src/f0.rs, src/f1.rs and so on, so a test can tell from
// the path which index was read. The withheld count is a fixed 2, which lets a test see that it
// was copied from the packet.
receipt::ZerkPacket packet_with(std::size_t changes, std::map<std::string, std::string> criteria = {}) {
    receipt::ZerkPacket packet;
    packet.turn_id = "zerk-r1-1-1";
    packet.receipt_id = "r1";
    packet.ticket = {"Task", "spec", "- a", "[]"};
    for (std::size_t i = 0; i < changes; ++i) {
        receipt::PacketChange change{"src/f" + std::to_string(i) + ".rs", "modified", std::nullopt};
        // Even indices carry a commit with a diff and odd ones carry none: packet_with(3) has
        // diffs for f0 and f2 but not for f1.
        if (i % 2 == 0) change.change = receipt::PacketChange::Commit{"msg", "+line"};
        packet.unexplained.push_back(std::move(change));
    }
    packet.criteria = std::move(criteria);
    packet.files_withheld = 2;
    return packet;
}

// json::parse throws on malformed text, so each answer passed here has to be well-formed JSON;
// what the tests vary is its shape.
std::expected<q::ZerkCheck, q::ZerkErrorCode> parse(const std::string& answer, const receipt::ZerkPacket& packet) {
    return parse_judge_answer(json::parse(answer), packet);
}

TEST(JudgeAnswerTest, AnAnswerWithoutAKnownVerdictOrAFiniteConfidenceIsInvalid) {
    const receipt::ZerkPacket packet = packet_with(1);
    // The match is strict. A verdict in capitals is unknown, a confidence written as a string is
    // not converted, and an object wrapped in an array is not unwrapped.
    for (const char* answer : {
             R"({"verdict":"ON_PLAN","confidence":0.5})",
             R"({"verdict":"on_plan"})",
             R"({"verdict":"on_plan","confidence":"0.5"})",
             R"({"verdict":"maybe","confidence":0.5})",
             R"({"confidence":0.5})",
             R"({"verdict":1,"confidence":0.5})",
             R"([{"verdict":"on_plan","confidence":0.5}])",
             R"("on_plan")",
         }) {
        auto check = parse(answer, packet);
        // Stops the test here on success, because error() may only be read when the expected holds
        // no value.
        ASSERT_FALSE(check) << answer;
        EXPECT_EQ(check.error(), "INVALID_RESPONSE") << answer;
    }
}

TEST(JudgeAnswerTest, ConfidenceIsTakenWithoutARangeCheck) {
    // 1.7 and -3.0 lie outside 0 to 1 and must come through unclamped; 0.0 must not be taken for a
    // missing confidence.
    for (double confidence : {1.7, -3.0, 0.0}) {
        auto check = parse(json{{"verdict", "fix_spec"}, {"confidence", confidence}}.dump(), packet_with(0));
        ASSERT_TRUE(check);
        EXPECT_EQ(check->verdict, "fix_spec");
        EXPECT_EQ(check->confidence, confidence);
    }
}

TEST(JudgeAnswerTest, FileIndicesAreDecimalBelowTheSentListAndTheLaterKeyWins) {
    const receipt::ZerkPacket packet = packet_with(3);
    // The JSON library keeps object keys in byte order, so "+1" is visited before "01". Both read
    // as index 1, and 0.5 therefore replaces 0.25. "39" is past the three files sent, "2" has a
    // score that is not a number, and "1.0" is not a whole decimal index; were it accepted, its
    // 0.3 would come last and win.
    auto check = parse(R"({"verdict":"off_plan","confidence":0.9,
        "files":{"0":0.8,"+1":0.25,"01":0.5,"-1":0.1,"x":0.1,"39":0.1,"2":"high","1.0":0.3}})", packet);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->files_json, R"({"src/f0.rs":0.8,"src/f1.rs":0.5})");

    auto none = parse(R"({"verdict":"on_plan","confidence":0.9})", packet);
    ASSERT_TRUE(none);
    // Absent maps are recorded as empty objects, not as missing values.
    EXPECT_EQ(none->files_json, "{}");
    EXPECT_EQ(none->criteria_json, "{}");
}

TEST(JudgeAnswerTest, OnlyTheFirstFortyChangesCanBeJudged) {
    const receipt::ZerkPacket packet = packet_with(50);
    // Index 45 exists in the packet of 50 but lies past the first 40, so its score is dropped,
    // while 39 is the last index that counts. The integer 1 is stored as the double 1.0.
    auto check = parse(R"({"verdict":"on_plan","confidence":0.9,"files":{"45":0.7,"39":1}})", packet);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->files_json, R"({"src/f39.rs":1.0})");
    auto diffed = json::parse(*check->diffed_paths_json);
    EXPECT_EQ(diffed.size(), 20u);  // every other change of the first 40 carries a diff
    // Diffs sit on even indices, so the paths run from f0 to f38 in packet order. Without the cap
    // there would be 25 of them, ending at f48.
    EXPECT_EQ(diffed.front(), "src/f0.rs");
    EXPECT_EQ(diffed.back(), "src/f38.rs");
}

TEST(JudgeAnswerTest, CriteriaAreThoseSentInByteOrder) {
    // Byte order compares character by character, which puts AC10 before AC2 because '1' sorts
    // before '2'.
    const receipt::ZerkPacket packet = packet_with(0, {{"AC1", "one"}, {"AC10", "ten"}, {"AC2", "two"}});
    auto check = parse(R"({"verdict":"on_plan","confidence":0.9,
        "criteria":{"AC2":0.5,"AC10":1,"AC3":0.9,"AC1":null}})", packet);
    ASSERT_TRUE(check);
    // AC3 was not in the packet and AC1 has null for a score, so neither appears among the scores.
    EXPECT_EQ(check->criteria_json, R"({"AC10":1.0,"AC2":0.5})");
    // The texts come from the packet, not from the answer, so AC1 is listed here even though it
    // got no score.
    EXPECT_EQ(check->criteria_text_json, R"({"AC1":"one","AC10":"ten","AC2":"two"})");
    // A packet without criteria leaves the text unset, unlike the score map, which becomes "{}".
    EXPECT_EQ(parse(R"({"verdict":"on_plan","confidence":1})", packet_with(0))->criteria_text_json, std::nullopt);
}

TEST(JudgeAnswerTest, OptionalMembersOfTheWrongTypeAreDropped) {
    // One row of extra members and the values expected from them. The members are spliced in after
    // a trailing comma, so the text must not be empty.
    struct Case {
        const char* members;
        std::optional<std::int64_t> diffs_sent;
        std::optional<std::int64_t> input_tokens;
        std::optional<double> credits;
    };
    // Booleans count as 1 or 0 and whole numbers are kept, but fractions and strings are dropped
    // without failing the answer. 18446744073709551615 is the largest unsigned 64-bit value; it
    // does not fit the signed field and is dropped, not wrapped to -1. Credits are read from the
    // top level, so a cost_credits inside usage does not count.
    const Case cases[] = {
        {R"("diffs_sent":true,"usage":{"input_tokens":1200},"cost_credits":0.25)", 1, 1200, 0.25},
        {R"("diffs_sent":false)", 0, std::nullopt, std::nullopt},
        {R"("diffs_sent":7)", 7, std::nullopt, std::nullopt},
        {R"("diffs_sent":2.5,"usage":{"input_tokens":1.5})", std::nullopt, std::nullopt, std::nullopt},
        {R"("diffs_sent":"1","usage":{"input_tokens":18446744073709551615})", std::nullopt, std::nullopt, std::nullopt},
        {R"("usage":{"cost_credits":3},"cost_credits":"3")", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto check = parse(std::string(R"({"verdict":"on_plan","confidence":0.5,)") + c.members + "}", packet_with(1));
        ASSERT_TRUE(check) << c.members;
        EXPECT_EQ(check->diffs_sent, c.diffs_sent) << c.members;
        EXPECT_EQ(check->input_tokens, c.input_tokens) << c.members;
        EXPECT_EQ(check->credits, c.credits) << c.members;
    }
}

TEST(JudgeAnswerTest, TheRecordCarriesTheAnswerAndThePacketFacts) {
    const receipt::ZerkPacket packet = packet_with(2, {{"AC1", "works"}});
    // One probability is a string, so only that one is lost while the other two stay. The unknown
    // member "extra" does not make the answer invalid.
    auto check = parse(R"({"verdict":"off_plan","confidence":0.9,"model":"judge-1",
        "probabilities":{"on_plan":0.1,"off_plan":0.8,"fix_spec":"x"},"files":{"0":0.8},"extra":[1]})", packet);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->receipt_id, "r1");
    EXPECT_EQ(check->verdict, "off_plan");
    EXPECT_EQ(check->p_on_plan, 0.1);
    EXPECT_EQ(check->p_off_plan, 0.8);
    EXPECT_EQ(check->p_fix_spec, std::nullopt);
    EXPECT_EQ(check->model, "judge-1");
    EXPECT_EQ(check->files_json, R"({"src/f0.rs":0.8})");
    EXPECT_EQ(check->files_withheld, 2);
    // The hash is computed from the packet alone, so the same packet gives the same value whatever
    // the answer says.
    EXPECT_EQ(check->packet_hash, compute_packet_hash(packet));
    ASSERT_TRUE(check->packet_hash);
    EXPECT_EQ(check->packet_hash->size(), 64u);
    // Of the two files only index 0 has a diff; f1 is in the packet but must not be listed as
    // diffed.
    EXPECT_EQ(check->diffed_paths_json, R"(["src/f0.rs"])");
    // Parsing leaves the error, the check time and the outcome unset and the attempts at zero,
    // even for a complete answer.
    EXPECT_EQ(check->error, std::nullopt);
    EXPECT_EQ(check->checked_at, std::nullopt);
    EXPECT_EQ(check->outcome, std::nullopt);
    EXPECT_EQ(check->attempts, 0);
}

}  // namespace
}  // namespace kestrune::services::judgement
