// The claim-set steps: which facts give paths, and which timed records sanction a risk.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/policy/claim_set.hpp"

namespace kestrune::services::policy::claim_set_test {
namespace {

// Runs any cursor to its end: step is a pointer to the member function that returns the next item,
// or an empty optional when there is none. The cursor is taken by value, so the caller's copy does
// not move. Results keep the cursor's order.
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

// The deleted-test fact must match exactly, as the entry with a full stop shows, while an
// admission matches by its prefix and by case. Evidence must be an array; a number inside it is
// skipped and the paths after it still count. Backslashes come out as slashes. Entries without a
// text fact are passed over.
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
    // This is a JSON string that happens to hold brackets, not an array, so it gives no paths,
    // just like the object above.
    EXPECT_TRUE(fact_paths(nlohmann::json("[]"), FactPathKind::Admitted).empty());
}

// The numbers are positions. Record 0 is earlier than the instant, but its position 5 lies after
// the anchor at 2, so it qualifies; record 3 at position 1 does not. Record 1 is 11:00 at +01:00,
// which is 10:00 UTC, an exact match. Indexes come in record order, each once.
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
    // The only candidate anchor is dated 09:59, not at the instant, so record 0 loses the rule
    // that admitted it above.
    SanctionMatch none(records, "2025-03-05T10:00:00Z", instant, no_anchor, instant);
    std::vector<std::size_t> exact;
    while (auto index = none.find_sanction_at()) exact.push_back(*index);
    EXPECT_EQ(exact, (std::vector<std::size_t>{1, 4}));
}

}  // namespace
}  // namespace kestrune::services::policy::claim_set_test
