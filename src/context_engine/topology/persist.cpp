#include "context_engine/topology/persist.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "context_engine/topology/pass_plan.hpp"
#include "context_engine/topology/preserved_paths.hpp"
#include "db/busy_error.hpp"
#include "db/busy_retry.hpp"
#include "db/busy_wait_off.hpp"
#include "db/connection.hpp"
#include "db/log_sync.hpp"
#include "db/open.hpp"
#include "db/queries/topology_writes.hpp"
#include "db/row_id.hpp"
#include "logging/log.hpp"
#include "util/json/writer.hpp"

namespace kestrune::context_engine::topology {

namespace {

namespace q = db::queries;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPersistTarget = "kestrune_lib::context_engine::topology::writes";
// About as many WAL pages as the connection's own automatic checkpoint lets gather.
constexpr std::int64_t kCheckpointRows = 4000;
constexpr db::PutOffNote kTurnPutOff{kPersistTarget,
                                     "topology pass turn put off: another connection holds the write lock"};

void roll_back(db::Connection& connection) {
    // A failed rollback leaves nothing more to undo: SQLite has already ended the transaction.
    (void)connection.execute_batch("ROLLBACK");
}

// Begins a turn's transaction with the write lock taken up front, so that another connection's
// write lock (an outside writer, a sync engine's connection) is met here, before anything of the
// turn is written, and not by a write half-way. With the connection's busy wait off it is met at
// once: the turn gives the main lock back, with every request queued behind it, instead of waiting
// out the busy timeout under it, and is taken again after a pause. Its error stays the database's,
// so that the pause can tell it.
Result<void> begin_immediate(db::Connection& connection) {
    auto begun = connection.execute_batch("BEGIN IMMEDIATE");
    if (begun || db::is_busy_error(begun.error())) return begun;
    return fail(AppError::other("tx: " + begun.error().payload_text()));
}

// A batch's begin. A batch keeps the lock and the busy wait off (its own `BusyWaitOff`) past its
// turn, so it is taken through `take_turn`, and a batch put off is noted here.
Result<void> begin_turn(db::Connection& connection) {
    auto begun = begin_immediate(connection);
    if (!begun && db::is_busy_error(begun.error())) logging::debug(kTurnPutOff.target, kTurnPutOff.message);
    return begun;
}

// Runs `attempt` (one turn: the lock, `begin_turn`, its writes) until it is not put off, pausing
// without the lock between tries; the program's exit ends the tries with the busy error.
template <typename Attempt>
auto take_turn(const PassDatabase& database, Attempt&& attempt) {
    return db::retry_while_busy(database.stop, std::forward<Attempt>(attempt));
}

// One turn of a single transaction: `work` (Connection&) -> Result<T> committed whole or not at all.
template <typename Work>
auto in_turn(const PassDatabase& database, Work&& work) {
    const auto turn = [&](db::Connection& connection) -> decltype(work(connection)) {
        if (auto begun = begin_immediate(connection); !begun) return fail(std::move(begun.error()));
        auto done = work(connection);
        if (!done) {
            roll_back(connection);
            return done;
        }
        if (auto committed = connection.execute_batch("COMMIT"); !committed) {
            roll_back(connection);
            return fail(AppError::other("commit: " + committed.error().payload_text()));
        }
        return done;
    };
    return db::write_turn(database.stop, database.lock, kTurnPutOff, {}, turn);
}

using Writes = q::TopologyPassWrites;
using RowsWritten = Result<std::int64_t>;

// The kinds of row a pass writes, each batched by the pages its own rows touch.
enum class RowKind : std::size_t { Settle, NodeInsert, EdgeInsert, NodeUpdate, EdgeUpdate, GoneMark };
constexpr std::size_t kRowKinds = 6;
// A kind's first batch, before any of its pages were counted, takes rows as if each touched this
// many: more than a first pass's edge.
constexpr double kFirstPagesPerRow = 10.0;
// How many page budgets of committed batches the log may hold unsynced.
constexpr std::int64_t kUnsyncedBudgets = 4;

// Opens batches on demand, each a transaction under one hold of the lock, and commits one once
// its rows, its pages or its time are spent. A batch still open when the runner goes is rolled back.
//
// While a batch is open the main connection makes no automatic checkpoint (a checkpoint copies
// megabytes and syncs the file, far longer than the batch's own writes); the runner copies the WAL
// through a connection of its own between batches, without the lock: every few thousand rows, and
// once more when it is done, so that no later writer inherits a long WAL to copy under the lock.
class BatchRunner {
public:
    BatchRunner(const PassDatabase& database, const PassBatching& limits, std::int64_t pass)
        : database_(database), limits_(limits), pass_(pass) {}
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;
    ~BatchRunner() {
        if (guard_) close(false);
        if (rows_since_checkpoint_ > 0) checkpoint();
    }

