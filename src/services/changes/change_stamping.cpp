#include "services/changes/change_stamping.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "db/queries/change_contents.hpp"
#include "db/queries/change_events.hpp"
#include "db/queries/ledger_commands.hpp"
#include "db/queries/project_roots.hpp"
#include "db/queries/unattributed_changes.hpp"
#include "db/queries/write_ledger_confirm.hpp"
#include "db/queries/write_ledger_reads.hpp"
#include "logging/log.hpp"
#include "services/changes/commit_attribution.hpp"
#include "services/changes/commit_order.hpp"
#include "services/changes/late_reports.hpp"
#include "services/changes/provenance_rules.hpp"
#include "services/changes/shell_deletions.hpp"
#include "services/monitor/repo_paths.hpp"
#include "services/risk/risk_scan.hpp"
#include "services/vcs/commit_committer.hpp"
#include "services/vcs/repo_paths.hpp"
#include "services/vcs/ticket_trailer.hpp"
#include "util/time.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::change_stamping";
constexpr std::string_view kGitTarget = "kestrune_lib::services::change_stamping::git";

std::string folder_key(std::string_view folder) { return monitor::normalized_path_key(std::filesystem::path(folder)); }

// Whether another report than `earlier_row` explains the change of `content`: a file write that
// left it and that no later change undid, or another call that wrote it, not one that brings a
// stash back (the stash's own road): the call the change's own verdict names, the call whose git
// command wrote the path through git while it ran (a change git made: a revert, a checkout of a
// branch), or a shell call naming the path near the change.
Result<bool> redone_by_a_report(db::Connection& connection, const monitor::WatchedChange& change,
                                const std::string& content, const std::string& earlier_row,
                                const StampOutcome& own) {
    auto written = agent_file_write_rule(connection, change, content);
    if (!written) return fail(written.error());
    if (*written && (*written)->provenance_ref != earlier_row) return true;
    std::optional<std::string> call;
    if (own.provenance_class == ProvenanceClass::AgentShell) call = own.provenance_ref;
    if (own.provenance_class == ProvenanceClass::Vcs) {
        if (const auto observed = parse_change_timestamp(change.detected_at)) {
            auto by_git = git_change_verdict(connection, change.project_id, change.file_path, *observed);
            if (!by_git) return fail(by_git.error());
            if (*by_git) call = (*by_git)->provenance_ref;
        }
    }
    if (!call || call == earlier_row) {
        auto shell = agent_shell_rule(connection, change);
        if (!shell) return fail(shell.error());
        call = *shell ? (*shell)->provenance_ref : std::nullopt;
    }
    if (!call || call == earlier_row) return false;
    auto command = db::queries::ledger_command_text(connection, *call);
    if (!command) return fail(command.error());
    return !*command || !risk::restores_stash_with_git(**command);
}

// A `git stash pop` or `apply` brings back what a stash put away: the content the path held just
// before an agent's `git stash` changed it is the work of whoever left it then (the agent's own
// Edit, the developer's line), whoever pops it. So is an agent's content that comes back after git
// put committed content over it with no command known (the developer's `git stash`, then a pause,
// then `git stash pop`). None: the change brings back no stashed content.
Result<std::optional<ProvenanceVerdict>> stash_restored_verdict(db::Connection& connection,
                                                                const monitor::WatchedChange& change,
                                                                const std::string& change_event_id,
                                                                const StampOutcome& own) {
    const auto none = std::optional<ProvenanceVerdict>{};
    if (change.change_type == monitor::ChangeType::FileDelete) return none;
    std::optional<std::string> content = change.blob_oid;
    // A late report stamps a stored change by its id alone: its content is the stored row's.
    if (!content) {
        auto stored = db::queries::select_change_content_refs(connection, change_event_id);
        if (!stored) return fail(stored.error());
        if (*stored) content = (*stored)->blob_oid;
    }
    if (!content) return none;
    auto put_away = db::queries::change_put_away_before(connection, change.project_id, change.file_path, *content,
                                                        change_event_id);
    if (!put_away) return fail(put_away.error());
    if (!*put_away) return none;
    const auto& command_row = (*put_away)->command_row;
    if (command_row) {
        auto command = db::queries::ledger_command_text(connection, *command_row);
        if (!command) return fail(command.error());
        if (!*command || !risk::stashes_with_git(**command)) return none;
    }
    const auto& before = (*put_away)->before;
    const auto cls = parse_provenance_class(before.provenance_class);
    if ((cls == ProvenanceClass::Agent || cls == ProvenanceClass::AgentShell) && before.provenance_ref) {
        // Git with no command known may as well have been the developer's `git checkout --`: the
        // same bytes again are a later session's redo when its report explains them.
        if (!command_row) {
            auto redone = redone_by_a_report(connection, change, *content, *before.provenance_ref, own);
            if (!redone) return fail(redone.error());
            if (*redone) return none;
        }
        return std::optional<ProvenanceVerdict>{ProvenanceVerdict{before.provenance_ref, before.session_id,
                                                                  before.matched_task_id, *cls}};
    }
    // Put away by git with no command known (the developer's stash, or an agent's not reported
    // yet): an agent's content coming back is that agent's; anything else is for the other rules.
    if (!command_row) return none;
    // Nobody's before the stash (the developer's): nobody's again, not the popping command's.
    return std::optional<ProvenanceVerdict>{ProvenanceVerdict{}};
}

