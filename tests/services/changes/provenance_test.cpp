// Reading change times and provenance classes, and comparing file-system snapshots.
#include <gtest/gtest.h>

#include "services/changes/cursors.hpp"
#include "services/changes/provenance.hpp"
#include "util/glob/segment_glob.hpp"

namespace kestrune::services::changes {
namespace {

using std::chrono::milliseconds;

// Expected values are Unix milliseconds, or none where the text must be refused. The two calendar
// rows name one instant: 10:00 at +02:00 is 08:00 UTC, so both give 1740816000000. That pins the
// offset being subtracted and a space being accepted in place of the T.
TEST(ChangeTimestamp, ReadsMillisOrRfc3339) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> millis;
    };
    // The refused rows cover a fraction, a sign without digits, an empty text and a twenty-digit
    // number too large for a signed 64-bit integer, which must give no value rather than a wrapped
    // one.
    const Case cases[] = {
        {"1000", 1000},
        {"-1000", -1000},
        {"+5", 5},
        {"2025-03-01T10:00:00+02:00", 1740816000000},
        {"2025-03-01 08:00:00Z", 1740816000000},
        {"12.5", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"9223372036854775807", std::nullopt},  // fits 64 bits, outside the calendar
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_change_timestamp(c.text);
        // Past this assertion both sides hold a value or neither does, so checking c.millis alone
        // makes it right to dereference parsed below.
        ASSERT_EQ(parsed.has_value(), c.millis.has_value());
        if (c.millis) {
            EXPECT_EQ(std::chrono::duration_cast<milliseconds>(parsed->time_since_epoch()).count(), *c.millis);
        }
    }
    // Commit changes take the whole-number form only.
    EXPECT_FALSE(parse_unix_millis("2025-03-01T08:00:00Z"));
    EXPECT_FALSE(parse_unix_millis("+"));
}

TEST(ChangeTimestamp, AFutureTimeIsNow) {
    // Taken before the call so the result can be bracketed between two steady-clock readings.
    // Without the cap, a time five minutes ahead would land well past the second reading and fail
    // the upper check.
    const auto before = std::chrono::steady_clock::now();
    const auto future = std::to_string(std::chrono::duration_cast<milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch() + std::chrono::minutes(5))
                                           .count());
    const auto instant = instant_of_change_timestamp(future);
    ASSERT_TRUE(instant);
    EXPECT_GE(*instant, before);
    EXPECT_LE(*instant, std::chrono::steady_clock::now());
}

// A change's own class counts only when its text is a known class spelled exactly, so "legacy",
// "Agent" with a capital and the empty text all fall back to the source's default: Unverified for
// git_commit, HumanUnknown for file_watch.
TEST(ProvenanceClassText, OwnClassOrTheSourceDefault) {
    struct Case {
        std::string source;
        std::optional<std::string> own;
        ProvenanceClass stored;
    };
    const Case cases[] = {
        {"git_commit", std::nullopt, ProvenanceClass::Unverified},
        {"file_watch", std::nullopt, ProvenanceClass::HumanUnknown},
        {"file_watch", "agent_shell", ProvenanceClass::AgentShell},
        {"git_commit", "upstream", ProvenanceClass::Upstream},
        {"file_watch", "legacy", ProvenanceClass::HumanUnknown},
        {"file_watch", "Agent", ProvenanceClass::HumanUnknown},
        {"git_commit", "", ProvenanceClass::Unverified},
    };
    for (const auto& c : cases) {
        monitor::WatchedChange change;
        change.source = c.source;
        change.provenance_override = c.own;
        // An absent class prints as (none), which keeps it apart from the empty one in a failure
        // message.
        EXPECT_EQ(effective_provenance_class(change), c.stored) << c.source << " " << c.own.value_or("(none)");
    }
}

