#include "services/changes/provenance_rules.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>
#include <git2.h>

#include "db/connection.hpp"
#include "db/queries/change_events.hpp"
#include "db/queries/ledger_commands.hpp"
#include "db/queries/touches.hpp"
#include "db/queries/write_ledger_reads.hpp"
#include "logging/log.hpp"
#include "services/monitor/repo_paths.hpp"
#include "services/risk/risk_scan.hpp"
#include "services/vcs/blob_ids.hpp"
#include "services/vcs/repo_paths.hpp"
#include "services/vcs/vcs_witness.hpp"
#include "util/time.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::provenance::rules";
// How git's reflog begins the message of a commit made with `git commit`.
constexpr std::string_view kCommitReflogWord = "commit";
// How far a file's own stamps may lie before the moment it was written: the kernel stamps files
// from its coarse clock, which trails the clock that stamps the reports by up to a tick (1 to 10 ms
// by the kernel's build), and by a few more when ticks run late on a loaded machine.
constexpr std::int64_t kFileStampLagMs = 50;
constexpr std::string_view kSameCallWrite =
    "SELECT 1 FROM write_ledger WHERE project_id = ?1 AND session_id = ?2 AND kind = 'file' AND tool_use_id = ?3 "
    "AND path = ?4";

ProvenanceVerdict verdict_of_row(const db::queries::WriteLedgerEntry& row, ProvenanceClass cls) {
    return {row.id, row.session_id, row.task_id_at_call, cls};
}

std::string oid_hex(const git_oid* oid) {
    char text[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(text, sizeof text, oid);
    return text;
}

std::string folder_key(std::string_view folder) { return monitor::normalized_path_key(std::filesystem::path(folder)); }

struct ShellCandidate {
    const db::queries::WriteLedgerEntry* row;
    std::int64_t distance;
    std::int64_t offset;  // the row's time minus the change's, in milliseconds
};

Result<bool> shell_row_names_path(db::Connection& connection, const db::queries::WriteLedgerEntry& row,
                                  const std::string& path) {
    if (row.tool_use_id) {
        auto same_call = connection.query_value(kSameCallWrite, row.project_id, row.session_id, *row.tool_use_id, path);
        if (!same_call) return fail(same_call.error());
        if (same_call->has_value()) return true;
    }
    return db::queries::shell_touch_exists(connection, row.project_id, row.session_id, path, row.ts);
}

// How long before its stamp a shell row's command may have written. A reported duration says it.
// A command reported without one (Claude Code's Bash) was started after the session's previous
// report (its first sighting, an earlier call, a prompt, a declared intent), so it reaches back to that report, at
// most the window; a session that reported nothing before it reaches back not at all.
Result<std::int64_t> shell_row_reach(db::Connection& connection, const db::queries::WriteLedgerEntry& row,
                                     UtcTime row_ts) {
    if (row.duration_ms) return *row.duration_ms;
    const auto window_start = std::chrono::time_point_cast<util::time::Clock::duration>(row_ts) -
                              std::chrono::milliseconds(kShellWindowAfterMs);
    auto seen = db::queries::session_reported_between(connection, row.project_id, row.session_id,
                                                      util::time::format_rfc3339_millis(window_start), row.ts);
    if (!seen) return fail(seen.error());
    if (!*seen) return std::int64_t{0};
    auto seen_at = util::time::read_rfc3339(**seen);
    if (!seen_at) return std::int64_t{0};
    return std::chrono::duration_cast<std::chrono::milliseconds>(row_ts - seen_at->utc).count();
}

// When the shell row rule 2 found was stamped, seen from the change.
struct ShellRowTiming {
    bool reported_after = false;  // stamped at or after the change: the command may still have run
    // The call's reported start and end enclose the change (as far as its stamp tells): it ran then.
    bool ran_through = false;
};

// When a change happened, as far as its stamp tells: at `at`, or up to `lag_ms` later.
struct ChangeTime {
    UtcTime at;
    std::int64_t lag_ms = 0;
};

// Rule 2: the nearest shell row of a single session that names the path, and its timing. A row
// counts when the change may have come after its command started, however late its stamp lets it be.
Result<std::optional<ProvenanceVerdict>> shell_rule(db::Connection& connection, const monitor::WatchedChange& change,
                                                    const std::string& path, ChangeTime when,
                                                    ShellRowTiming* timing = nullptr) {
    const UtcTime at = when.at;
    const auto at_text = util::time::format_rfc3339_millis(std::chrono::time_point_cast<util::time::Clock::duration>(at));
    auto rows = db::queries::shell_rows_in_window(connection, change.project_id, at_text, kShellWindowBeforeMs,
                                                  kShellWindowAfterMs);
    if (!rows) return fail(rows.error());
    std::vector<ShellCandidate> candidates;
    for (const auto& row : *rows) {
        auto ts = util::time::read_rfc3339(row.ts);
        if (!ts) {
            return fail(AppError::other(
                fmt::format("{} is not an RFC 3339 timestamp ({}): {}", "write_ledger.ts", row.ts, ts.error().why)));
        }
        const auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(ts->utc - at).count();
        const auto latest = offset - when.lag_ms;  // from the latest moment the change may have been
        if (latest > row.duration_ms.value_or(0)) {
            if (row.duration_ms) continue;
            auto reach = shell_row_reach(connection, row, ts->utc);
            if (!reach) return fail(reach.error());
            if (latest > *reach) continue;
        }
        auto names = shell_row_names_path(connection, row, path);
        if (!names) return fail(names.error());
        if (*names) candidates.push_back({&row, std::llabs(offset), offset});
    }
    if (candidates.empty()) return std::optional<ProvenanceVerdict>{};
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        if (candidates[i].row->session_id != candidates[i - 1].row->session_id) {
            logging::debug(kTarget, "shell rows of several sessions name the path; not attributed", {{"path", path}});
            return std::optional<ProvenanceVerdict>{};
        }
    }
    const auto nearest = std::min_element(candidates.begin(), candidates.end(),
                                          [](const auto& a, const auto& b) { return a.distance < b.distance; });
    if (timing) {
        timing->reported_after = nearest->offset >= 0;
        const auto duration = nearest->row->duration_ms;
        timing->ran_through = duration && nearest->offset >= 0 && nearest->offset - when.lag_ms <= *duration;
    }
    return std::optional<ProvenanceVerdict>{verdict_of_row(*nearest->row, ProvenanceClass::AgentShell)};
}