// A watched change's verdict is taken under an earlier hold of the lock than its insert, and a
// batch's changes get none: what was stored in between is seen only now, under the insert's hold.
// A change credited to nobody (such a verdict carries no reference) asks for what the agent may
// have reported meanwhile: a write that left this content (watched changes, which carry their
// content), a shell command that deleted the path (any deletion), or a shell command that names the
// path (rule 2 against the rows stored since), else, for content HEAD holds, a call whose git
// command wrote the whole work tree while it ran; a shell verdict yields to a write of the same
// content reported meanwhile. A change credited to an agent
// write is that write's only while the path kept the write's content: a revert stored earlier in
// the same run takes the credit away. None: the change's own verdict stands.
Result<std::optional<ProvenanceVerdict>> verdict_at_insert(db::Connection& connection,
                                                           const monitor::WatchedChange& change,
                                                           ProvenanceClass verdict, UtcTime observed) {
    const auto stands = std::optional<ProvenanceVerdict>{};
    if (verdict == ProvenanceClass::Agent && change.provenance_ref && change.blob_oid) {
        std::string path = change.file_path;
        std::replace(path.begin(), path.end(), '\\', '/');
        auto moved_on = db::queries::path_left_content_after_write(connection, change.project_id, path,
                                                                   *change.blob_oid, *change.provenance_ref);
        if (!moved_on) return fail(moved_on.error());
        return *moved_on ? std::optional<ProvenanceVerdict>{ProvenanceVerdict{}} : stands;
    }
    const bool watched_content = change.blob_oid && change.source == monitor::kSourceFileWatch;
    // A shell verdict yields to a file write of this very content (rule 1 before rule 2).
    if (verdict == ProvenanceClass::AgentShell && watched_content) {
        return agent_file_write_rule(connection, change, *change.blob_oid);
    }
    // A change git made may be an agent's `git rm`, `git mv`, `git checkout -- .` or `git stash`:
    // the reported call whose command rewrites the path through git explains it before git's
    // activity does. Git's activity was only near a change that the agent's write of this very
    // content, or a call running then, explains (a `git status` just before the agent's Edit or
    // `sed -i` that left HEAD's content): rules 1 and 2 come before git's, as had the report come
    // first.
    if (verdict == ProvenanceClass::Vcs) {
        auto by_git = git_change_verdict(connection, change.project_id, change.file_path, observed);
        if (!by_git || *by_git) return by_git;
        if (watched_content) {
            auto written = agent_file_write_rule(connection, change, *change.blob_oid);
            if (!written || *written) return written;
        }
        return enclosing_shell_rule(connection, change);
    }
    if (verdict != ProvenanceClass::HumanUnknown || change.provenance_ref) return stands;
    if (change.change_type == monitor::ChangeType::FileDelete) {
        auto deleted = shell_deletion_verdict(connection, change.project_id, change.file_path, observed);
        if (!deleted || *deleted) return deleted;
    } else if (watched_content) {
        auto written = agent_file_write_rule(connection, change, *change.blob_oid);
        if (!written || *written) return written;
    }
    auto shell = agent_shell_rule(connection, change);
    if (!shell || *shell) return shell;
    // HEAD holds the content, yet git's rule took it for a typist's: its blob looked stored after
    // the file was written, which a later `commit -a` does to a blob git wrote the file from.
    if (!watched_content || change.head_blob_oid != change.blob_oid) return shell;
    return whole_tree_writer_verdict(connection, change.project_id, change.file_path, observed);
}

Result<StampOutcome> ledger_change_stamp(db::Connection& connection, const std::string& change_event_id,
                                         const monitor::WatchedChange& change) {
    const auto observed = parse_change_timestamp(change.detected_at);
    if (!observed) {
        return fail(AppError::other("change timestamp is neither unix millis nor RFC 3339: " + change.detected_at));
    }
    StampOutcome outcome;
    outcome.provenance_class = effective_provenance_class(change);
    outcome.provenance_ref = change.provenance_ref;
    // A stash put back is its content's maker's whatever else explains it: git's index holds the
    // popped content for a moment, and the popping command's report covers the whole work tree.
    std::optional<ProvenanceVerdict> restored;
    if (outcome.provenance_class != ProvenanceClass::Agent) {
        auto found = stash_restored_verdict(connection, change, change_event_id, outcome);
        if (!found) return fail(found.error());
        restored = std::move(*found);
    }
    if (restored) {
        outcome.provenance_class = restored->cls;
        outcome.provenance_ref = restored->provenance_ref;
    } else if (auto late = verdict_at_insert(connection, change, outcome.provenance_class, *observed);
               !late) {
        return fail(late.error());
    } else if (*late) {
        outcome.provenance_class = (*late)->cls;
        outcome.provenance_ref = (*late)->provenance_ref;
    }
    const bool agent = outcome.provenance_class == ProvenanceClass::Agent ||
                       outcome.provenance_class == ProvenanceClass::AgentShell;
    if (outcome.provenance_ref && agent) {
        auto row = db::queries::write_ledger_session_and_ticket(connection, change.project_id, *outcome.provenance_ref);
        if (!row) return fail(row.error());
        if (*row) {
            outcome.session_id = (*row)->first;
            outcome.matched_task_id = (*row)->second;
        }
    }
    return outcome;
}

Result<std::optional<db::queries::WriteLedgerEntry>> agent_write_of_commit_file(db::Connection& connection,
                                                                                const monitor::WatchedChange& change) {
    std::string path = change.file_path;
    std::replace(path.begin(), path.end(), '\\', '/');
    const auto folder = vcs::strip_rel_suffix(change.abs_path, path);
    const auto folder_text = folder ? std::optional<std::string>(folder->string()) : std::nullopt;
    for (const auto* blob : {&change.blob_oid, &change.crlf_blob_oid}) {
        if (!*blob) continue;
        auto found = db::queries::write_by_path_and_blob(
            connection, change.project_id, path, **blob,
            folder_text ? std::optional<std::string_view>(*folder_text) : std::nullopt, folder_key);
        if (!found) return fail(found.error());
        if (*found) return found;
    }
    return std::optional<db::queries::WriteLedgerEntry>{};
}

