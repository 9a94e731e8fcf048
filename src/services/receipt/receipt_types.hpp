// The records of a ticket receipt: the stored row, what one build gathers about a ticket, and what
// the computation makes of it. Every module of the receipt reads and writes these; the JSON texts
// of the stored columns are written by receipt_json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "db/queries/hook_triggers.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/utterances.hpp"
#include "db/queries/work_intents.hpp"
#include "services/drift/drift_records.hpp"

namespace kestrune::services::receipt {

// Why a version was built. `Late` is stored as "manual"; it shows only as the sources' `late` flag.
enum class ReceiptTrigger { Review, Done, Manual, Late };

enum class ReceiptProposal { Clean, Review, Unattributed };

// One row of `ticket_receipt` as the row readers return it (seventeen texts, column order);
// `agent_attested_json` is read by id where it is needed. Defined with the receipt store.
using TicketReceipt = db::queries::TicketReceipt;

// A fact of a receipt: its text, its evidence (paths as a rule) and, when it has one, its time.
struct ReceiptFact {
    std::string fact;
    std::vector<std::string> evidence;
    std::optional<std::string> at;
    bool operator==(const ReceiptFact&) const = default;
};

struct ReceiptSources {
    std::uint64_t sessions = 0;
    std::uint64_t touches = 0;
    std::uint64_t change_events = 0;
    std::uint64_t commits = 0;
    bool claims = false;
    bool truncated = false;
    bool repo_unavailable = false;
    bool late = false;
    bool operator==(const ReceiptSources&) const = default;
};

// A drift finding, as the drift detectors produce it and a receipt stores it.
using drift::DependencyVersionEvidence;
using drift::DriftEntry;
using drift::DriftEvidence;
using drift::DriftKind;
using drift::DriftSeverity;
using drift::FileEvidence;
using drift::FileLineEvidence;
using drift::SpecFieldEvidence;

// One change event as the receipt reads it.
struct ChangeEventRow {
    std::string file_path;
    std::optional<std::string> old_file_path;
    std::string change_type;
    std::optional<std::string> git_commit_hash;
    std::optional<std::string> commit_message;
    std::string timestamp;
    std::optional<std::int64_t> diff_insertions;
    std::optional<std::int64_t> diff_deletions;
    bool operator==(const ChangeEventRow&) const = default;
};

struct TopologyNodeRow {
    std::string kind;
    std::string name;
    std::optional<std::string> qualifier;
    std::string source_file;
    bool operator==(const TopologyNodeRow&) const = default;
};

// A file whose content this ticket's agent left and that a commit of another ticket of the same
// phase also carries.
struct SameContentRow {
    std::string path;
    std::string blob_id;
    std::string other_task_id;
    std::string other_task_name;
    bool operator==(const SameContentRow&) const = default;
};

struct ForeignAgentPath {
    std::string path;
    std::optional<std::string> task_id;
    bool operator==(const ForeignAgentPath&) const = default;
};

struct WrittenUnderOtherTicket {
    std::string path;
    std::string task_id;
    bool operator==(const WrittenUnderOtherTicket&) const = default;
};

struct CitingCommit {
    std::string hash;
    std::string text;
    bool operator==(const CitingCommit&) const = default;
};

struct ProvenancePaths {
    std::string provenance_class;
    std::vector<std::string> paths;  // sorted, unique
    bool operator==(const ProvenancePaths&) const = default;
};

// Everything one build reads about a ticket, gathered in one pass under the database lock.
struct ReceiptInputs {
    std::string project_id;
    std::string task_id;
    std::string task_name;
    std::string phase_name;
    std::string phase_status;
    std::string phase_path_globs;
    std::string window_start;
    std::string ticket_text;
    std::vector<db::queries::WorkIntent> intents;
    std::vector<std::string> sessions;
    // (session, count) of the ticket's sessions whose hook calls the intake refused at its rate
    // limit: the record of those sessions has holes, and the receipt says so.
    std::vector<std::pair<std::string, std::int64_t>> dropped_hook_calls;
    std::vector<std::string> touch_paths;
    std::vector<ChangeEventRow> change_events;
    std::vector<TopologyNodeRow> topology_nodes;
    std::vector<std::string> touched_paths;
    std::vector<std::string> hub_files;
    std::vector<ForeignAgentPath> foreign_agent_paths;
    std::vector<db::queries::SessionUtterance> utterances;
    std::vector<CitingCommit> citing_commits;
    std::vector<WrittenUnderOtherTicket> written_under_other_tickets;
    std::vector<SameContentRow> same_content_elsewhere;
    // Files committed with the ticket that carry the developer's change, not its sessions'.
    std::vector<std::string> committed_not_written;
    // Files whose uncommitted change by the developer the ticket's own shell command discarded.
    std::vector<std::string> discarded_of_others;
    // The same over another agent session's uncommitted work, with that work's ticket (empty: none).
    std::vector<WrittenUnderOtherTicket> discarded_of_other_sessions;
    // How many more files the ticket's commands changed over the developer's (another session's)
    // uncommitted work than the discard check judges: neither named discarded nor cleared.
    std::size_t unchecked_of_others = 0;
    std::size_t unchecked_of_other_sessions = 0;
    // Files of the ticket's work that a commit the record stored after that work carries.
    std::vector<std::string> committed_after_work;
    // What each file of the ticket's work held before the ticket first changed it, as git's blob
    // id, where the record knows it.
    std::map<std::string, std::string> content_before_work;
    // Another ticket's committed work that the ticket's own git command reverted or brought in.
    std::vector<ReceiptFact> other_tickets_commits_moved;
    // The last commit the record has stored of the repository; none before the first.
    std::optional<std::string> observed_head;
    std::vector<db::queries::HookTrigger> hook_triggers;
    std::optional<std::string> claims_json;
    std::string repo_path;  // empty: no repository known
    // JSON values; null when the project's text is not JSON. Held as texts of compact JSON so this
    // header stays light; `parse_json_or_null` gives the value.
    std::string project_constraints = "null";
    std::string project_non_goals = "null";
    std::string project_tech_stack = "null";
    std::string decisions = "[]";
    std::uint64_t touch_count = 0;
    std::vector<ProvenancePaths> provenance_paths;
    bool truncated = false;
};

// The classified files, facts, findings and sources of one computed receipt.
struct ReceiptBody {
    std::vector<std::string> claimed;
    std::vector<std::string> attested;
    std::vector<std::string> test_stem;
    std::vector<std::string> hubs;
    std::vector<std::string> directory;
    std::vector<std::string> unexplained;
    std::vector<std::string> declared;
    std::vector<ReceiptFact> facts;
    std::vector<DriftEntry> detector;
    ReceiptSources sources;
    bool operator==(const ReceiptBody&) const = default;
};

struct ComputedReceipt {
    ReceiptBody body;
    std::string content_hash;
    std::string judge;
    ReceiptProposal proposal = ReceiptProposal::Review;
};

// A receipt judge proposes clean, review or unattributed for a computed body.
class ReceiptJudge {
public:
    virtual ~ReceiptJudge() = default;
    virtual std::string judge_name() const = 0;
    virtual ReceiptProposal propose(const ReceiptBody& body) const = 0;
};

}  // namespace kestrune::services::receipt