// A change found by a walk long after its write (an agent's `sed -i` reported while nothing
// watched the folder) is judged at the time its file was written, where its command's report lies;
// the file's stamp tells that time only as the file system's clock had it.
std::optional<ChangeTime> shell_rule_time(const monitor::WatchedChange& change) {
    if (change.written_at.empty()) {
        const auto heard = parse_change_timestamp(change.detected_at);
        if (!heard) return std::nullopt;
        return ChangeTime{*heard};
    }
    const auto written = parse_change_timestamp(change.written_at);
    if (!written) return std::nullopt;
    return ChangeTime{*written, kFileStampLagMs};
}

// Rule 2 at the time the change's file was written.
Result<std::optional<ProvenanceVerdict>> shell_rule_at_write(db::Connection& connection,
                                                             const monitor::WatchedChange& change,
                                                             ShellRowTiming* timing = nullptr) {
    std::string path = change.file_path;
    std::replace(path.begin(), path.end(), '\\', '/');
    const auto at = shell_rule_time(change);
    if (!at) return std::optional<ProvenanceVerdict>{};
    return shell_rule(connection, change, path, *at, timing);
}

// Whether a version holding `expected` at the path (none: not there) explains the change's content.
bool explains(const std::optional<std::string>& expected, const std::optional<std::string>& content,
              const monitor::WatchedChange& change) {
    if (!expected) return !content && change.change_type == monitor::ChangeType::FileDelete;
    return content && *content == *expected;
}