Result<std::optional<std::string>> commit_message_ticket(db::Connection& connection, const monitor::WatchedChange& change,
                                                         const std::string& committed_at, StampingCache& cache) {
    if (!change.commit_message) return std::optional<std::string>{};
    if (change.git_commit_hash && cache && cache->project_id == change.project_id &&
        cache->commit_hash == *change.git_commit_hash) {
        return cache->ticket;
    }
    auto tickets = commit_ticket(connection, change.project_id, *change.commit_message, committed_at);
    if (!tickets) return fail(tickets.error());
    std::optional<std::string> ticket;
    if (!tickets->empty()) ticket = tickets->front().task_id;
    if (change.git_commit_hash) cache = StampingCacheEntry{change.project_id, *change.git_commit_hash, ticket};
    return ticket;
}

// A commit's ticket names what the commit is for, not who wrote its lines. When the record holds
// the file's working-tree change since its last commit as another actor's, the commit carries that
// actor's change: the developer's own edit (nobody's in the record) stays human_unknown, with the
// commit's ticket beside it, and is no agent evidence of the ticket; another session's work for
// another ticket (or for none) stays that session's, with its ticket. A change git's activity
// explains is no witness either way (a write committed at once reads as git's). None: nothing
// recorded says so, or the change is the commit's ticket's own.
Result<std::optional<db::queries::WorktreeChange>> change_since_last_commit(
    db::Connection& connection, const monitor::WatchedChange& change,
    const std::optional<db::queries::EarlierLeaving>& earlier = std::nullopt) {
    std::string path = change.file_path;
    std::replace(path.begin(), path.end(), '\\', '/');
    return db::queries::worktree_change_since_last_commit(connection, change.project_id, path,
                                                          change.git_commit_hash.value_or(""), earlier);
}

// Whether the shell call of `row` (its write-ledger row) commits and was reported before `heard`:
// its own commit holds what it wrote, and a change heard after its report came after that commit.
Result<bool> committed_by_its_call_before(db::Connection& connection, const db::queries::WorktreeChange& row,
                                          UtcTime heard) {
    if (row.provenance_class != provenance_text(ProvenanceClass::AgentShell) || !row.provenance_ref) return false;
    auto call = db::queries::write_ledger_row(connection, *row.provenance_ref);
    if (!call) return fail(call.error());
    if (!*call) return false;
    const auto reported = util::time::read_rfc3339((*call)->ts);
    if (!reported || reported->utc >= heard) return false;
    auto command = db::queries::ledger_command_text(connection, *row.provenance_ref);
    if (!command) return fail(command.error());
    return *command && risk::commits_with_git(**command);
}

// Commits are stored a poll late, after the changes made since them: the path's newest change is
// not in the commit when it left other content and came after the commit (the agent's next edit,
// the developer typing on). The change stored before it that left the commit's content is the one
// the commit takes, whoever the newer one is credited to. The newer one came after the commit when
// it was heard after the commit's second (git stamps whole seconds), or, within that second, after
// the report of the call that left the commit's content and committed it. None when `newest` is
// the commit's content, may be older than the commit (the commit's own change may not be stored
// yet, and an older one of the same bytes is not it), or no change left that content.
Result<std::optional<db::queries::WorktreeChange>> change_leaving_commit_content(
    db::Connection& connection, const monitor::WatchedChange& change, const db::queries::WorktreeChange& newest,
    UtcTime committed) {
    const auto none = std::optional<db::queries::WorktreeChange>{};
    if (!change.blob_oid || newest.blob_oid == change.blob_oid ||
        (newest.blob_oid && newest.blob_oid == change.crlf_blob_oid)) {
        return none;
    }
    const auto heard = parse_change_timestamp(newest.heard_at);
    if (!heard) return none;
    const bool after_the_second =
        std::chrono::floor<std::chrono::seconds>(*heard) > std::chrono::floor<std::chrono::seconds>(committed);
    for (const auto* blob : {&change.blob_oid, &change.crlf_blob_oid}) {
        if (!*blob) continue;
        auto found = change_since_last_commit(connection, change, db::queries::EarlierLeaving{newest.id, **blob});
        if (!found || !*found) {
            if (!found) return fail(found.error());
            continue;
        }
        if (after_the_second) return found;
        auto by_its_call = committed_by_its_call_before(connection, **found, *heard);
        if (!by_its_call) return fail(by_its_call.error());
        return *by_its_call ? found : none;
    }
    return none;
}

// The path's working-tree change since its last commit row, or else its newest: commits made
// within one poll are stored after the changes between them, so the newest change of the path,
// older than the commit stored before this one, may be this one's.
Result<std::optional<db::queries::WorktreeChange>> change_this_commit_may_take(db::Connection& connection,
                                                                               const monitor::WatchedChange& change) {
    auto recorded = change_since_last_commit(connection, change);
    if (!recorded || *recorded) return recorded;
    std::string path = change.file_path;
    std::replace(path.begin(), path.end(), '\\', '/');
    return db::queries::newest_worktree_change(connection, change.project_id, path);
}

// The stamp of a recorded agent session's working-tree change, carried into a commit of it; none
// for any other actor's change.
std::optional<StampOutcome> agent_session_stamp(const db::queries::WorktreeChange& row) {
    const bool agents = row.provenance_class == provenance_text(ProvenanceClass::Agent) ||
                        row.provenance_class == provenance_text(ProvenanceClass::AgentShell);
    if (!agents || !row.session_id) return std::nullopt;
    const auto cls = row.provenance_class == provenance_text(ProvenanceClass::Agent) ? ProvenanceClass::Agent
                                                                                      : ProvenanceClass::AgentShell;
    return StampOutcome{row.session_id, row.matched_task_id, row.provenance_ref, cls};
}

