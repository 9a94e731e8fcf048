// The write half of the deriver: one transaction that records the run, adds and refreshes auto
// edges and proposes removals.
#include <utility>

#include "context_engine/edges/deriver.hpp"
#include "db/busy_error.hpp"
#include "db/connection.hpp"
#include "db/queries/context_edges.hpp"
#include "db/queries/edge_change_events.hpp"
#include "db/queries/edge_derive_runs.hpp"
#include "logging/log.hpp"
#include "util/json/writer.hpp"

namespace kestrune::context_engine::edges {

namespace {

namespace queries = db::queries;

// Edges with this origin are the only ones `write_planned_edges` rescores; an existing edge with
// another origin keeps its row unchanged.
constexpr std::string_view kAutoOrigin = "auto";

// Rolls the transaction back unless it was committed.
class Transaction {
public:
    // IMMEDIATE takes the write lock here and not at the first write, so the look-ups that decide
    // between insert, refresh and removal cannot go stale before the writes that depend on them.
    static Result<Transaction> begin(db::Connection& connection) {
        auto begun = connection.execute_batch("BEGIN IMMEDIATE");
        // Another connection's write lock stays the database's error, so a caller can tell it.
        if (!begun && db::is_busy_error(begun.error())) return fail(begun.error());
        if (!begun) return fail(AppError::other("tx: " + begun.error().to_string()));
        return Transaction(connection);
    }
    // `begin` hands the object out inside a `Result`, so it gets moved; clearing the source leaves
    // one owner, and the moved-from object's destructor does not roll back a transaction still in
    // use.
    Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction() {
        // A destructor has no way to report a failure, so the result is dropped on purpose.
        if (connection_) (void)connection_->execute_batch("ROLLBACK");
    }
    Result<void> commit() {
        auto committed = connection_->execute_batch("COMMIT");
        if (!committed) return fail(AppError::other("commit: " + committed.error().to_string()));
        // Cleared only after COMMIT succeeded: when it fails the pointer stays set and the
        // destructor still sends the ROLLBACK.
        connection_ = nullptr;
        return {};
    }

private:
    explicit Transaction(db::Connection& connection) : connection_(&connection) {}
    db::Connection* connection_;
};

// One instance goes by reference through both write steps, then fills the stored run row and the
// returned outcome, so the two agree.
struct Counters {
    std::int64_t added = 0;
    std::int64_t refreshed = 0;
    std::int64_t removals = 0;
};

// Looks each planned edge up by source, target and relationship, then inserts it, rescores it or
// leaves it alone. The first database error ends the loop; edges already written are undone by the
// caller's transaction, not here.
Result<void> write_planned_edges(db::Connection& connection, const std::vector<PlannedEdge>& edges, Counters& counters) {
    for (const auto& planned : edges) {
        auto existing = queries::find_context_edge(connection, planned.source_node_id, planned.target_node_id,
                                                   planned.relationship);
        // Two layers to tell apart: an empty `existing` is a failed query, an empty `*existing`
        // means that no edge holds this key yet.
        if (!existing) return fail(existing.error());
        if (!*existing) {
            auto inserted = queries::insert_auto_edge(connection, planned.source_node_id, planned.target_node_id,
                                                      planned.relationship, planned.confidence, planned.signals_json);
            if (!inserted) return fail(inserted.error());
            ++counters.added;
            continue;
        }
        const auto& edge = **existing;
        if (edge.origin == kAutoOrigin) {
            auto refreshed = queries::update_auto_edge_scores(connection, edge.id, planned.confidence, planned.signals_json);
            if (!refreshed) return fail(refreshed.error());
            ++counters.refreshed;
            continue;
        }
        // A developer's edge (or a peer tool's) holds the key: the deriver leaves it as it is.
        if (edge.origin != "manual" && edge.origin != "quorbcoder") {
            // An unknown origin is treated like a developer's edge, only with a warning: the run
            // goes on and no counter moves.
            logging::warn(kDeriverTarget, "context_edge with unknown origin; skipping",
                          {{"edge_id", edge.id}, {"origin", edge.origin}});
        }
    }
    return {};
}

// The signals an auto edge was recorded with, or none when its signals_json is empty or not an
// object.
std::optional<std::vector<std::string>> recorded_signals(const std::string& signals_json) {
    // With the last argument false, malformed text gives a discarded value instead of an
    // exception, which the next line turns into "none".
    const auto parsed = nlohmann::json::parse(signals_json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || parsed.empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& [name, _] : parsed.items()) names.push_back(name);
    return names;
}

// Finds auto edges the plan no longer backs and records a Remove change for each; the edge row
// itself is not touched. It runs after `write_planned_edges`, so the list may hold edges inserted
// moments ago, but their keys are in `planned_keys` and they are passed over.
Result<void> propose_removals(db::Connection& connection, const std::string& project_id, const std::string& run_id,
                              const EdgePlan& plan, Counters& counters) {
    auto auto_edges = queries::list_project_auto_edges(connection, project_id);
    if (!auto_edges) return fail(auto_edges.error());
    for (const auto& edge : *auto_edges) {
        if (plan.planned_keys.contains({edge.source_node_id, edge.target_node_id, edge.relationship})) continue;
        const auto names = recorded_signals(edge.signals_json);
        if (!names) {
            logging::warn(kDeriverTarget, "auto edge has empty/unparseable signals_json; skipping removal sweep for this edge",
                          {{"edge_id", edge.id}});
            continue;
        }
        // Only a signal that spoke in this run can withdraw its support.
        bool spoke = false;
        // One recorded name among the signals that ran is enough. An edge recorded with
        // "mapping_overlap" alone is kept when that signal threw, since its silence says nothing
        // about the edge; if it ran and the edge is still not planned, the removal is proposed.
        for (const auto& name : *names) spoke = spoke || plan.signals_ran.contains(name);
        if (!spoke) continue;
        auto pending = queries::has_pending_removal(connection, edge.id);
        if (!pending) return fail(pending.error());
        // Without this check each further run would add another proposal for the same edge while
        // the first is still waiting.
        if (*pending) continue;
        queries::NewEdgeChange change;
        change.project_id = project_id;
        change.derive_run_id = run_id;
        change.source_node_id = edge.source_node_id;
        change.target_node_id = edge.target_node_id;
        change.relationship = edge.relationship;
        change.action = queries::EdgeChangeAction::Remove;
        // Confidence and signals are copied from the stored edge, because the plan holds no entry
        // for this key.
        change.confidence = edge.confidence;
        change.signals_json = edge.signals_json;
        change.prior_edge_id = edge.id;
        auto inserted = queries::insert_edge_change(connection, change);
        if (!inserted) return fail(inserted.error());
        ++counters.removals;
    }
    return {};
}

// Each value is the number of candidates the signal returned, before the plan groups or weighs
// them.
std::string signal_stats_json(const EdgePlan& plan) {
    util::json::Writer writer;
    writer.begin_object();
    for (const auto& [name, count] : plan.signal_stats) writer.member(name, count);
    writer.end_object();
    return writer.take();
}

std::string errors_json(const std::vector<std::string>& errors) {
    util::json::Writer writer;
    writer.begin_array();
    for (const auto& error : errors) writer.value(error);
    writer.end_array();
    return writer.take();
}

}  // namespace

// The run row comes first because removals refer to its id, and is closed last, once the counts
// are known. Each early return destroys `transaction` uncommitted, so a failed derivation leaves
// neither edges nor a run row behind. Failures of single signals do not stop it: they arrive in
// `plan.errors` and are stored with the run.
Result<DeriveOutcome> apply_edge_derivation(db::Connection& connection, const std::string& project_id,
                                            DeriveTrigger trigger, const EdgePlan& plan) {
    auto transaction = Transaction::begin(connection);
    if (!transaction) return fail(transaction.error());

    auto run = queries::insert_derive_run(connection, project_id, std::string(derive_trigger_text(trigger)));
    if (!run) return fail(run.error());
    Counters counters;
    if (auto written = write_planned_edges(connection, plan.edges, counters); !written) return fail(written.error());
    if (auto swept = propose_removals(connection, project_id, run->id, plan, counters); !swept) {
        return fail(swept.error());
    }
    // Filled by position: the leading counts are plain integers, so swapping two of them would
    // still compile and store wrong numbers.
    queries::DeriveRunCounts counts{counters.added,
                                    counters.refreshed,
                                    counters.removals,
                                    plan.candidates_below_threshold,
                                    signal_stats_json(plan),
                                    errors_json(plan.errors)};
    if (auto closed = queries::close_derive_run(connection, run->id, counts); !closed) return fail(closed.error());
    if (auto committed = transaction->commit(); !committed) return fail(committed.error());

    return DeriveOutcome{run->id,       counters.added, counters.refreshed, counters.removals,
                         plan.candidates_below_threshold, plan.errors};
}

}  // namespace kestrune::context_engine::edges
