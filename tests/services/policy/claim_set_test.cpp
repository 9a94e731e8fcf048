// The claim-set steps: which facts give paths, which judged files are flagged, and the set walks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/policy/claim_set.hpp"

namespace kestrune::services::policy::claim_set_test {
namespace {

template <typename Cursor, typename Step>
std::vector<std::string> drain(Cursor cursor, Step step) {
    std::vector<std::string> out;
    while (auto item = (cursor.*step)()) out.push_back(*item);
    return out;
}

std::vector<std::string> fact_paths(const nlohmann::json& facts, FactPathKind kind) {
    return drain(FactPaths(facts, kind), &FactPaths::next);
}

using Paths = std::vector<std::string>;

TEST(ClaimSetFactPathsTest, EachKindTakesTheEvidenceOfItsOwnFacts) {
    const auto facts = nlohmann::json::parse(R"([
        {"fact": "test file deleted", "evidence": ["tests\\a_test.rs", 3, "tests/b_test.rs"]},
        {"fact": "test file deleted.", "evidence": ["tests/c_test.rs"]},
        {"fact": "agent admitted:", "evidence": ["src\\x.rs"]},
        {"fact": "agent admitted: it changed the lockfile", "evidence": ["Cargo.lock"]},
        {"fact": "Agent admitted: shouting", "evidence": ["nope"]},
        {"fact": "new dependency not in decisions or tech stack: serde", "evidence": ["Cargo.toml"]},
        {"fact": "manifest or lockfile changed", "evidence": "package.json"},
        {"fact": "manifest or lockfile changed", "evidence": ["package.json"]},
        "a loose text",
        {"fact": ["test file deleted"], "evidence": ["tests/d_test.rs"]},
        {"evidence": ["tests/e_test.rs"]}
    ])");
    const std::tuple<FactPathKind, Paths> cases[] = {
        {FactPathKind::DeletedTest, {"tests/a_test.rs", "tests/b_test.rs"}},
        {FactPathKind::Deterministic, {"tests/a_test.rs", "tests/b_test.rs", "Cargo.toml", "package.json"}},
        {FactPathKind::Admitted, {"src/x.rs", "Cargo.lock"}},
    };
    for (const auto& [kind, paths] : cases) EXPECT_EQ(fact_paths(facts, kind), paths) << static_cast<int>(kind);