// Whether the ticket-line commit met by the file a session's git command wrote (stored change
// heard at `changed_at`) came in through that command: one it made (a cherry-pick's copy, a
// merge, a rebase's replay, an `am`), or an older one it wrote the files of (a switch, a patch of
// it). A commit made after the command began (see commit_order.hpp), by a command that makes none
// (`git apply`, `restore --source`, `read-tree -u`), is a later command's, another ticket's `commit
// -am` taking the session's work: still the session's.
Result<bool> commit_brought_in_by(db::Connection& connection, const std::string& ledger_row,
                                  const std::string& changed_at, UtcTime committed) {
    auto command = db::queries::ledger_command_text(connection, ledger_row);
    if (!command) return fail(command.error());
    if (!*command || !risk::writes_from_git_history(**command) || risk::restores_stash_with_git(**command)) return false;
    if (risk::makes_commits_with_git(**command)) return true;
    const auto changed = util::time::read_rfc3339(changed_at);
    auto after = committed_after_call(connection, ledger_row,
                                      changed ? std::optional<UtcTime>(changed->utc) : std::nullopt, committed);
    if (!after) return fail(after.error());
    return !*after;
}

Result<std::optional<StampOutcome>> other_actors_change(db::Connection& connection, const monitor::WatchedChange& change,
                                                        const std::string& ticket, UtcTime committed) {
    auto recorded = change_since_last_commit(connection, change);
    if (!recorded) return fail(recorded.error());
    // A change stored before the commit row stored last (the developer's commit of another version
    // in the same poll, then a session's write another ticket's `commit -am` took) is this one's
    // only when it left the very content this commit holds.
    if (!*recorded) {
        recorded = change_this_commit_may_take(connection, change);
        if (!recorded) return fail(recorded.error());
        const bool same_content = *recorded && (*recorded)->blob_oid &&
                                  ((*recorded)->blob_oid == change.blob_oid || (*recorded)->blob_oid == change.crlf_blob_oid);
        if (!same_content) return std::optional<StampOutcome>{};
    } else if (auto leaving = change_leaving_commit_content(connection, change, **recorded, committed); !leaving) {
        return fail(leaving.error());
    } else if (*leaving) {
        recorded = std::move(*leaving);
    }
    const auto& row = **recorded;
    // Git's verdict without a commit is the index's content (`printf >> f && git add f`): a file
    // git staged, not one it checked out, so nobody's known write, like the developer's edit.
    const bool staged = row.provenance_class == provenance_text(ProvenanceClass::Vcs) && !row.provenance_ref;
    if (row.provenance_class == provenance_text(ProvenanceClass::HumanUnknown) || staged) {
        return std::optional<StampOutcome>{StampOutcome{std::nullopt, ticket, std::nullopt, ProvenanceClass::HumanUnknown}};
    }
    if (row.matched_task_id == ticket) return std::optional<StampOutcome>{};
    // A session's git command that brought the commit in (a cherry-pick, merge, rebase, am) wrote
    // the file, but the commit's work is the ticket its line names.
    if (row.provenance_class == provenance_text(ProvenanceClass::AgentShell) && row.session_id && row.provenance_ref) {
        auto brought = commit_brought_in_by(connection, *row.provenance_ref, row.heard_at, committed);
        if (!brought) return fail(brought.error());
        if (*brought) return std::optional<StampOutcome>{};
    }
    // Another session's change of other content than the commit's is not the change the commit
    // takes (a commit stamped before the watcher stored that one): its session made none of it.
    const bool other_content = row.blob_oid && change.blob_oid && row.blob_oid != change.blob_oid &&
                               row.blob_oid != change.crlf_blob_oid;
    if (other_content) return std::optional<StampOutcome>{};
    return agent_session_stamp(row);
}

// A commit made by a shell command (a cherry-pick, a revert, a rebase's replay) is younger than the
// files the command wrote for it, give or take git's whole seconds and the store's own delay.
constexpr std::chrono::milliseconds kMadeByCommandSlack{3000};

// The commit a command is weighed against: its time as its row holds it (the commit's own, or the
// store time of a row stored before the change it takes) and where its committer is read.
struct WeighedCommit {
    UtcTime committed;
    std::filesystem::path root;  // the work tree of its repository; empty: not known
    std::string hash;
};

// Whether git stamped the commit before the command began (its reported duration before its
// report; without a duration that is not known): the commit was there before the command ran,
// whatever time its row carries. A command that makes no commits made none of those, whoever
// committed them (see commit_order.hpp). For one that makes commits only another committer tells:
// git stamps every commit it makes here with the current second and this clone's committer, so a
// commit of another committer from a second before the command's first is none of the command's.
// One commit in the same second, of this clone's own identity, or of an identity not told (none is
// configured here), is left to the slack above.
Result<bool> made_before_call(db::Connection& connection, const std::string& ledger_row, const WeighedCommit& commit,
                              bool makes_commits) {
    if (commit.root.empty()) return false;
    // The commit's own stamp: a commit row stored late carries its store time, not the commit's.
    const auto id = vcs::CommitId::parse(commit.hash);
    if (!id) return false;
    const auto committer = vcs::committer_stamp(commit.root, *id);
    if (!committer) return false;
    const UtcTime committed{std::chrono::seconds(committer->time_seconds)};
    if (!makes_commits) return committed_before_call(connection, ledger_row, committed);
    if (committer->own_identity.value_or(true)) return false;
    auto row = db::queries::write_ledger_row(connection, ledger_row);
    if (!row) return fail(row.error());
    const auto span = *row ? reported_span(**row) : std::nullopt;
    if (!span) return false;
    return committed.time_since_epoch() < std::chrono::floor<std::chrono::seconds>(span->began).time_since_epoch();
}

// Whether the commit has two parents or more. One whose parents are not known is taken for a
// merge, which leaves it within reach of every command that makes commits, as before.
bool is_merge(const WeighedCommit& commit) {
    if (commit.root.empty()) return true;
    const auto id = vcs::CommitId::parse(commit.hash);
    if (!id) return true;
    const auto parents = vcs::commit_parent_count(commit.root, *id);
    return !parents || *parents >= 2;
}