    // Runs `write` (Writes&, Connection&) -> RowsWritten in the open batch.
    template <typename Write>
    Result<void> write(RowKind kind, Write&& write) {
        if (!guard_) {
            if (auto opened = open(); !opened) return opened;
        }
        auto rows = write(*writes_, **guard_);
        if (!rows) {
            close(false);
            return fail(std::move(rows.error()));
        }
        rows_ += *rows;
        kinds_written_[slot(kind)] = true;
        if (rows_ >= row_limit(kind) || Clock::now() - opened_at_ >= limits_.hold) return commit();
        return {};
    }

    // How many rows of `kind` a batch takes: as many as fit the page budget at the pages a row of
    // the kind's last batch touched. A smaller batch shares fewer leaves among its rows, so the
    // limit settles a little below the budget's share rather than above it.
    std::int64_t row_limit(RowKind kind) const {
        const double per_row = pages_per_row_[slot(kind)] > 0 ? pages_per_row_[slot(kind)] : kFirstPagesPerRow;
        const auto fitting = static_cast<std::int64_t>(static_cast<double>(limits_.pages) / per_row);
        return std::clamp<std::int64_t>(fitting, 1, std::max<std::int64_t>(limits_.rows, 1));
    }

    // Commits the open batch, if any.
    Result<void> commit() {
        if (!guard_) return {};
        return close(true);
    }

private:
    // Takes the lock and begins the batch, taken again after a pause while another connection
    // holds the write lock: the row the batch opens for is written only once it is begun.
    Result<void> open() {
        return take_turn(database_, [this] { return open_once(); });
    }

    Result<void> open_once() {
        auto guard = database_.lock();
        if (!guard) return fail(std::move(guard.error()));
        // The hold counts from here: the batch's setup is part of it.
        const auto locked_at = Clock::now();
        db::Connection& connection = **guard;
        auto autocheckpoint = connection.query_value("PRAGMA wal_autocheckpoint");
        if (!autocheckpoint) return fail(std::move(autocheckpoint.error()));
        const auto* pages = *autocheckpoint ? std::get_if<std::int64_t>(&**autocheckpoint) : nullptr;
        no_wait_.emplace(connection);
        // Not synced under the lock (see PassBatching); the connection's setting is back at the close.
        if (auto unsynced = db::UnsyncedCommits::begin(connection)) unsynced_.emplace(std::move(*unsynced));
        if (auto begun = begin_turn(connection); !begun) {
            unsynced_.reset();
            no_wait_.reset();
            return begun;
        }
        auto writes = q::TopologyPassWrites::prepare(connection, pass_);
        if (!writes) {
            roll_back(connection);
            unsynced_.reset();
            no_wait_.reset();
            return fail(std::move(writes.error()));
        }
        if (pages && *pages > 0 && connection.execute_batch("PRAGMA wal_autocheckpoint = 0")) {
            autocheckpoint_pages_ = *pages;
        }
        guard_.emplace(std::move(*guard));
        writes_.emplace(std::move(*writes));
        opened_at_ = locked_at;
        pages_at_open_ = connection.pages_written();
        rows_ = 0;
        kinds_written_.fill(false);
        return {};
    }

