// The hook recorder's road for one tool call or turn end, in two halves: reading the call (the
// payload, the files, git and every text scan; no lock held) into a `ToolCallPlan`, and recording
// that plan in one pass under the database lock, where only rows are read and written.
//
// Reading bounds its work by the limits below whatever the payload holds. Recording never fails
// the call: each failed step is logged (DEBUG, field `error`) and skipped; only a failed session
// upsert or a Claude copy of a Copilot session ends it early. Notifications come back to be shown
// after the lock is released.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/queries/utterances.hpp"
#include "db/queries/write_ledger.hpp"
#include "services/hooks/hook_envelope.hpp"
#include "services/hooks/recorder_seams.hpp"
#include "services/hooks/test_triggers.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::hooks {

inline constexpr std::size_t kMaxToolNameBytes = 64;
inline constexpr std::size_t kTouchCommandBytes = 4096;
inline constexpr std::size_t kMaxShellWords = 256;
inline constexpr std::size_t kMaxTouches = 20;
inline constexpr std::size_t kMaxListItemsExamined = 50;
inline constexpr std::size_t kMaxShellFileWrites = 20;
inline constexpr std::size_t kScannedTextBytes = 16'384;
inline constexpr std::size_t kMaxScannedDescriptionBytes = 1500;
inline constexpr std::size_t kMaxUtteranceCandidates = 20;
inline constexpr std::size_t kMaxRiskNotes = 20;
inline constexpr std::size_t kMaxDeletedPaths = 256;
// A command this long counts as compound whatever its segments.
inline constexpr std::size_t kCompoundCommandBytes = 3999;
// The most of a shell command's redacted text kept beside its ledger row (the table's bound).
inline constexpr std::size_t kShellCommandTextBytes = 2000;

struct AdmittedHook {
    RecorderEnvelope envelope;
    ProjectRootPaths root;
    std::string cwd;  // lexically normalised, inside the root
};

struct RecordedWrite {
    db::queries::WriteKind kind = db::queries::WriteKind::File;
    std::string path;                      // relative to its work tree (a shell write: the shell's folder)
    std::string path_raw;                  // relative to the project root
    std::optional<std::string> work_tree;  // none: the default work tree
    std::optional<std::string> blob_oid;
    std::optional<std::int64_t> duration_ms;
};

struct UtteranceCandidate {
    db::queries::UtteranceSource source = db::queries::UtteranceSource::Command;
    ScannedSpan scanned;
};

struct ToolCallPlan {
    bool turn_end = false;
    std::string project_id;
    std::string session_id;
    std::string agent;
    std::string ts;  // the time of the call, canonical, taken once
    std::optional<std::string> agent_id;
    std::optional<std::string> session_folder;  // the session row's cwd
    std::optional<std::string> excerpt;         // turn ends: the redacted last message
    std::optional<std::string> tool_name;
    std::optional<std::string> tool_use_id;
    std::vector<std::string> touches;  // project-relative paths, recorded with the tool name
    std::vector<RecordedWrite> writes;
    // A shell call: the paths its command deletes, project-relative, each once.
    std::vector<std::string> deleted_paths;
    // A shell call whose git command writes from history: the touched paths git itself says it
    // left unlike HEAD (in conflict, or patched by `git apply`). Their changes are the command's
    // whenever they were stored.
    std::vector<std::string> git_written;
    // A shell call whose git command writes the whole work tree from history, naming no path (`git
    // diff | git apply -R`, a merge), its start known: HEAD's blob by project-relative path of each
    // tracked file changed since the call began. A change of one to HEAD's content heard while the
    // call ran is the command's, whichever of the change and the report was stored first.
    std::map<std::string, std::string> whole_tree_head_blobs;
    // A shell call whose git command writes named paths over what they held (`git checkout -- f`,
    // `git restore --source=HEAD~1 f`, `git stash push -- f`), its start known: by project-relative
    // path of each tracked file at or below those paths changed since the call began, the blob it
    // wrote there (the index's, the named commit's, HEAD's: `risk::git_put_back_sources`).
    std::map<std::string, std::string> put_back_blobs;
    // When each file of either map last changed (its status-change time, which trails the clock
    // by up to a tick of the kernel's, never leads it).
    std::map<std::string, std::chrono::system_clock::time_point> blobs_changed_at;
    // A shell call: its command as stored beside the shell row, redacted, then cut to
    // kShellCommandTextBytes (`shell_command_cut`).
    std::optional<std::string> shell_command;
    bool shell_command_cut = false;
    // The same with its git aliases expanded (`with_git_aliases`) and a checkout's paths marked
    // (`with_checkout_paths_marked`), when that differs: what the rules that read the command's
    // git invocations read.
    std::optional<std::string> git_reading;
    const std::optional<std::string>& git_command() const { return git_reading ? git_reading : shell_command; }
    std::string default_work_tree;  // set when there are writes, utterances or risky units
    std::vector<UtteranceCandidate> utterances;
    std::vector<RiskyUnit> risky_units;
    std::vector<TestFileFinding> findings;

    bool needs_ticket() const { return !writes.empty() || !utterances.empty() || !risky_units.empty(); }
};

// The plan of an admitted call with its session id; `turn_end` for /hook/stop. The repository's
// work trees come from `layouts`; `started` is when the call began, when that is known.
ToolCallPlan read_tool_call(const AdmittedHook& admitted, std::string session_id, bool turn_end, RepoLayouts& layouts,
                            std::optional<std::chrono::system_clock::time_point> started = std::nullopt);

// What the database pass leaves for after the lock is released: the notifications to show, and
// whether a stored change was credited to one of the call's writes or to the files its command
// deleted (a late report), which the page is told of.
struct StoredToolCall {
    std::vector<Notification> notifications;
    bool changes_credited = false;
};

// The database pass of a plan, committed once at its end (nothing of it when the commit fails).
StoredToolCall store_tool_call(db::Connection& connection, const ToolCallPlan& plan);

}  // namespace kestrune::services::hooks