// The blob the repository's index holds at `path` as on disk now (none: no entry); unset when the
// index cannot be read.
std::optional<std::optional<std::string>> index_blob_at(git_repository* repository, const std::string& path) {
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repository) != 0) return std::nullopt;
    std::optional<std::optional<std::string>> found;
    if (git_index_read(raw, 0) == 0) {
        const git_index_entry* entry = git_index_get_bypath(raw, path.c_str(), 0);
        found.emplace();
        if (entry) *found = oid_hex(&entry->id);
    }
    git_index_free(raw);
    return found;
}

// Whether git stored the blob only after the file took its content: git writes a working file from
// an object it already holds, but `git add` and `commit -a` store the object of what someone had
// just typed. A loose object's file says when git stored it (an existing one is freshened when
// stored again); the working file's status-change time says when it last took content or a name
// (a `git mv` renames it without a write). The two stamps may be equal when the clock did not tick
// between the write and the store: a blob git writes from is older than that, so an equal stamp is
// the typist's. A packed object is old and tells nothing.
bool blob_stored_after_write(git_repository* repository, const std::string& blob_id,
                             const std::filesystem::path& written) {
    const char* common = git_repository_commondir(repository);
    if (!common || blob_id.size() != GIT_OID_HEXSZ) return false;
    const auto object = std::filesystem::path(common) / "objects" / blob_id.substr(0, 2) / blob_id.substr(2);
    struct stat stored {};
    struct stat file {};
    if (::stat(object.c_str(), &stored) != 0 || ::stat(written.c_str(), &file) != 0) return false;
    const auto stamp = [](const timespec& t) { return std::pair(t.tv_sec, t.tv_nsec); };
    return stamp(stored.st_mtim) >= stamp(file.st_ctim);
}

// Whether HEAD last moved by a commit of what was staged (`git commit`, `-a`, `--amend`, a merge or
// pick concluded after its conflicts were resolved): git wrote no working file for it. Git's
// other moves of HEAD (am, cherry-pick, revert, rebase, merge, pull, reset, checkout) write the
// files themselves, storing a patch's blob only after its file (`git am`). True without a reflog.
bool head_moved_by_commit(git_repository* repository) {
    git_reflog* log = nullptr;
    if (git_reflog_read(&log, repository, "HEAD") != 0) return true;
    bool by_commit = true;
    if (git_reflog_entrycount(log) > 0) {
        const git_reflog_entry* newest = git_reflog_entry_byindex(log, 0);
        const char* message = newest ? git_reflog_entry_message(newest) : nullptr;
        by_commit = message && std::string_view(message).starts_with(kCommitReflogWord);
    }
    git_reflog_free(log);
    return by_commit;
}

// Whether git is applying a mailbox (`git am`, until it has committed the last patch): it stores
// each patch's blobs as it writes their files, so a fresh blob in the index is its own write, not
// a `git add` of what someone typed. A change judged before it moves HEAD meets that index.
bool applying_mailbox(git_repository* repository) {
    return git_repository_state(repository) == GIT_REPOSITORY_STATE_APPLY_MAILBOX;
}

