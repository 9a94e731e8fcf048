// Commit ingestion against real repositories: one record per changed file with the commit's data,
// the range cap, skipped commits, blob and CRLF ids, and the errors of the entry points.
#include "services/vcs/commit_ingest.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "logging/log.hpp"
#include "services/vcs/blob_ids.hpp"
#include "services/vcs/ticket_trailer.hpp"
#include "vcs_test_support.hpp"

namespace kestrune::services::vcs {
namespace {

using namespace testing;

std::vector<WatchedChange> poll_range(GitRepo& repo, const std::string& from) {
    auto polled = poll_head_commits(repo.dir(), "p1", id_of(from), kNothingRecorded, nullptr);
    if (!polled) throw std::runtime_error(polled.error().to_string());
    EXPECT_EQ(polled->head, id_of(repo.head()));
    return std::move(polled->changes);
}

// Every file's blob id in `rev`, from one `git ls-tree` (one git run per file is slow for large trees).
std::map<std::string, std::string> tree_blobs(GitRepo& repo, const std::string& rev) {
    std::map<std::string, std::string> blobs;
    std::istringstream listing(repo.git("ls-tree -r " + rev));
    std::string line;
    while (std::getline(listing, line)) {
        // "<mode> blob <id>\t<path>"
        const auto tab = line.find('\t');
        const auto id_at = line.rfind(' ', tab);
        if (tab == std::string::npos || id_at == std::string::npos) continue;
        blobs[line.substr(tab + 1)] = line.substr(id_at + 1, tab - id_at - 1);
    }
    return blobs;
}

// A repository with one commit, `base`, holding a README.
class CommitIngestTest : public ::testing::Test {
protected:
    TempFolder tmp{"vcs"};
    GitRepo repo{tmp / "repo"};
    std::string base = [this] {
        repo.write("README", "r\n");
        return repo.commit_all("base");
    }();
};

TEST_F(CommitIngestTest, CommitTouchingThreeFilesGivesOneRecordPerFileWithTheCommitData) {
    repo.write("a.txt", "one\ntwo\nthree\n");
    repo.write("b.txt", "gone soon\n");
    const std::string start = repo.commit_all("setup");
    repo.write("a.txt", "one\nTWO\nthree\nfour\n");
    repo.remove("b.txt");
    repo.write("docs/d.md", "new\n");
    const std::string commit = repo.commit_all("  Fix the counter\n\nLonger body.\n\n");

    const auto records = poll_range(repo, start);
    ASSERT_EQ(records.size(), 3u);
    const auto* modified = find_path(records, "a.txt");
    const auto* deleted = find_path(records, "b.txt");
    const auto* added = find_path(records, "docs/d.md");
    ASSERT_TRUE(modified && deleted && added);
    EXPECT_EQ(modified->change_type, ChangeType::FileModify);
    EXPECT_EQ(deleted->change_type, ChangeType::FileDelete);
    EXPECT_EQ(added->change_type, ChangeType::FileAdd);

    EXPECT_EQ(modified->blob_oid, repo.blob(commit, "a.txt"));
    EXPECT_EQ(added->blob_oid, repo.blob(commit, "docs/d.md"));
    EXPECT_EQ(deleted->blob_oid, std::nullopt);
    EXPECT_EQ(deleted->crlf_blob_oid, std::nullopt);
    EXPECT_EQ(modified->crlf_blob_oid, git_blob_id("one\r\nTWO\r\nthree\r\nfour\r\n"));

    const std::string millis = repo.git("log -1 --format=%ct " + commit) + "000";
    for (const auto& record : records) {
        SCOPED_TRACE(record.file_path);
        EXPECT_EQ(record.git_commit_hash, commit);
        EXPECT_EQ(record.sync_batch_id, commit);
        EXPECT_EQ(record.source, "git_commit");
        EXPECT_EQ(record.project_id, "p1");
        EXPECT_EQ(record.git_author, "Dev One");
        EXPECT_EQ(record.commit_message, "Fix the counter\n\nLonger body.");
        EXPECT_EQ(record.detected_at, millis);
        EXPECT_EQ(record.abs_path, repo.dir() / record.file_path);
        EXPECT_FALSE(record.from_linked_worktree);
        EXPECT_EQ(record.provenance_override, std::nullopt);
        // The whole commit's totals on every record: +TWO +four +new, -two -"gone soon".
        EXPECT_EQ(record.diff_insertions, 3);
        EXPECT_EQ(record.diff_deletions, 2);
    }
}

TEST_F(CommitIngestTest, RenameGivesOneRecordWithBothPaths) {
    repo.write("src/old_name.rs", "fn main() {\n    println!(\"hello\");\n}\n");
    const std::string start = repo.commit_all("setup");
    repo.git("mv src/old_name.rs src/new_name.rs");
    repo.commit_all("rename");

    const auto records = poll_range(repo, start);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].change_type, ChangeType::FileRename);
    EXPECT_EQ(records[0].file_path, "src/new_name.rs");
    EXPECT_EQ(records[0].old_file_path, "src/old_name.rs");
}

