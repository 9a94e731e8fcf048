// The windowed reads of a ticket's change evidence that receipts and moves share: the paths moved
// into the ticket by confirmed moves, the change-window condition, which provenance classes touched
// given paths, files the agent wrote under another ticket, commits whose message names the ticket,
// and same-content rows of other tickets of the phase.
//
// A ticket's change window starts at its creation; a path confirmed as moved into the ticket counts
// at any time for the ticket's own events. Every returned path has its backslashes turned into
// slashes; comparisons against given path lists are exact (case-sensitive) and run inside SQLite
// through one bound JSON array (`json_each`), so one statement serves any number of paths. None of
// these writes; the caller holds the main database lock. Caps are fixed numbers, no setting.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

inline constexpr std::int64_t kProvenanceRowCap = 20000;
inline constexpr std::int64_t kOtherTicketWriteCap = 10000;
inline constexpr std::int64_t kSameBlobRowCap = 500;

// Git's ids of the empty file (SHA-1 and SHA-256 repositories): an emptied file never matches.
inline constexpr std::string_view kEmptyBlobSha1 = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";
inline constexpr std::string_view kEmptyBlobSha256 =
    "473a0f4c3be8a93681a267e3b1e9a7dcda1185436fe141f7749120a303721813";

// The distinct slashed paths of the ticket's confirmed incoming pending moves as a compact JSON
// array of strings ("[]" when none), in the statement's order: the text a `json_each` parameter
// takes.
Result<std::string> confirmed_moved_in_paths(Connection& connection, const std::string& project_id,
                                             const std::string& task_id);

// The SQL condition that change event `c` lies in the ticket's window: at or after ?w, or matched
// to ticket ?t on a path (new or former) listed in the JSON array ?m. Parameter numbers are
// written in decimal; ?m stands twice.
std::string change_window_clause(int window_param, int task_param, int paths_param);

struct ForeignProvenancePath {
    std::string path;
    std::optional<std::string> task_id;  // none: matched to no ticket; sorts first
    auto operator<=>(const ForeignProvenancePath&) const = default;
};

struct PathProvenance {
    // Provenance class -> the given paths a change event of that class touched (sorted, unique).
    std::map<std::string, std::vector<std::string>> by_class;
    // Given paths an agent-class event touched while matched to another ticket or to none.
    std::vector<ForeignProvenancePath> foreign;  // sorted, unique
    bool truncated = false;                      // more than kProvenanceRowCap rows matched
};

// Which provenance classes touched `paths` in the ticket's window, from the newest
// kProvenanceRowCap matching events. An empty list answers empty without reading. (The receipt
// computation calls this its touched-path provenance.)
Result<PathProvenance> window_path_provenance(Connection& connection, const std::string& project_id,
                                              const std::string& task_id, const std::string& window_start,
                                              const std::vector<std::string>& paths);

struct PathTicket {
    std::string path;
    std::string task_id;
    bool operator==(const PathTicket&) const = default;
};

// Files committed under this ticket (class "agent", from git commits, in the window, by one of the
// commits of `ticket_commits_json`: a JSON array of the hashes whose message attributes them to the
// ticket) whose write ledger row says another ticket was active when the agent wrote them; rows
// rebound by a confirmed move never count. Sorted by path then ticket, at most
// kOtherTicketWriteCap, cut silently. (Also known as the commits written under other tickets.)
Result<std::vector<PathTicket>> agent_writes_for_other_tickets(Connection& connection, const std::string& project_id,
                                                               const std::string& task_id,
                                                               const std::string& window_start,
                                                               const std::string& ticket_commits_json);

struct NamingCommitRow {
    std::string hash;
    std::string message;
    std::string committed_at;  // the earliest change-event time of the commit
    bool operator==(const NamingCommitRow&) const = default;
};

struct NamingCommitRows {
    std::vector<NamingCommitRow> commits;  // oldest first
    bool truncated = false;                // more than `limit` commits matched
};

// Commits in the window not matched to this ticket (with `with_matched_rows`, matched or not) whose
// message contains the ticket id (exact case) or, when `token` is given, the ticket token (ASCII
// case ignored): the newest `limit`, returned oldest first. Without a token the LIKE test is left
// out altogether (a pattern that "matches nothing" would still match every empty message). A limit
// of 0 or less keeps none.
Result<NamingCommitRows> commit_rows_naming_ticket(Connection& connection, const std::string& project_id,
                                                   const std::string& task_id,
                                                   const std::optional<std::string>& token,
                                                   const std::string& window_start, std::int64_t limit,
                                                   bool with_matched_rows = false);

struct SameBlobRow {
    std::string path;
    std::string blob_oid;
    std::string task_id;    // the other ticket
    std::string task_name;  // its name
    std::string peer_class;  // "agent" or "trailer"
    std::optional<std::string> peer_message;
};

// Files whose content (blob id) this ticket's agent-class events in the window left and that a git
// commit event of class agent or trailer, matched to another ticket of the same phase, carries at
// the same path. Ordered by path, peer ticket, blob; at most kSameBlobRowCap rows. The caller
// checks agent-class peers against their commit's ticket trailers.
Result<std::vector<SameBlobRow>> same_blob_rows(Connection& connection, const std::string& project_id,
                                                const std::string& task_id, const std::string& window_start);

inline constexpr std::int64_t kSameBlobPeerTicketCap = 20;

// The tickets whose receipts a new agent-class change event may change: other tickets of the same
// phase as `task_id`, in review or done, with an agent-class event of the same non-empty blob at
// the same path. Ascending ids, at most kSameBlobPeerTicketCap.
Result<std::vector<std::string>> same_blob_peer_tickets(Connection& connection, const std::string& project_id,
                                                        const std::string& change_event_id,
                                                        const std::string& task_id);

}  // namespace kestrune::db::queries
