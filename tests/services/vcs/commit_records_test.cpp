// The repository-free record rules: change types, stored message, author and time texts, CRLF
// forms, ticket trailers and the recorded-commit set.
#include "services/vcs/commit_records.hpp"

#include <gtest/gtest.h>

#include "services/vcs/blob_ids.hpp"
#include "services/vcs/recorded_commits.hpp"
#include "services/vcs/ticket_trailer.hpp"

namespace kestrune::services::vcs {
namespace {

TEST(CommitRecordsTest, DiffStatusesMapToChangeTypes) {
    const std::vector<std::pair<DeltaStatus, std::optional<ChangeType>>> cases = {
        {DeltaStatus::Unmodified, std::nullopt},        {DeltaStatus::Added, ChangeType::FileAdd},
        {DeltaStatus::Deleted, ChangeType::FileDelete}, {DeltaStatus::Modified, ChangeType::FileModify},
        {DeltaStatus::Renamed, ChangeType::FileRename}, {DeltaStatus::Copied, ChangeType::FileAdd},
        {DeltaStatus::Ignored, std::nullopt},           {DeltaStatus::Untracked, std::nullopt},
        {DeltaStatus::TypeChange, ChangeType::FileModify}, {DeltaStatus::Unreadable, std::nullopt},
        {DeltaStatus::Conflicted, std::nullopt},
    };
    for (const auto& [status, expected] : cases) {
        EXPECT_EQ(change_type_for(status), expected) << static_cast<int>(status);
    }
}

TEST(CommitRecordsTest, MessageIsTrimmedThenCutAtACharacterBoundary) {
    const std::string straddling = std::string(3999, 'a') + "\xC3\xA9" + std::string(1000, 'b');  // é at 3999..4000
    const std::string padded = "\n  " + std::string(4000, 'c') + "   \n";
    struct Case {
        const char* name;
        std::string raw;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"surrounding white space", " \t subject\n\nbody \n\n", "subject\n\nbody"},
        {"character across the limit", straddling, std::string(3999, 'a')},
        {"trimmed before cutting", padded, std::string(4000, 'c')},
        {"invalid bytes replaced", "fix \xFF bug", "fix \xEF\xBF\xBD bug"},
        {"blank message", " \n\t", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(commit_message_text(c.raw), c.expected) << c.name;
}

TEST(CommitRecordsTest, MessageLosesItsCredentialsBeforeTheCut) {
    const std::string key = std::string("AKIA") + "QWERTYUIOPASDF12";
    struct Case {
        const char* name;
        std::string raw;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a vendor key", "Rotate " + key + "\n\nKestrune-Ticket: task-7",
         "Rotate [REDACTED:aws_access_key]\n\nKestrune-Ticket: task-7"},
        {"an assignment, as a command would lose it", "set API_TOKEN=s3cr3t-value now", "set API_TOKEN=*** now"},
        {"an address's password", "clone https://bob:hunter22@example.com/r.git", "clone https://bob:***@example.com/r.git"},
        // Redacted whole first, so the part before the limit is not kept as an unmatched stub.
        {"a key across the limit", std::string(3990, 'a') + " " + key,
         std::string(3990, 'a') + " [REDACTED"},
    };
    for (const auto& c : cases) EXPECT_EQ(commit_message_text(c.raw), c.expected) << c.name;
}

TEST(CommitRecordsTest, AuthorAndTimeTexts) {
    EXPECT_EQ(commit_author_text("Ada Lovelace"), "Ada Lovelace");
    EXPECT_EQ(commit_author_text("J\xC3\xBCrgen"), "J\xC3\xBCrgen");
    EXPECT_EQ(commit_author_text("bad \xFF\xFE"), "unknown");
    const std::vector<std::pair<std::int64_t, std::string>> times = {
        {-86400, "0"}, {0, "0"}, {1, "1000"}, {1700000000, "1700000000000"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
    };
    for (const auto& [seconds, text] : times) EXPECT_EQ(unix_millis_text(seconds), text) << seconds;
    EXPECT_EQ(saturated_count(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::int64_t>::max());
}

TEST(CommitRecordsTest, CrlfVariantRules) {
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t limit;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"plain lines", "a\nb\n", 100, "a\r\nb\r\n"},
        {"no final line feed", "a\nb", 100, "a\r\nb"},
        {"empty", "", 100, std::nullopt},
        {"zero byte", std::string("a\0\n", 3), 100, std::nullopt},
        {"carriage return already", "a\r\n", 100, std::nullopt},
        {"no line feed", "abc", 100, std::nullopt},
        {"exactly at the limit", "ab\n", 4, "ab\r\n"},
        {"length plus line feeds over the limit", "abc\n", 4, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(crlf_variant(c.bytes, c.limit), c.expected) << c.name;
    // git's own id of an empty blob and of "hello\n".
    EXPECT_EQ(git_blob_id(""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
    EXPECT_EQ(git_blob_id("hello\n"), "ce013625030ba8dba906f756967f9e9ca394464a");
}

TEST(CommitRecordsTest, TicketTrailerLines) {
    struct Case {
        const char* message;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"Fix login\n\nKestrune-Ticket: T12", {"T12"}},
        {"Fix login\n\n  kestrune-ticket :T12  \n", {"T12"}},
        {"Fix\r\nKESTRUNE-TICKET:\tAB3.1\r\n", {"AB3.1"}},
        {"Kestrune-Ticket: T12\nKestrune-Ticket: T13", {"T12", "T13"}},
        {"Kestrune-Ticket: T12 and more", {}},
        {"Kestrune-Ticket:", {}},
        {"See Kestrune-Ticket: T12", {}},
        {"Kestrune-Tickets: T12", {}},
        {"Kestrune-Ticket: T12\xC2\xA0", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ticket_trailer_values(c.message), c.expected) << c.message;
}

TEST(CommitRecordsTest, RecordedCommitSetEmptiesWhenFullAndANewIdArrives) {
    auto id = [](std::uint32_t n) {
        CommitId out;
        std::memcpy(out.bytes.data(), &n, sizeof n);
        return out;
    };
    RecordedCommitSet set;
    for (std::uint32_t n = 0; n < kRecordedCommitCapacity; ++n) set.remember_commit(id(n));
    ASSERT_EQ(set.size(), 10000u);
    set.remember_commit(id(42));
    EXPECT_EQ(set.size(), 10000u);
    set.remember_commit(id(10000));
    EXPECT_EQ(set.size(), 1u);
    EXPECT_TRUE(set.contains(id(10000)));
    EXPECT_FALSE(set.contains(id(42)));
}

}  // namespace
}  // namespace kestrune::services::vcs