// The shell command (its write-ledger row) put committed content in the work tree at `changed_at`
// (a pull, a rebase, a checkout of a commit's file, a `reset --hard`) and the commit is older than
// that: the command brought the commit's content in, it did not make the commit, so the commit is
// not its session's. The change's time is when it was heard: a consumer far behind stores a
// revert's write seconds after the revert's commit, which it still made. A commit git stamped
// before the command began is none of its making: of any committer for a command that makes no
// commits, of another committer whatever the command, also while its text is not stored yet (the
// report's file rows are credited before it).
Result<bool> brought_in_by_command(db::Connection& connection, const std::string& ledger_row,
                                   const std::string& changed_at, const WeighedCommit& commit) {
    const auto changed = util::time::read_rfc3339(changed_at);
    if (!changed) return false;
    auto command = db::queries::ledger_command_text(connection, ledger_row);
    if (!command) return fail(command.error());
    if (!*command) return made_before_call(connection, ledger_row, commit, true);
    if (!risk::rewrites_with_git(**command) || risk::restores_stash_with_git(**command)) return false;
    // A command that makes no commit (`reset --hard`, `restore`, `checkout --`, `clean`, paths
    // written from a commit, a branch switch, `apply`, `read-tree -u`) made none of the commits it
    // met: any commit older than its change is one it put back or brought in. Nor did a merge make
    // a commit of one parent (the developer's commit just before the agent's conflicted merge,
    // whose side the agent then took back with `checkout --ours`).
    const bool makes_commits = risk::makes_commits_with_git(**command);
    const bool may_have_made_it =
        makes_commits && (risk::makes_single_parent_commits_with_git(**command) || is_merge(commit));
    if (commit.committed + (may_have_made_it ? kMadeByCommandSlack : std::chrono::milliseconds{0}) < changed->utc) {
        return true;
    }
    // A commit first seen when the command moved HEAD to it (a switch to another session's branch)
    // is stored after the command's change and weighed by its store time: git's own stamp tells
    // that it was there before.
    return made_before_call(connection, ledger_row, commit, makes_commits);
}

Result<bool> brought_in_by_command(db::Connection& connection, const db::queries::WorktreeChange& row,
                                   const WeighedCommit& commit) {
    if (row.provenance_class != provenance_text(ProvenanceClass::AgentShell) || !row.provenance_ref) return false;
    return brought_in_by_command(connection, *row.provenance_ref, row.heard_at, commit);
}

// The work tree a change's file lies in; empty when its path does not end the absolute one.
std::filesystem::path work_tree_of(const monitor::WatchedChange& change) {
    std::string path = change.file_path;
    std::replace(path.begin(), path.end(), '\\', '/');
    return vcs::strip_rel_suffix(change.abs_path, path).value_or(std::filesystem::path{});
}

// Whether a commit's deletion of `path` took the file out of the index alone (`git rm --cached`),
// the work tree keeping it, and, if so, the call whose git command did it: no working-tree change
// carries such a deletion, so the calls say whose it is. None: the work tree lost the file too (its
// change says whose the deletion is). A file never changed while watched is on the disk at
// `absolute`, where that is known.
struct IndexDeletion {
    std::optional<StampOutcome> by_call;  // none: no known call explains it
};
Result<std::optional<IndexDeletion>> index_deletion_of(db::Connection& connection, const std::string& project_id,
                                                       std::string path, const std::filesystem::path& absolute,
                                                       UtcTime committed) {
    const auto none = std::optional<IndexDeletion>{};
    std::replace(path.begin(), path.end(), '\\', '/');
    auto newest = db::queries::newest_worktree_change(connection, project_id, path);
    if (!newest) return fail(newest.error());
    std::optional<UtcTime> after;
    if (*newest) {
        if (!(*newest)->blob_oid) return none;
        auto heard = parse_change_timestamp((*newest)->heard_at);
        if (heard) after = *heard;
    } else if (!absolute.empty()) {
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(absolute, error))) return none;
    }
    IndexDeletion found;
    auto verdict = index_deletion_verdict(connection, project_id, path, committed, after);
    if (!verdict) return fail(verdict.error());
    if (!*verdict || !(*verdict)->provenance_ref) return std::optional<IndexDeletion>{std::move(found)};
    auto row = db::queries::write_ledger_session_and_ticket(connection, project_id, *(*verdict)->provenance_ref);
    if (!row) return fail(row.error());
    if (!*row) return none;
    found.by_call = StampOutcome{(*row)->first, (*row)->second, (*verdict)->provenance_ref, ProvenanceClass::AgentShell};
    return std::optional<IndexDeletion>{std::move(found)};
}

// A commit's deletion of a file the work tree still holds is the session's whose git command took
// it out of the index, whatever ticket the commit names. Where no call explains it, nobody's known
// command did (the developer's own `git rm --cached`): the ticket's commit carries the developer's
// act, as it carries their staged line, and is no work of the ticket's sessions. None: the work
// tree lost the file too, or, for a commit that names no ticket, no call explains it.
Result<std::optional<StampOutcome>> index_deletion_stamp(db::Connection& connection, const monitor::WatchedChange& change,
                                                         const std::optional<std::string>& ticket, UtcTime committed) {
    auto deletion = index_deletion_of(connection, change.project_id, change.file_path, change.abs_path, committed);
    if (!deletion) return fail(deletion.error());
    if (!*deletion) return std::optional<StampOutcome>{};
    if ((*deletion)->by_call) return std::move((*deletion)->by_call);
    if (!ticket) return std::optional<StampOutcome>{};
    return std::optional<StampOutcome>{StampOutcome{std::nullopt, *ticket, std::nullopt, ProvenanceClass::HumanUnknown}};
}