TEST_F(CommitIngestTest, LongRangeKeepsTheNewestCommitsOldestFirst) {
    repo.append_commits(250);

    logging::Capture capture;
    const auto records = poll_range(repo, base);
    ASSERT_EQ(records.size(), 200u);
    // Commit i rewrote the counter to "line i": the first 50 were dropped.
    EXPECT_EQ(records.front().commit_message, "commit 50");
    EXPECT_EQ(records.back().commit_message, "commit 249");
    EXPECT_EQ(records.back().git_commit_hash, repo.head());
    const auto warnings = capture.find("git range exceeds the per-poll commit cap; only the newest commits were captured");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(std::get<std::uint64_t>(*logging::find_field(warnings[0], "kept")), 200u);
}

TEST_F(CommitIngestTest, RecordedCommitIsSkippedWhileItsNeighboursAreIngested) {
    repo.write("f.txt", "1\n");
    const std::string first = repo.commit_all("first");
    repo.write("g.txt", "2\n");
    const std::string second = repo.commit_all("second");
    repo.write("h.txt", "3\n");
    const std::string third = repo.commit_all("third");

    logging::Capture capture;
    const RecordedCommitTest recorded = [&](const CommitId& id) { return id == id_of(second); };
    auto polled = poll_head_commits(repo.dir(), "p1", id_of(base), recorded, nullptr);
    ASSERT_TRUE(polled) << polled.error();
    EXPECT_EQ(paths_of(polled->changes), (std::vector<std::string>{"f.txt", "h.txt"}));
    const auto skipped = capture.find("commit already recorded; not diffed");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(skipped[0], "commit")), second);
    EXPECT_EQ(records_of(polled->changes, third).size(), 1u);
}

TEST_F(CommitIngestTest, CrlfIdOnlyForPlainTextWithLineFeeds) {
    repo.write("text.txt", "a\nb\n");
    repo.write("nul.bin", std::string("a\0b\n", 4));
    repo.write("crlf.txt", "a\r\nb\r\n");
    repo.write("one_line.txt", "no line feed");
    const std::string commit = repo.commit_all("files");

    const auto records = poll_range(repo, base);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(find_path(records, "text.txt")->crlf_blob_oid, git_blob_id("a\r\nb\r\n"));
    for (const std::string path : {"nul.bin", "crlf.txt", "one_line.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(find_path(records, path)->blob_oid, repo.blob(commit, path));
        EXPECT_EQ(find_path(records, path)->crlf_blob_oid, std::nullopt);
    }
}

TEST_F(CommitIngestTest, SubmodulePointerHasNoBlobIdAndNonUtf8AuthorIsUnknown) {
    repo.git("update-index --add --cacheinfo 160000," + base + ",vendor/lib");
    // A Latin-1 commit keeps the name's bytes as they are (git re-encodes them in a UTF-8 one).
    repo.git("-c i18n.commitEncoding=ISO-8859-1 commit -q -m 'pin vendor/lib'", "GIT_AUTHOR_NAME=$(printf 'J\\374rgen')");

    const auto records = poll_range(repo, base);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].file_path, "vendor/lib");
    EXPECT_EQ(records[0].blob_oid, std::nullopt);
    EXPECT_EQ(records[0].git_author, "unknown");
}

TEST_F(CommitIngestTest, CommitWithMoreThan2000EntriesHasNoCountsButKeepsBlobIds) {
    for (int i = 0; i < 2001; ++i) repo.write("gen/f" + std::to_string(i) + ".txt", "v" + std::to_string(i) + "\n");
    const std::string commit = repo.commit_all("generated");

    const auto records = poll_range(repo, base);
    ASSERT_EQ(records.size(), 2001u);
    for (const auto& record : {records.front(), records.back()}) {
        EXPECT_EQ(record.diff_insertions, std::nullopt);
        EXPECT_EQ(record.diff_deletions, std::nullopt);
        EXPECT_EQ(record.crlf_blob_oid, std::nullopt);
        EXPECT_EQ(record.blob_oid, repo.blob(commit, record.file_path));
    }
}