// Rule 3: git wrote the file when it was active then and HEAD, or the index git wrote before it
// moves HEAD, explains the content, and git held that content before the file was written.
ProvenanceVerdict git_rule(const monitor::WatchedChange& change, const std::string& path,
                           const std::optional<std::string>& content, const vcs::VcsWitness& witness,
                           git_repository* repository) {
    if (!vcs_active_for_change(witness, change)) return {};
    git_reference* head_ref = nullptr;
    git_object* peeled = nullptr;
    if (git_repository_head(&head_ref, repository) != 0 || git_reference_peel(&peeled, head_ref, GIT_OBJECT_COMMIT) != 0) {
        logging::debug(kTarget, "provenance: HEAD unreadable; not vcs", {{"error", vcs::git::last_error_text()}});
        git_reference_free(head_ref);
        return {};
    }
    git_reference_free(head_ref);
    vcs::git::Commit commit(reinterpret_cast<git_commit*>(peeled));
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, commit.get()) != 0) return {};
    vcs::git::Tree tree(raw_tree);
    const auto at_head = blob_oid_at(repository, tree.get(), path);
    if (explains(at_head, content, change) ||
        (at_head && content && worktree_file_matches_head(repository, change.abs_path, path))) {
        if (at_head && blob_stored_after_write(repository, *at_head, change.abs_path) &&
            head_moved_by_commit(repository)) {
            return {};
        }
        return {oid_hex(git_commit_id(commit.get())), std::nullopt, std::nullopt, ProvenanceClass::Vcs};
    }
    // Git writes the index before it moves HEAD: a change judged between the two (longer on a
    // loaded machine) is what the new index holds. HEAD does not name that commit yet.
    if (const auto in_index = index_blob_at(repository, path); in_index && explains(*in_index, content, change)) {
        if (*in_index && blob_stored_after_write(repository, **in_index, change.abs_path) &&
            !applying_mailbox(repository)) {
            return {};
        }
        return {std::nullopt, std::nullopt, std::nullopt, ProvenanceClass::Vcs};
    }
    return {};
}

}  // namespace

bool vcs_active_for_change(const vcs::VcsWitness& witness, const monitor::WatchedChange& change) {
    const auto instant = instant_of_change_timestamp(change.detected_at);
    if (!instant) return false;
    const auto after = change.detected_after.empty() ? std::nullopt : instant_of_change_timestamp(change.detected_after);
    return vcs::vcs_activity_near(witness, *instant, after);
}

std::optional<std::string> read_hashable_file(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kFileHashLimit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(kFileHashLimit + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return std::nullopt;
    const auto read = static_cast<std::size_t>(in.gcount());
    // A file that grew past the limit while it was read is not hashed either.
    if (read > kFileHashLimit) return std::nullopt;
    bytes.resize(read);
    return bytes;
}

std::optional<std::string> hash_file_blob_id(const std::filesystem::path& path) {
    const auto bytes = read_hashable_file(path);
    if (!bytes) return std::nullopt;
    auto id = vcs::git_blob_id(*bytes);
    if (id.empty()) return std::nullopt;
    return id;
}

std::optional<std::string> blob_oid_at(git_repository* repository, git_tree* tree, const std::string& path) {
    git_tree_entry* entry = nullptr;
    if (git_tree_entry_bypath(&entry, tree, path.c_str()) != 0) return std::nullopt;
    std::optional<std::string> id;
    git_object* object = nullptr;
    if (git_tree_entry_to_object(&object, repository, entry) == 0) {
        if (git_object_type(object) == GIT_OBJECT_BLOB) id = oid_hex(git_object_id(object));
        git_object_free(object);
    }
    git_tree_entry_free(entry);
    return id;
}

bool worktree_file_matches_head(git_repository* repository, const std::filesystem::path& absolute,
                                const std::string& relative) {
    const char* workdir = git_repository_workdir(repository);
    if (!workdir) return false;
    std::error_code error;
    const auto expected = std::filesystem::canonical(std::filesystem::path(workdir) / relative, error);
    if (error) return false;
    const auto actual = std::filesystem::canonical(absolute, error);
    if (error || expected != actual) return false;
    // Git does not look at a file marked assume-unchanged or skip-worktree: its status of one says
    // nothing of what the file holds (an edit of it reads as unchanged).
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repository) != 0) return false;
    bool unlooked = true;
    if (git_index_read(raw, 0) == 0) {
        const git_index_entry* entry = git_index_get_bypath(raw, relative.c_str(), 0);
        unlooked = entry && ((entry->flags & GIT_INDEX_ENTRY_VALID) != 0 ||
                             (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0);
    }
    git_index_free(raw);
    if (unlooked) return false;
    unsigned int flags = 0;
    if (git_status_file(&flags, repository, relative.c_str()) != 0) return false;
    return flags == 0;
}