    EXPECT_EQ(drain(deleted_test_paths(facts), &FactPaths::next), fact_paths(facts, FactPathKind::DeletedTest));
    EXPECT_TRUE(fact_paths(nlohmann::json::object(), FactPathKind::Admitted).empty());
    EXPECT_TRUE(fact_paths(nlohmann::json("[]"), FactPathKind::Admitted).empty());
}

TEST(ClaimSetJudgedFilesTest, NumbersOfAtLeastOneHalfAreFlagged) {
    const auto files = nlohmann::json::parse(
        R"({"a.rs": 0.5, "b.rs": 0.49999, "c\\d.rs": 1, "e.rs": "0.9", "f.rs": null, "g.rs": 0.97, "h.rs": -1})");
    JudgedFiles judged(files);
    std::vector<FlaggedPath> flagged;
    while (auto item = judged.next_flagged_path()) flagged.push_back(*item);
    EXPECT_EQ(flagged, (std::vector<FlaggedPath>{{"a.rs", 0.5}, {"c/d.rs", 1.0}, {"g.rs", 0.97}}));
    EXPECT_EQ(drain(JudgedFiles(files), &JudgedFiles::next_flagged_key), (Paths{"a.rs", "c/d.rs", "g.rs"}));
    EXPECT_TRUE(drain(JudgedFiles(nlohmann::json::array({0.9})), &JudgedFiles::next_flagged_key).empty());

    nlohmann::json nan_file = nlohmann::json::object();
    nan_file["n.rs"] = std::nan("");
    EXPECT_TRUE(drain(JudgedFiles(nan_file), &JudgedFiles::next_flagged_key).empty());
}

TEST(ClaimSetKeysTest, SlashKeysAreTheObjectsNamesInOrder) {
    const auto object = nlohmann::json::parse(R"({"b\\c": 1, "a": {}, "B": 2})");
    EXPECT_EQ(drain(SlashKeys(&object), &SlashKeys::next_slash_key), (Paths{"B", "a", "b/c"}));
    const auto array = nlohmann::json::array({"a"});
    EXPECT_TRUE(drain(SlashKeys(&array), &SlashKeys::next_slash_key).empty());
    EXPECT_TRUE(drain(SlashKeys(nullptr), &SlashKeys::next_slash_key).empty());
}

TEST(ClaimSetKeysTest, SetWalksYieldEachTextOnceInByteOrder) {
    std::set<std::string> a;
    for (const char* path : {"src\\b.rs", "src/b.rs", "A.rs", "src\\\\double.rs", " lead.rs"}) insert_slash_path(a, path);
    EXPECT_EQ(Paths(a.begin(), a.end()), (Paths{" lead.rs", "A.rs", "src//double.rs", "src/b.rs"}));

    const std::set<std::string> b{"A.rs", "a.rs", "src/b.rs", "zz"};
    const std::set<std::string> empty;
    EXPECT_EQ(drain(CommonKeys(a, b), &CommonKeys::next_common_key), (Paths{"A.rs", "src/b.rs"}));
    EXPECT_EQ(drain(CommonKeys(b, a), &CommonKeys::next_common_key), (Paths{"A.rs", "src/b.rs"}));
    EXPECT_TRUE(drain(CommonKeys(a, empty), &CommonKeys::next_common_key).empty());
    EXPECT_EQ(drain(UnionKeys(a, b), &UnionKeys::next_union_key),
              (Paths{" lead.rs", "A.rs", "a.rs", "src//double.rs", "src/b.rs", "zz"}));
    EXPECT_EQ(drain(UnionKeys(empty, b), &UnionKeys::next_union_key), Paths(b.begin(), b.end()));
    EXPECT_TRUE(drain(UnionKeys(empty, empty), &UnionKeys::next_union_key).empty());
}

TEST(ClaimSetClaimedTest, OnlyTheClaimedListSkipsTextsTheSetHolds) {
    const auto entries = nlohmann::ordered_json::parse(
        R"({"claimed": ["a", "b", 7, "c"], "commits": ["a"], "note": "a", "tests": ["d", null]})");
    const std::set<std::string> known{"a", "c"};
    EXPECT_EQ(drain(ClaimedInSet(entries, known), &ClaimedInSet::count_claimed_in_set), (Paths{"b", "a", "d"}));
    const auto not_object = nlohmann::ordered_json::array({"a"});
    EXPECT_TRUE(drain(ClaimedInSet(not_object, known), &ClaimedInSet::count_claimed_in_set).empty());
}

TEST(ClaimSetSanctionTest, TheFirstRecordThatQualifiesByEitherRuleComesFirst) {
    const char* instant = "2025-03-05T10:00:00Z";
    const std::vector<TimedRecord> records{
        {"2025-03-05T09:59:00Z", 5},        // earlier, after the anchor at position 2
        {"2025-03-05T11:00:00+01:00", 6},   // the instant itself, written in another offset
        {"garbage", 7},                     // never qualifies
        {"2025-03-05T09:00:00Z", 1},        // earlier but before every anchor
        {"2025-03-05T10:00:00.000Z", 2},
    };
    SanctionMatch match(records, instant, instant, records, instant);
    std::vector<std::size_t> found;
    while (auto index = match.find_sanction_at()) found.push_back(*index);
    EXPECT_EQ(found, (std::vector<std::size_t>{0, 1, 4}));

    // Without an anchor at the instant only exact times qualify.
    const std::vector<TimedRecord> no_anchor{{"2025-03-05T09:59:00Z", 5}};
    SanctionMatch none(records, "2025-03-05T10:00:00Z", instant, no_anchor, instant);
    std::vector<std::size_t> exact;
    while (auto index = none.find_sanction_at()) exact.push_back(*index);
    EXPECT_EQ(exact, (std::vector<std::size_t>{1, 4}));
}

}  // namespace
}  // namespace kestrune::services::policy::claim_set_test