TEST(FsSnapshotDiff, CreatedModifiedDeletedInPathOrder) {
    using db::queries::FsSnapshot;
    // Against the fresh snapshot, c.txt keeps both numbers but its hash goes from h1 to h2, so it
    // is modified. d.txt loses its hash with equal numbers, and a hash known on one side only is
    // no difference. e.txt keeps its hash, yet 5 becoming 6 is enough to report it.
    const FsSnapshot stored = {{"a.txt", {"a.txt", 1, 10, std::nullopt}},
                               {"c.txt", {"c.txt", 3, 30, "h1"}},
                               {"d.txt", {"d.txt", 4, 40, "h1"}},
                               {"e.txt", {"e.txt", 5, 50, "h1"}}};
    const FsSnapshot fresh = {{"b.txt", {"b.txt", 2, 20, std::nullopt}},
                              {"c.txt", {"c.txt", 3, 30, "h2"}},
                              {"d.txt", {"d.txt", 4, 40, std::nullopt}},
                              {"e.txt", {"e.txt", 6, 50, "h1"}}};
    std::vector<std::pair<std::string, SnapshotDiffKind>> seen;
    for (const auto& diff : diff_fs_snapshot(stored, fresh)) seen.emplace_back(diff.relative_path, diff.kind);
    // Comparing whole vectors also checks the order, which follows the path and not the kind, and
    // that d.txt is absent.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, SnapshotDiffKind>>{{"a.txt", SnapshotDiffKind::Deleted},
                                                                          {"b.txt", SnapshotDiffKind::Created},
                                                                          {"c.txt", SnapshotDiffKind::Modified},
                                                                          {"e.txt", SnapshotDiffKind::Modified}}));
    // The deleted a.txt (1, 10) and the created b.txt (2, 20) share no size and time, so they stay
    // two changes and the four differences give four changes.
    const auto changes = snapshot_diffs_to_changes("p", "/root", diff_fs_snapshot(stored, fresh));
    ASSERT_EQ(changes.size(), 4u);
    for (const auto& change : changes) {
        EXPECT_EQ(change.source, "manual_sync");
        // One conversion gives its changes a single detection time.
        EXPECT_EQ(change.detected_at, changes.front().detected_at);
    }
}

// A move keeps a file's size and modification time: a delete and an add sharing them, each the
// only one with that pair, are one rename; two candidates on either side tell no move.
TEST(FsSnapshotDiff, AMovedFileIsOneRenameWhenItsSizeAndTimeTellItAlone) {
    using db::queries::FsSnapshot;
    // old.txt has one partner with 7 and 70. Two deleted twins compete for one added file with 9
    // and 90, so none of the three is paired.
    const FsSnapshot stored = {{"old.txt", {"old.txt", 7, 70, std::nullopt}},
                               {"twin-a.txt", {"twin-a.txt", 9, 90, std::nullopt}},
                               {"twin-b.txt", {"twin-b.txt", 9, 90, std::nullopt}},
                               {"gone.txt", {"gone.txt", 5, 50, std::nullopt}}};
    // other.txt misses gone.txt by one (51 against 50), and a near match is no move.
    const FsSnapshot fresh = {{"new.txt", {"new.txt", 7, 70, std::nullopt}},
                              {"twin-c.txt", {"twin-c.txt", 9, 90, std::nullopt}},
                              {"other.txt", {"other.txt", 5, 51, std::nullopt}}};
    std::vector<std::string> seen;
    for (const auto& change : snapshot_diffs_to_changes("p", "/root", diff_fs_snapshot(stored, fresh))) {
        seen.push_back(std::string(monitor::change_type_text(change.change_type)) + " " +
                       change.old_file_path.value_or("-") + " " + change.file_path);
    }
    // The rename stands for both old.txt's delete and new.txt's add, so seven differences become
    // six changes, still in path order.
    EXPECT_EQ(seen, (std::vector<std::string>{"file_delete - gone.txt", "file_rename old.txt new.txt",
                                              "file_add - other.txt", "file_delete - twin-a.txt",
                                              "file_delete - twin-b.txt", "file_add - twin-c.txt"}));
}

TEST(FileMappingGlob, SegmentRules) {
    struct Case {
        std::string pattern, path;
        bool matches;
    };
    const Case cases[] = {
        {"src/**", "src/a/b.c", true},    {"src/*", "src/a.c", true},      {"src/*", "src/a/b.c", false},
        {"**/*.c", "a.c", true},          {"src/*.c", "src/a.h", false},   {"src\\*.c", "src/a.c", true},
        {"docs/readme.md", "docs/readme.md", true}, {"docs/README.md", "docs/readme.md", false},
    };
    for (const auto& c : cases) EXPECT_EQ(util::glob::glob_matches_path(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

}  // namespace
}  // namespace kestrune::services::changes
