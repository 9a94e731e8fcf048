// The best-score candidate map and the age in days of a node's stamp.
#include "services/context/related_candidates.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace kestrune::services::context {
namespace {

// The id is fixed, so two nodes with different names compete for the same entry in the candidate
// map.
db::queries::ContextNode node_named(std::string name) {
    db::queries::ContextNode node;
    node.id = "n1";
    node.project_id = "P";
    node.name = std::move(name);
    node.type = "spec";
    node.scope_level = "project";
    node.content = "text";
    return node;
}

// Comparisons with NaN are false, so the replacement has to be decided by "new is greater than
// old". The reverse test, "not less or equal", would let NaN in.
TEST(KeepBestCandidate, OnlyAStrictlyHigherScoreReplaces) {
    struct Case {
        const char* name;
        double first;
        double second;
        const char* kept;
    };
    const Case cases[] = {
        {"equal keeps the first", 0.4, 0.4, "first"},
        {"higher replaces", 0.4, 0.6, "second"},
        {"lower keeps", 0.6, 0.4, "first"},
        {"NaN never replaces", 0.4, std::nan(""), "first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelatedCandidates candidates;
        keep_best_candidate(candidates, scored_candidate(node_named("first"), c.first));
        keep_best_candidate(candidates, scored_candidate(node_named("second"), c.second));
        ASSERT_EQ(candidates.size(), 1u);
        EXPECT_EQ(candidates.begin()->first, "n1");
        EXPECT_EQ(candidates.begin()->second.name, c.kept);
    }
    const auto copied = scored_candidate(node_named("x"), 0.5);
    // Compares the whole struct, so a field that scored_candidate fails to copy shows up here.
    EXPECT_EQ(copied, (RelatedCandidate{"n1", "x", "spec", "project", "", "text", 0.5}));
}

// The age is the difference between two calendar dates, not elapsed time. At noon on 15 March, the
// stamp 2026-03-05T23:59:59Z is about nine and a half days old but counts as 10.
TEST(ParseUtcTimestamp, AgeInDaysOrThirty) {
    using namespace std::chrono;
    // 2026-03-15T12:00:00Z
    const auto now = sys_days{year{2026} / 3 / 15} + hours{12};
    struct Case {
        const char* stamp;
        std::uint32_t age;
    };
    // The text after the date is not used, not even an offset such as +05:00. Future dates give 0
    // and unreadable stamps 30. A year of twelve digits still parses and lies in the future, while
    // one of twenty digits overflows 64 bits and is unreadable.
    const Case cases[] = {
        {"2026-03-15T23:59:59.999Z", 0},
        {"2026-03-15", 0},
        {"2026-03-05T00:00:00Z", 10},
        {"2026-03-05T23:59:59Z", 10},
        {"2026-03-05ZZ", 10},
        {"2027-01-01T00:00:00Z", 0},
        {"2026-03-00", 15},  // day 0: the last day of February
        {"2025-13-05", 69},  // month 13: January of the next year
        {"+2026-+03-+05", 10},
        {"2026-03-05T10:00:00+05:00", 10},
        {"", 30},
        {"2026-03", 30},
        {"2026-03-05-01", 30},
        {"2026-03-05 10:00:00", 30},
        {"-2026-03-05", 30},
        {"2026-0x-05", 30},
        {"2026--05", 30},
        {"99999999999999999999-01-01", 30},
        {"2026-99999999999-01", 30},
        {"1970-01-01", static_cast<std::uint32_t>(sys_days{year{2026} / 3 / 15}.time_since_epoch().count())},
        {"999999999999-01-01", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        EXPECT_EQ(parse_utc_timestamp(c.stamp, now), c.age);
    }
    // A clock before 1970 reads as 1970-01-01.
    const auto before_epoch = system_clock::time_point{} - hours{48};
    EXPECT_EQ(parse_utc_timestamp("1970-01-01", before_epoch), 0u);
    // The clock stands at 1969-12-30. Without the clamp this stamp would lie in the future and
    // give 0; measured from 1970-01-01 it is one day old.
    EXPECT_EQ(parse_utc_timestamp("1969-12-31", before_epoch), 1u);
}

}  // namespace
}  // namespace kestrune::services::context