    static std::size_t slot(RowKind kind) { return static_cast<std::size_t>(kind); }

    // Every kind written in the batch is taken to have touched the batch's pages a row.
    void learn_pages_per_row(std::int64_t pages) {
        if (rows_ <= 0) return;
        const double per_row = std::max(1.0, static_cast<double>(pages)) / static_cast<double>(rows_);
        for (std::size_t kind = 0; kind < kRowKinds; ++kind) {
            if (kinds_written_[kind]) pages_per_row_[kind] = per_row;
        }
    }

    // Ends the open batch, gives the connection its checkpoints back and lets the lock go.
    Result<void> close(bool keep) {
        writes_.reset();
        db::Connection& connection = **guard_;
        Result<void> ended;
        if (keep) {
            if (auto committed = connection.execute_batch("COMMIT"); !committed) {
                roll_back(connection);
                ended = fail(AppError::other("commit: " + committed.error().payload_text()));
            }
        } else {
            roll_back(connection);
        }
        std::string unsynced_log;
        bool synced_now = false;
        if (keep && ended) {
            const std::int64_t pages = connection.pages_written() - pages_at_open_;
            learn_pages_per_row(pages);
            unsynced_pages_ += pages;
            if (unsynced_) unsynced_log = unsynced_->log_file();
            synced_now = unsynced_ && unsynced_pages_ >= kUnsyncedBudgets * limits_.pages;
        }
        unsynced_.reset();
        no_wait_.reset();
        const bool checkpoints_were_off = autocheckpoint_pages_.has_value();
        if (checkpoints_were_off) {
            (void)connection.execute_batch("PRAGMA wal_autocheckpoint = " + std::to_string(*autocheckpoint_pages_));
            autocheckpoint_pages_.reset();
        }
        guard_.reset();
        // The batches' commits are synced here every few budgets, off the lock: left to a later
        // commit or checkpoint, the log's unsynced frames would be synced under the lock of whoever
        // comes next (the checkpointer's catch-up, a hook call, the publish). Between those syncs
        // each batch's frames start on their way to the disk at once, so that a request's sync of
        // the log meanwhile waits for about one batch, not the few left dirty since the last sync.
        if (synced_now) {
            unsynced_pages_ = 0;
            if (auto synced = db::sync_log_file(unsynced_log); !synced) ended = fail(std::move(synced.error()));
        } else if (!unsynced_log.empty()) {
            db::start_log_write_back(unsynced_log);
        }
        if (checkpoints_were_off) {
            rows_since_checkpoint_ += rows_;
            if (rows_since_checkpoint_ >= kCheckpointRows) checkpoint();
        }
        return ended;
    }

    // A passive checkpoint waits for nobody and is not waited for: the main connection writes on.
    void checkpoint() {
        rows_since_checkpoint_ = 0;
        if (!database_.file) return;
        if (!checkpointer_) {
            auto opened = db::open_checkpointer(*database_.file);
            if (!opened) return;
            checkpointer_.emplace(std::move(*opened));
        }
        (void)checkpointer_->execute_batch("PRAGMA wal_checkpoint(PASSIVE)");
    }