struct CommitStamp {
    StampOutcome outcome;
    std::optional<db::queries::WriteLedgerEntry> confirm;  // the entry to bind to the ticket after the write
};

Result<CommitStamp> commit_change_stamp(db::Connection& connection, const monitor::WatchedChange& change,
                                        StampingCache& cache) {
    const auto millis = parse_unix_millis(change.detected_at);
    if (!millis) return fail(AppError::other("change timestamp is not unix millis: " + change.detected_at));
    if (effective_provenance_class(change) == ProvenanceClass::Upstream) {
        return CommitStamp{{std::nullopt, std::nullopt, std::nullopt, ProvenanceClass::Upstream}, std::nullopt};
    }
    const auto committed_at =
        util::time::format_rfc3339_millis(std::chrono::time_point_cast<util::time::Clock::duration>(*millis));
    const WeighedCommit weighed{*millis, work_tree_of(change), change.git_commit_hash.value_or("")};
    auto entry = agent_write_of_commit_file(connection, change);
    if (!entry) return fail(entry.error());
    // The session's command that wrote the commit's content from an older commit (`checkout
    // <commit> -- file`) left that content; the commit is whoever made it.
    if (*entry) {
        auto brought_in = brought_in_by_command(connection, (*entry)->id, (*entry)->ts, weighed);
        if (!brought_in) return fail(brought_in.error());
        if (*brought_in) entry->reset();
    }
    auto ticket = commit_message_ticket(connection, change, committed_at, cache);
    if (!ticket) return fail(ticket.error());

    if (!*entry && change.change_type == monitor::ChangeType::FileDelete) {
        auto unstaged = index_deletion_stamp(connection, change, *ticket, *millis);
        if (!unstaged) return fail(unstaged.error());
        if (*unstaged) return CommitStamp{std::move(**unstaged), std::nullopt};
    }
    if (!*entry) {
        if (*ticket) {
            auto other = other_actors_change(connection, change, **ticket, *millis);
            if (!other) return fail(other.error());
            if (*other) return CommitStamp{std::move(**other), std::nullopt};
            return CommitStamp{{std::nullopt, *ticket, *ticket, ProvenanceClass::Trailer}, std::nullopt};
        }
        // A commit that names no ticket (the developer's, of the agents' work) carries a shell
        // command's work as that session's, as it carries a file write's through its blob: only
        // when the content committed is the content that change left (a commit stamped before the
        // watcher stored the change it takes would otherwise carry the change before that one).
        // A change that put this content back from the commit (`checkout <commit> -- file`) did
        // not make it: the change before it that left the content did.
        auto recorded = change_this_commit_may_take(connection, change);
        if (!recorded) return fail(recorded.error());
        if (*recorded) {
            auto leaving = change_leaving_commit_content(connection, change, **recorded, weighed.committed);
            if (!leaving) return fail(leaving.error());
            if (*leaving) recorded = std::move(*leaving);
        }
        while (*recorded && change.blob_oid && (*recorded)->blob_oid == change.blob_oid) {
            auto brought_in = brought_in_by_command(connection, **recorded, weighed);
            if (!brought_in) return fail(brought_in.error());
            if (!*brought_in) {
                if (auto session = agent_session_stamp(**recorded)) return CommitStamp{std::move(*session), std::nullopt};
                break;
            }
            recorded = change_since_last_commit(connection, change,
                                                db::queries::EarlierLeaving{(*recorded)->id, *change.blob_oid});
            if (!recorded) return fail(recorded.error());
        }
        return CommitStamp{{std::nullopt, std::nullopt, std::nullopt, ProvenanceClass::Unverified}, std::nullopt};
    }
    const auto& row = **entry;
    bool trailer_named = false;
    if (*ticket) {
        const auto values = vcs::ticket_trailer_values(*change.commit_message);
        trailer_named = std::find(values.begin(), values.end(), **ticket) != values.end();
    }
    if (!trailer_named) {
        return CommitStamp{{row.session_id, row.task_id_at_call, row.id, ProvenanceClass::Agent}, std::nullopt};
    }
    CommitStamp stamp{{row.session_id, *ticket, row.id, ProvenanceClass::Agent}, std::nullopt};
    if (!row.task_id_at_call) stamp.confirm = row;
    return stamp;
}

// A change heard this long after the start of the second git stamped a commit with came after the
// commit: git keeps whole seconds, and the watcher reads a write a little late on a busy machine.
constexpr std::chrono::seconds kHeardAfterCommitted{2};

// Git's own stamp of a commit the record stored, when it puts the commit before the change
// `found` of its content was made: the change is a later put-back of that content (`git restore
// --source` of an older commit's file), not the change the commit took. None when that is not
// told (no repository, no stamp, a change heard too near the commit).
std::optional<UtcTime> committed_before_change(const std::filesystem::path& root,
                                               const db::queries::CommitTakingChange& found) {
    const auto heard = parse_change_timestamp(found.change.heard_at);
    const auto id = vcs::CommitId::parse(found.commit_hash);
    if (!heard || root.empty() || !id) return std::nullopt;
    const auto committer = vcs::committer_stamp(root, *id);
    if (!committer) return std::nullopt;
    const UtcTime made{std::chrono::seconds(committer->time_seconds)};
    if (made + kHeardAfterCommitted > *heard) return std::nullopt;
    return made;
}

// The repository of the commits a change meets: the change's work tree, or, for a change stamped
// by its id alone, the project's.
Result<std::filesystem::path> commits_root(db::Connection& connection, const monitor::WatchedChange& change) {
    std::filesystem::path root = work_tree_of(change);
    if (!root.empty()) return root;
    auto connected = db::queries::repo_connection_path(connection, change.project_id);
    if (!connected) return fail(connected.error());
    if (*connected) root = **connected;
    return root;
}