Result<std::optional<ProvenanceVerdict>> agent_file_write_rule(db::Connection& connection,
                                                               const monitor::WatchedChange& change,
                                                               const std::string& content) {
    std::string path = change.file_path;
    std::replace(path.begin(), path.end(), '\\', '/');
    const auto folder = vcs::strip_rel_suffix(change.abs_path, change.file_path);
    const auto folder_text = folder ? std::optional<std::string>(folder->string()) : std::nullopt;
    auto written = db::queries::write_by_path_and_blob(
        connection, change.project_id, path, content,
        folder_text ? std::optional<std::string_view>(*folder_text) : std::nullopt, folder_key);
    if (!written) return fail(written.error());
    if (!*written) return std::optional<ProvenanceVerdict>{};
    // The write explains the content only while the path kept it: once the path was reverted or
    // deleted after it, the same content again is someone's new work, not this old write's (a
    // later session's redo is credited by its own report).
    auto moved_on = db::queries::path_left_content_after_write(connection, change.project_id, path, content, (*written)->id);
    if (!moved_on) return fail(moved_on.error());
    if (*moved_on) {
        logging::debug(kTarget, "provenance: the path changed after the agent's write; not credited to it",
                       {{"path", path}, {"ledger_row", (*written)->id}});
        return std::optional<ProvenanceVerdict>{};
    }
    return std::optional<ProvenanceVerdict>{verdict_of_row(**written, ProvenanceClass::Agent)};
}

Result<std::optional<ProvenanceVerdict>> agent_shell_rule(db::Connection& connection,
                                                          const monitor::WatchedChange& change) {
    return shell_rule_at_write(connection, change);
}

Result<std::optional<ProvenanceVerdict>> enclosing_shell_rule(db::Connection& connection,
                                                              const monitor::WatchedChange& change) {
    ShellRowTiming timing;
    auto shell = shell_rule_at_write(connection, change, &timing);
    if (!shell) return fail(shell.error());
    if (!timing.ran_through) return std::optional<ProvenanceVerdict>{};
    return shell;
}

Result<ProvenanceVerdict> apply_provenance_rules(db::Connection& connection, const monitor::WatchedChange& change,
                                                 const vcs::VcsWitness* witness, git_repository* repository) {
    std::string path = change.file_path;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::optional<std::string> content = change.blob_oid;
    if (!content && change.change_type == monitor::ChangeType::FileDelete) content = hash_file_blob_id(change.abs_path);
    if (content) {
        auto written = agent_file_write_rule(connection, change, *content);
        if (!written) return fail(written.error());
        if (*written) return std::move(**written);
    }
    const auto at = shell_rule_time(change);
    if (!at) return ProvenanceVerdict{};
    ShellRowTiming timing;
    auto shell = shell_rule(connection, change, path, *at, &timing);
    if (!shell) return fail(shell.error());
    if (!witness || !repository) return *shell ? std::move(**shell) : ProvenanceVerdict{};
    if (!*shell) return git_rule(change, path, content, *witness, repository);
    // Git put the file back while another shell call that named it was near (an agent session's
    // write just before a `git checkout --` of it): the call wrote the earlier change, git this
    // one. The git command's own report credits it to whoever ran it. A call still running when
    // the file changed that wrote it and committed it (`git show REV:f > f && git commit`) made
    // HEAD hold its own write: git wrote nothing there. A call whose reported start and end
    // enclose the change wrote it, whatever git did just before (a `git status` refreshing the
    // index, then `sed -i` taking a line out so that the file holds HEAD's content again).
    if (timing.ran_through) return std::move(**shell);
    ProvenanceVerdict by_git = git_rule(change, path, content, *witness, repository);
    if (by_git.cls != ProvenanceClass::Vcs || !(*shell)->provenance_ref) return std::move(**shell);
    auto command = db::queries::ledger_command_text(connection, *(*shell)->provenance_ref);
    if (!command) return fail(command.error());
    if (*command &&
        (risk::rewrites_with_git(**command) || (timing.reported_after && risk::commits_with_git(**command)))) {
        return std::move(**shell);
    }
    return by_git;
}

}  // namespace kestrune::services::changes