    const PassDatabase& database_;
    const PassBatching& limits_;
    std::int64_t pass_;
    std::optional<db::DbLockGuard> guard_;
    std::optional<q::TopologyPassWrites> writes_;  // statements of the open batch, dropped before its lock
    std::optional<std::int64_t> autocheckpoint_pages_;  // the main connection's setting, while it is off
    std::optional<db::Connection> checkpointer_;
    std::optional<db::UnsyncedCommits> unsynced_;  // while a batch is open
    std::optional<db::BusyWaitOff> no_wait_;        // while a batch is open
    Clock::time_point opened_at_{};
    std::int64_t pages_at_open_ = 0;
    std::int64_t unsynced_pages_ = 0;  // committed since the log was last synced
    std::int64_t rows_ = 0;
    std::array<bool, kRowKinds> kinds_written_{};     // in the open batch
    std::array<double, kRowKinds> pages_per_row_{};    // of each kind's last batch; 0 before one
    std::int64_t rows_since_checkpoint_ = 0;
};

// Makes the project's rows hold plainly what is visible at `published`: clears what an unpublished
// pass left and applies what a published one marked or staged, in batches.
Result<void> settle(const PassDatabase& database, const PassBatching& limits, const std::string& project_id,
                    std::int64_t published) {
    BatchRunner runner(database, limits, published);
    for (bool done = false; !done;) {
        auto step = runner.write(RowKind::Settle, [&](Writes&, db::Connection& connection) -> RowsWritten {
            const std::int64_t limit = runner.row_limit(RowKind::Settle);
            auto touched = q::settle_topology_step(connection, project_id, published, limit);
            if (!touched) return fail(std::move(touched.error()));
            done = *touched == 0;
            return *touched;
        });
        if (!step) return step;
    }
    return runner.commit();
}

Result<StoredTopology> read_stored(db::Connection& connection, const std::string& project_id) {
    auto nodes = q::visible_project_nodes(connection, project_id);
    if (!nodes) return fail(std::move(nodes.error()));
    StoredTopology stored(std::move(*nodes));
    auto visited = q::visit_visible_project_edges(connection, project_id,
                                                  [&](const q::StoredEdgeView& edge) { stored.add_edge(edge); });
    if (!visited) return fail(std::move(visited.error()));
    return stored;
}

// The stored graph, read in one snapshot. The sink is the only writer of a project's topology, so
// what it reads without the lock is what its writes then change.
Result<StoredTopology> stored_topology(const PassDatabase& database, const std::string& project_id) {
    if (database.file) {
        auto reader = db::open_snapshot_reader(*database.file);
        if (!reader) return fail(std::move(reader.error()));
        if (auto begun = reader->execute_batch("BEGIN DEFERRED"); !begun) return fail(std::move(begun.error()));
        auto stored = read_stored(*reader, project_id);
        roll_back(*reader);
        return stored;
    }
    auto guard = database.lock();
    if (!guard) return fail(std::move(guard.error()));
    return read_stored(**guard, project_id);
}

template <typename Draft>
q::StagedPayload payload_of(const Draft& draft) {
    std::optional<std::string_view> file;
    if (draft.source_file) file = *draft.source_file;
    return q::StagedPayload{file, draft.source_line, draft.attrs_json};
}

std::vector<std::vector<std::string_view>> chunks_of(const std::vector<std::string_view>& ids) {
    std::vector<std::vector<std::string_view>> chunks;
    for (std::size_t start = 0; start < ids.size(); start += q::TopologyPassWrites::kIdChunk) {
        const std::size_t end = std::min(ids.size(), start + q::TopologyPassWrites::kIdChunk);
        chunks.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(start), ids.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return chunks;
}

// The plan's writes, all under the pass's number: inserts first (an edge needs its ends' ids),
// then the staged updates, then the marks of what goes. New rows take ids in creation order, and
// the edges go in the order of their ends' ids: with random ids each row of a batch landed on a
// page of its own in every index keyed by an id (its own, and an edge's source and target), and a
// first pass of 100,000 files rewrote some 3 GB of pages; in order they fill one page after another.
Result<void> write_plan(BatchRunner& runner, const std::string& project_id, const StoredTopology& stored,
                        const PassPlan& plan) {
    std::vector<std::string> slot_ids(plan.slots);
    for (std::size_t i = 0; i < stored.nodes().size(); ++i) slot_ids[i] = stored.nodes()[i].id;

    for (const PlannedNodeInsert& insert : plan.node_inserts) {
        const NodeDraft& draft = *insert.draft;
        auto done = runner.write(RowKind::NodeInsert, [&](Writes& writes, db::Connection& connection) -> RowsWritten {
            std::optional<std::string_view> qualifier, file;
            if (draft.qualifier) qualifier = *draft.qualifier;
            if (draft.source_file) file = *draft.source_file;
            auto id = db::new_time_ordered_row_id(connection);
            if (!id) return fail(std::move(id.error()));
            auto inserted = writes.insert_node({*id, project_id, draft.kind, draft.name, qualifier, file,
                                                draft.source_line, draft.attrs_json});
            if (!inserted) return fail(std::move(inserted.error()));
            slot_ids[insert.slot] = std::move(*id);
            return 1;
        });
        if (!done) return done;
    }
    // The edges' order needs every node's id, and ordering 100,000 of them takes about 100 ms: the
    // nodes' last batch is committed first, so that no request waits behind the sort.
    if (auto committed = runner.commit(); !committed) return committed;
    std::vector<const PlannedEdgeInsert*> edge_order;
    edge_order.reserve(plan.edge_inserts.size());
    for (const PlannedEdgeInsert& insert : plan.edge_inserts) edge_order.push_back(&insert);
    std::ranges::stable_sort(edge_order, [&](const PlannedEdgeInsert* a, const PlannedEdgeInsert* b) {
        return std::tie(slot_ids[a->source_slot], slot_ids[a->target_slot]) <
               std::tie(slot_ids[b->source_slot], slot_ids[b->target_slot]);
    });
    for (const PlannedEdgeInsert* insert : edge_order) {
        const EdgeDraft& draft = *insert->draft;
        auto done = runner.write(RowKind::EdgeInsert, [&](Writes& writes, db::Connection& connection) -> RowsWritten {
            const q::StagedPayload payload = payload_of(draft);
            auto id = db::new_time_ordered_row_id(connection);
            if (!id) return fail(std::move(id.error()));
            auto inserted = writes.insert_edge({*id, project_id, slot_ids[insert->source_slot],
                                                slot_ids[insert->target_slot], draft.relation, insert->extractor,
                                                payload.source_file, payload.source_line, payload.attrs_json});
            if (!inserted) return fail(std::move(inserted.error()));
            return 1;
        });
        if (!done) return done;
    }
    for (const auto& update : plan.node_updates) {
        auto done = runner.write(RowKind::NodeUpdate, [&](Writes& writes, db::Connection&) -> RowsWritten {
            if (auto staged = writes.stage_node_update(update.id, payload_of(*update.draft)); !staged) {
                return fail(std::move(staged.error()));
            }
            return 1;
        });
        if (!done) return done;
    }
    for (const auto& update : plan.edge_updates) {
        auto done = runner.write(RowKind::EdgeUpdate, [&](Writes& writes, db::Connection&) -> RowsWritten {
            if (auto staged = writes.stage_edge_update(update.id, payload_of(*update.draft)); !staged) {
                return fail(std::move(staged.error()));
            }
            return 1;
        });
        if (!done) return done;
    }
    for (const bool edges : {true, false}) {
        for (const auto& chunk : chunks_of(edges ? plan.gone_edges : plan.gone_nodes)) {
            auto done = runner.write(RowKind::GoneMark, [&](Writes& writes, db::Connection&) -> RowsWritten {
                auto marked = edges ? writes.mark_edges_gone(chunk) : writes.mark_nodes_gone(chunk);
                if (!marked) return fail(std::move(marked.error()));
                return static_cast<std::int64_t>(chunk.size());
            });
            if (!done) return done;
        }
    }
    return runner.commit();
}

// Readers see the pass's rows from this transaction on, together with its finished run.
Result<void> publish(const PassDatabase& database, const std::string& project_id, std::int64_t pass,
                     const PersistOutcome& outcome, const std::string& errors_json) {
    const q::RunTotals totals{outcome.files_processed, outcome.nodes_upserted, outcome.edges_upserted,
                              outcome.nodes_deleted, outcome.edges_deleted};
    return in_turn(database, [&](db::Connection& connection) {
        return q::publish_topology_pass(connection, project_id, pass, outcome.run_id, errors_json, totals);
    });
}

std::string errors_json(const std::vector<std::string>& errors) {
    util::json::Writer writer;
    writer.begin_array();
    for (const auto& error : errors) writer.value(error);
    writer.end_array();
    return writer.take();
}

// After a failed write the pass's own leftovers are cleared at once when possible; what stays is
// invisible and cleared before the next pass writes.
void clear_leftovers(const PassDatabase& database, const PassBatching& limits, const std::string& project_id,
                     std::int64_t published) {
    if (auto settled = settle(database, limits, project_id, published); !settled) {
        logging::warn(kPersistTarget, "topology pass leftovers not cleared; the next pass clears them",
                      {{"project_id", project_id}, {"error", settled.error().to_string()}});
    }
}

}  // namespace

bool is_preserved_path(const std::vector<std::string>& unreadable_dirs, const std::set<std::string>& unreadable_files,
                       std::string_view path) {
    if (unreadable_files.contains(std::string(path))) return true;
    for (const std::string& dir : unreadable_dirs) {
        if (dir.empty()) return true;
        if (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/') return true;
    }
    return false;
}

Result<PersistOutcome> persist_topology_extraction(const PassDatabase& database, const ExtractorRegistry& registry,
                                                   const std::string& project_id,
                                                   services::changes::TopologyTrigger trigger, const WalkOutput& walk,
                                                   const PassBatching& batching) {
    // The run row is committed first, so a pass that fails later leaves it open (finished_at
    // null) as its trace.
    PersistOutcome outcome;
    std::int64_t published = 0;
    auto begun = in_turn(database, [&](db::Connection& connection) -> Result<void> {
        auto run = q::insert_topology_run(connection, project_id, services::changes::topology_trigger_text(trigger));
        if (!run) return fail(std::move(run.error()));
        auto pass = q::published_topology_pass(connection, project_id);
        if (!pass) return fail(std::move(pass.error()));
        outcome.run_id = std::move(run->id);
        published = *pass;
        return {};
    });
    if (!begun) return fail(std::move(begun.error()));
    if (auto settled = settle(database, batching, project_id, published); !settled) return fail(settled.error());

    auto stored = stored_topology(database, project_id);
    if (!stored) return fail(std::move(stored.error()));
    const PassPlan plan = plan_pass(registry, walk, *stored);

    outcome.errors = walk.errors;
    outcome.nodes_upserted = plan.counts.nodes_upserted;
    outcome.edges_upserted = plan.counts.edges_upserted;
    outcome.nodes_deleted = plan.counts.nodes_deleted;
    outcome.edges_deleted = plan.counts.edges_deleted;
    outcome.nodes_changed = plan.counts.nodes_changed;
    outcome.edges_changed = plan.counts.edges_changed;
    outcome.files_processed = static_cast<std::int64_t>(walk.files.size());
    const std::string errors = errors_json(walk.errors);

    if (plan.writes_nothing()) {
        // Nothing to publish: only the run is finished.
        const q::RunTotals totals{outcome.files_processed, outcome.nodes_upserted, outcome.edges_upserted,
                                  outcome.nodes_deleted, outcome.edges_deleted};
        auto finished = in_turn(database, [&](db::Connection& connection) {
            return q::finish_topology_run(connection, outcome.run_id, errors, totals);
        });
        if (!finished) return fail(finished.error());
        return outcome;
    }

    const std::int64_t pass = published + 1;
    {
        BatchRunner runner(database, batching, pass);
        if (auto written = write_plan(runner, project_id, *stored, plan); !written) {
            clear_leftovers(database, batching, project_id, published);
            return fail(written.error());
        }
    }
    if (auto done = publish(database, project_id, pass, outcome, errors); !done) {
        clear_leftovers(database, batching, project_id, published);
        return fail(done.error());
    }
    if (auto settled = settle(database, batching, project_id, pass); !settled) {
        // Readers already see the pass; the tables catch up before the next pass writes.
        logging::warn(kPersistTarget, "topology pass published but not yet settled; the next pass settles it",
                      {{"project_id", project_id}, {"error", settled.error().to_string()}});
    }
    return outcome;
}

}  // namespace kestrune::context_engine::topology