// A commit stamped before the change it takes was stored, or before a late report credited that
// change, found no session's change of its content and was left unverified, or took the change's
// interim verdict for another actor's content (an agent's edit committed in the same command,
// `printf >> f && git commit -am`, reported after the commit was stored): the change's stamp now
// decides it, as it would have had the change been stored and credited first. So is a commit
// stamped with its ticket line alone while the change was git's guess (a `git restore --source`
// heard before its report): another ticket's `commit -am` took the session's work.
// A commit stamped from the change's earlier credit (an older write that a late report showed
// the change was not) follows the correction likewise.
Result<void> carry_into_commits_stamped_before(db::Connection& connection, const std::string& change_event_id,
                                               const monitor::WatchedChange& change,
                                               const std::optional<db::queries::ChangeStamp>& former) {
    const std::string& project_id = change.project_id;
    auto taking = db::queries::commits_taking_change(connection, change_event_id,
                                                     provenance_text(ProvenanceClass::Unverified),
                                                     provenance_text(ProvenanceClass::HumanUnknown));
    if (!taking) return fail(taking.error());
    const auto trailer = provenance_text(ProvenanceClass::Trailer);
    auto by_line = db::queries::commits_taking_change(connection, change_event_id, trailer, trailer);
    if (!by_line) return fail(by_line.error());
    const std::size_t stamped_by_content = taking->size();
    for (auto& found : *by_line) {
        if (found.commit_ticket == found.change.matched_task_id || !found.change.provenance_ref) continue;
        // Only a command known to make no commits leaves the line's ticket.
        auto command = db::queries::ledger_command_text(connection, *found.change.provenance_ref);
        if (!command) return fail(command.error());
        if (*command && !risk::makes_commits_with_git(**command)) taking->push_back(std::move(found));
    }
    if (former && former->session_id && former->provenance_ref) {
        auto stale = db::queries::commits_taking_change_stamped_as(connection, change_event_id, *former->session_id,
                                                                  *former->provenance_ref);
        if (!stale) return fail(stale.error());
        for (auto& found : *stale) taking->push_back(std::move(found));
    }
    std::filesystem::path root;
    if (!taking->empty()) {
        auto found_root = commits_root(connection, change);
        if (!found_root) return fail(found_root.error());
        root = std::move(*found_root);
    }
    for (std::size_t i = 0; i < taking->size(); ++i) {
        const auto& found = (*taking)[i];
        const auto session = agent_session_stamp(found.change);
        // The row's time is when it was stored, a poll after git made the commit; git's own stamp
        // tells a commit made before the change came.
        const auto committed = committed_before_change(root, found).or_else([&] {
            return parse_change_timestamp(found.committed_at);
        });
        if (!session || !committed) continue;
        auto brought_in = brought_in_by_command(connection, found.change, {*committed, root, found.commit_hash});
        if (!brought_in) return fail(brought_in.error());
        if (*brought_in) {
            // The command brought the commit in (a branch switch to it): taken for the developer's
            // content while its change was nobody's, it is the work of the ticket its line names,
            // as it is when the command's report comes first.
            if (i < stamped_by_content && found.commit_ticket) {
                auto written = db::queries::write_change_stamp(
                    connection, found.commit_row_id, project_id,
                    {std::nullopt, found.commit_ticket, std::string(trailer), found.commit_ticket});
                if (!written) return fail(written.error());
            }
            continue;
        }
        db::queries::ChangeStamp stamp{session->session_id, session->matched_task_id,
                                       std::string(provenance_text(session->provenance_class)), session->provenance_ref};
        // The session's git command that brought the commit in (a cherry-pick, merge, rebase, am)
        // wrote the file, but the commit's work is the ticket its line names.
        if (found.commit_ticket && found.change.provenance_ref) {
            auto brought = commit_brought_in_by(connection, *found.change.provenance_ref, found.change.heard_at, *committed);
            if (!brought) return fail(brought.error());
            if (*brought) {
                stamp = {std::nullopt, found.commit_ticket, std::string(provenance_text(ProvenanceClass::Trailer)),
                         std::nullopt};
            }
        }
        auto written = db::queries::write_change_stamp(connection, found.commit_row_id, project_id, stamp);
        if (!written) return fail(written.error());
    }
    return {};
}

// A commit with a ticket line stamped before the change it takes was stored carries the ticket's
// line alone; once that change is stored as nobody's known write (the developer's files committed
// at once), the commit is that content's, as it would have been had the change been stored first.
// A commit git made before the change came did not take it: the change put the commit's content
// back (an agent's `git restore --source` heard before its report).
Result<void> mark_commits_of_others_content(db::Connection& connection, const std::string& change_event_id,
                                            const monitor::WatchedChange& change) {
    const auto trailer = provenance_text(ProvenanceClass::Trailer);
    auto taking = db::queries::commits_taking_change(connection, change_event_id, trailer, trailer);
    if (!taking) return fail(taking.error());
    std::filesystem::path root;
    if (!taking->empty()) {
        auto found_root = commits_root(connection, change);
        if (!found_root) return fail(found_root.error());
        root = std::move(*found_root);
    }
    for (const auto& found : *taking) {
        if (committed_before_change(root, found)) continue;
        auto written = db::queries::write_change_stamp(
            connection, found.commit_row_id, change.project_id,
            {std::nullopt, found.commit_ticket, std::string(provenance_text(ProvenanceClass::HumanUnknown)), std::nullopt});
        if (!written) return fail(written.error());
    }
    return {};
}

