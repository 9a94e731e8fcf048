// The edge deriver: keeps a project's automatic context edges in step with what the edge signals
// find. Two halves, so a caller may plan on another connection than the one it applies on:
//
// - `plan_edge_derivation` only reads. It builds the project's `DeriveContext` once, runs every
//   signal in list order (a signal that throws is contained: one error line, and it counts as not
//   having run), and combines the weighted scores per (source, target, relationship) into an
//   `EdgePlan`.
// - `apply_edge_derivation` writes a plan in one transaction: a closed edge_derive_run row, new
//   and refreshed auto edges, and a removal proposal for every auto edge the signals that once
//   supported it no longer plan. It never deletes an edge and never touches one whose origin is
//   not "auto". Any failure rolls everything back: no run row, no edge, no proposal.
//
// Both run synchronously on the caller's thread. The plan takes any connection to the main
// database (a read-only one included) and whatever lock that connection needs; the apply takes the
// writable main connection, with no transaction open, under the main database lock. Data may
// change between the two: the apply looks every planned edge up again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "context_engine/edges/edge_signal.hpp"
#include "core/app_error.hpp"

namespace kestrune::context_engine::edges {

inline constexpr std::string_view kDeriverTarget = "kestrune_lib::context_engine::edges::deriver";

// A group is planned from this combined score up.
inline constexpr double kPlanThreshold = 0.6;
// A content_reference score under this counts for nothing in the combination (it is still listed
// in the edge's signals).
inline constexpr double kContentReferenceFloor = 0.3;

enum class DeriveTrigger : std::uint8_t { Watcher, Apply, Manual, Import, Scheduled };

// "watcher", "apply", "manual", "import" or "scheduled", as stored in edge_derive_run.trigger.
std::string_view derive_trigger_text(DeriveTrigger trigger);

struct PlannedEdge {
    std::string source_node_id;
    std::string target_node_id;
    std::string relationship;  // "depends_on" or "related_to"
    double confidence = 0.0;   // the combined score, 0.6 to 1
    // {"<signal>":{"evidence":{...},"score":s},...}: every signal that proposed the group, member
    // names byte-sorted at every level, a non-finite score as null.
    std::string signals_json;
};

struct EdgeKey {
    std::string source_node_id;
    std::string target_node_id;
    std::string relationship;
    bool operator==(const EdgeKey&) const = default;
};
struct EdgeKeyHash {
    std::size_t operator()(const EdgeKey& key) const;
};

struct EdgePlan {
    std::vector<PlannedEdge> edges;  // in no defined order
    // Per signal in list order: its warnings, or its one "<name>: panicked during evaluate".
    std::vector<std::string> errors;
    std::unordered_set<EdgeKey, EdgeKeyHash> planned_keys;
    std::unordered_set<std::string> signals_ran;  // the signals whose evaluate returned
    std::unordered_map<std::string, std::int64_t> signal_stats;  // candidates per signal that ran
    std::int64_t candidates_below_threshold = 0;  // distinct groups under the threshold
};

// What an apply wrote; the rederive route's answer.
struct DeriveOutcome {
    std::string run_id;
    std::int64_t edges_added = 0;
    std::int64_t edges_refreshed = 0;
    std::int64_t removals_proposed = 0;
    std::int64_t candidates_below_threshold = 0;
    std::vector<std::string> errors;
    bool operator==(const DeriveOutcome&) const = default;
};

// Fails only when the context cannot be built; no signal runs then.
Result<EdgePlan> plan_edge_derivation(const EdgeSignals& signals, db::Connection& connection,
                                      const std::string& project_id);

// Errors: Other "tx: <database error>" and "commit: <database error>", or the failing store call's;
// another connection's write lock met at the start is the database's own busy error, with nothing
// written, and the same plan may be applied again.
Result<DeriveOutcome> apply_edge_derivation(db::Connection& connection, const std::string& project_id,
                                            DeriveTrigger trigger, const EdgePlan& plan);

}  // namespace kestrune::context_engine::edges