TEST_F(CommitIngestTest, ALargeFolderMoveIsOneRenamePerUnchangedFile) {
    // A move of this many files is a diff of twice as many entries: past the counted limit.
    constexpr int kFiles = 1100;
    static_assert(2 * kFiles > static_cast<int>(kMaxCountedEntries));
    for (int i = 0; i < kFiles; ++i) repo.write("vendor/f" + std::to_string(i) + ".txt", "v" + std::to_string(i) + "\n");
    repo.write("vendor/empty1", "");
    repo.write("vendor/empty2", "");
    const std::string start = repo.commit_all("vendored");
    repo.git("mv vendor third_party");
    repo.write("third_party/f0.txt", "edited while moved\n");
    const std::string commit = repo.commit_all("move vendor");

    const auto records = poll_range(repo, start);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kFiles + 2 + 1));
    const auto blobs = tree_blobs(repo, commit);
    std::size_t renames = 0;
    for (const auto& record : records) {
        if (record.change_type != ChangeType::FileRename) continue;
        ++renames;
        ASSERT_TRUE(record.old_file_path);
        // Files of equal content pair up in path order.
        EXPECT_EQ(*record.old_file_path, "vendor/" + record.file_path.substr(std::string("third_party/").size()));
        EXPECT_EQ(record.blob_oid, blobs.at(record.file_path));
    }
    EXPECT_EQ(renames, static_cast<std::size_t>(kFiles - 1 + 2));
    // The file edited on the way is a deletion and an addition.
    const auto* gone = find_path(records, "vendor/f0.txt");
    const auto* added = find_path(records, "third_party/f0.txt");
    ASSERT_TRUE(gone && added);
    EXPECT_EQ(gone->change_type, ChangeType::FileDelete);
    EXPECT_EQ(added->change_type, ChangeType::FileAdd);
    EXPECT_EQ(added->diff_insertions, std::nullopt);
}

TEST_F(CommitIngestTest, TicketTrailerReachesTheRecordsMessage) {
    repo.write("login.ts", "export {}\n");
    repo.commit_all("Add the login page\n\nKestrune-Ticket: T12\n");

    const auto records = poll_range(repo, base);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].commit_message);
    EXPECT_EQ(ticket_trailer_values(*records[0].commit_message), std::vector<std::string>{"T12"});
}

TEST_F(CommitIngestTest, PollWithoutMovementGivesHeadAndNoRecords) {
    repo.write("a.txt", "b\n");
    const std::string head = repo.commit_all("next");

    for (const auto& last : {std::optional<CommitId>{}, std::optional<CommitId>{id_of(head)}}) {
        auto polled = poll_head_commits(repo.dir(), "p1", last, kNothingRecorded, nullptr);
        ASSERT_TRUE(polled) << polled.error();
        EXPECT_EQ(polled->head, id_of(head));
        EXPECT_TRUE(polled->changes.empty());
    }
}

TEST_F(CommitIngestTest, EntryPointErrorsNameTheirStep) {
    std::filesystem::create_directories(tmp / "plain");

    struct Case {
        const char* name;
        Result<std::vector<WatchedChange>> result;
        std::string expected_prefix;
    };
    auto vanished = poll_head_commits(repo.dir(), "p1", id_of(std::string(40, 'a')), kNothingRecorded, nullptr);
    std::vector<Case> cases;
    cases.push_back({"vanished last head",
                     vanished ? Result<std::vector<WatchedChange>>(vanished->changes) : fail(vanished.error()),
                     "find old commit failed: "});
    cases.push_back({"since that is no id", collect_commits_since(repo.dir(), "p1", "HEAD~1", kNothingRecorded),
                     "invalid commit hash: "});
    cases.push_back({"since that names no commit", collect_commits_since(repo.dir(), "p1", std::string(40, 'b'), kNothingRecorded),
                     "invalid commit hash: no commit of the repository has it"});
    cases.push_back({"not a repository", collect_commits_since(tmp / "plain", "p1", std::nullopt, kNothingRecorded),
                     "git open failed: "});
    std::filesystem::create_directories(repo.dir() / "sub");
    cases.push_back({"sub-folder of a repository",
                     collect_commits_since(repo.dir() / "sub", "p1", std::nullopt, kNothingRecorded),
                     "git open failed: "});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result);
        EXPECT_TRUE(c.result.error().to_string().starts_with(c.expected_prefix)) << c.result.error();
    }
    // What a caller can mend is told by its kind: a start it named, a folder to make a repository.
    EXPECT_EQ(cases[1].result.error().kind(), AppError::Kind::Invalid);
    EXPECT_EQ(cases[2].result.error().kind(), AppError::Kind::Invalid);
    EXPECT_EQ(cases[3].result.error().kind(), AppError::Kind::NotFound);
}

TEST_F(CommitIngestTest, CollectSinceTakesEveryCommitAfterIt) {
    // HEAD the first commit: its own files, against nothing.
    auto first_only = collect_commits_since(repo.dir(), "p1", std::nullopt, kNothingRecorded);
    ASSERT_TRUE(first_only) << first_only.error();
    EXPECT_EQ(paths_of(*first_only), std::vector<std::string>{"README"});
    repo.write("b.txt", "b\n");
    repo.commit_all("second");
    repo.write("c.txt", "c\n");
    repo.commit_all("third");

    auto head_only = collect_commits_since(repo.dir(), "p1", std::nullopt, kNothingRecorded);
    ASSERT_TRUE(head_only) << head_only.error();
    EXPECT_EQ(paths_of(*head_only), std::vector<std::string>{"c.txt"});
    auto since_first = collect_commits_since(repo.dir(), "p1", base, kNothingRecorded);
    ASSERT_TRUE(since_first) << since_first.error();
    EXPECT_EQ(paths_of(*since_first), (std::vector<std::string>{"b.txt", "c.txt"}));
}

}  // namespace
}  // namespace kestrune::services::vcs