// A temporary file that a shell command wrote and renamed onto the path (`sed -i`), heard by a
// watcher behind the command in two batches (on a busy machine), is stored as a change of its own
// before the rename: the same write as the rename, credited alike. The nobody's changes of the
// renamed-away path heard while the call ran are that file; one heard before the call began (the
// developer's file that the command then moved) is not the command's.
Result<void> credit_renamed_from(db::Connection& connection, const std::string& change_event_id,
                                 const std::string& project_id, const db::queries::ChangeStamp& stamp) {
    if (stamp.provenance_class != provenance_text(ProvenanceClass::AgentShell) || !stamp.provenance_ref) return {};
    auto refs = db::queries::select_change_content_refs(connection, change_event_id);
    if (!refs) return fail(refs.error());
    if (!*refs || (*refs)->change_type != "file_rename" || !(*refs)->old_file_path) return {};
    auto call = db::queries::write_ledger_row(connection, *stamp.provenance_ref);
    if (!call) return fail(call.error());
    const auto span = *call ? reported_span(**call) : std::nullopt;
    if (!span) return {};
    const auto began = util::time::format_rfc3339_millis(span->began);
    auto temporary = db::queries::unattributed_path_changes_between(connection, project_id, *(*refs)->old_file_path,
                                                                   began, (*refs)->timestamp, kMaxLateCredits);
    if (!temporary) return fail(temporary.error());
    for (const auto& row : *temporary) {
        if (auto written = db::queries::write_change_stamp(connection, row.id, project_id, stamp); !written) {
            return fail(written.error());
        }
    }
    return {};
}

}  // namespace

Result<StampOutcome> apply_change_stamp(db::Connection& connection, const std::string& change_event_id,
                                        const monitor::WatchedChange& change, StampingCache& cache) {
    const bool commit = change.source == monitor::kSourceGitCommit || change.git_commit_hash;
    CommitStamp stamp;
    if (commit) {
        auto decided = commit_change_stamp(connection, change, cache);
        if (!decided) return fail(decided.error());
        stamp = std::move(*decided);
    } else {
        auto decided = ledger_change_stamp(connection, change_event_id, change);
        if (!decided) return fail(decided.error());
        stamp.outcome = std::move(*decided);
    }
    const auto& outcome = stamp.outcome;
    // What the row held before: a commit stamped from an earlier credit of it follows a correction.
    std::optional<db::queries::ChangeStamp> former;
    if (!commit) {
        auto held = db::queries::read_change_stamp(connection, change_event_id);
        if (!held) return fail(held.error());
        const bool corrected = *held && (*held)->session_id && (*held)->session_id != outcome.session_id;
        if (corrected) former = std::move(**held);
    }
    auto written = db::queries::write_change_stamp(
        connection, change_event_id, change.project_id,
        {outcome.session_id, outcome.matched_task_id, std::string(provenance_text(outcome.provenance_class)),
         outcome.provenance_ref});
    if (!written) return fail(written.error());
    const bool agents = outcome.provenance_class == ProvenanceClass::Agent ||
                        outcome.provenance_class == ProvenanceClass::AgentShell;
    if (!commit && agents && outcome.session_id) {
        if (auto carried = carry_into_commits_stamped_before(connection, change_event_id, change, former); !carried) {
            return fail(carried.error());
        }
        const db::queries::ChangeStamp written{outcome.session_id, outcome.matched_task_id,
                                               std::string(provenance_text(outcome.provenance_class)),
                                               outcome.provenance_ref};
        if (auto renamed = credit_renamed_from(connection, change_event_id, change.project_id, written); !renamed) {
            return fail(renamed.error());
        }
    }
    if (!commit && outcome.provenance_class == ProvenanceClass::HumanUnknown && !outcome.session_id) {
        if (auto marked = mark_commits_of_others_content(connection, change_event_id, change); !marked) {
            return fail(marked.error());
        }
    }
    if (stamp.confirm && outcome.matched_task_id) {
        auto confirmed = db::queries::confirm_write_ledger_entry(connection, *stamp.confirm, *outcome.matched_task_id);
        if (!confirmed) {
            logging::debug(kGitTarget, "ledger confirmation skipped",
                           {{"error", confirmed.error().to_string()}, {"ledger_row", stamp.confirm->id}});
        }
    }
    return outcome;
}

Result<std::size_t> credit_index_deletions_stamped_before(db::Connection& connection, const std::string& project_id,
                                                          const std::vector<std::string>& paths,
                                                          const std::string& since) {
    auto stored = db::queries::uncredited_commit_deletions_since(connection, project_id, since, kMaxLateCredits);
    if (!stored) return fail(stored.error());
    std::size_t credited = 0;
    for (const auto& row : *stored) {
        const bool named = std::any_of(paths.begin(), paths.end(),
                                       [&](const std::string& target) { return deletion_covers(target, row.file_path); });
        const auto committed = parse_change_timestamp(row.committed_at);
        if (!named || !committed) continue;
        auto deletion = index_deletion_of(connection, project_id, row.file_path, {}, *committed);
        if (!deletion) return fail(deletion.error());
        if (!*deletion || !(*deletion)->by_call) continue;
        const StampOutcome& call = *(*deletion)->by_call;
        auto written = db::queries::write_change_stamp(
            connection, row.id, project_id,
            {call.session_id, call.matched_task_id, std::string(provenance_text(call.provenance_class)), call.provenance_ref});
        if (!written) return fail(written.error());
        ++credited;
    }
    return credited;
}

std::optional<std::string> stamped_commit_ticket(const StampingCache& cache, const monitor::WatchedChange& change) {
    if (!change.git_commit_hash || !cache || cache->project_id != change.project_id ||
        cache->commit_hash != *change.git_commit_hash) {
        return std::nullopt;
    }
    return cache->ticket;
}

std::optional<StampOutcome> stamp_change_event(db::Connection& connection, const std::string& change_event_id,
                                               const monitor::WatchedChange& change, StampingCache& cache) {
    auto outcome = apply_change_stamp(connection, change_event_id, change, cache);
    if (outcome) return std::move(*outcome);
    logging::debug(kTarget, "change stamping skipped",
                   {{"error", outcome.error().to_string()}, {"change_event_id", change_event_id}, {"path", change.file_path}});
    return std::nullopt;
}

}  // namespace kestrune::services::changes
