/*
 * Brings the data derived from an operation up to date in two stages: the search entry inside the
 * caller's open transaction, then the other effects once the operation has committed. The work
 * itself goes through the object that post_commit_seams returns; the code here decides which
 * effects an operation needs, and for which project and phase, from its payload, the row as it was
 * before, and lookups by parent id. A markdown export runs at once, unless a
 * GatheredMarkdownExports lives on the thread: then it is parked in a thread-local list that the
 * gatherer's destructor works through.
 */
#include "sync/post_effects.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/queries/sync_domain.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "sync/effect_seams.hpp"

namespace kestrune::sync {

namespace {

constexpr std::string_view kFtsTarget = "kestrune_lib::services::sync::post::post_fts";
constexpr std::string_view kEffectsTarget = "kestrune_lib::services::sync::post::post_effects";

bool is_indexed(std::string_view entity) {
    return entity == "task" || entity == "phase" || entity == "project" || entity == "context_node";
}

// Outside domain operations resolve_effect_project_id has no branch for these entities, so going
// on to the digest would log an unresolved project for each ordinary write of them.
bool stops_before_digest(std::string_view entity) {
    return entity == "taxonomy_entry" || entity == "context_edge" || entity == "file_mapping";
}

// An entity without a part ends run_post_commit_effects right after the digest. The receipt step
// lies behind that return too, which works because a task, the one entity that can owe a receipt,
// has a part.
std::optional<MarkdownExport> export_part(std::string_view entity) {
    if (entity == "task" || entity == "phase") return MarkdownExport::PhaseFiles;
    if (entity == "hook") return MarkdownExport::HooksFile;
    if (entity == "decision") return MarkdownExport::DecisionsFile;
    if (entity == "project") return MarkdownExport::Full;
    return std::nullopt;
}

// Takes a pointer so that callers can hand over a row they may not have. A null pointer, a value
// that is no object, a missing key and a member that is no string (JSON null included) all give
// none; an empty string counts as present.
std::optional<std::string> text_member(const nlohmann::json* row, std::string_view key) {
    if (!row || !row->is_object()) return std::nullopt;
    auto found = row->find(key);
    if (found == row->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Folds a failed query and an absent value into the same none. The error text is dropped here, so
// the later warning can say only that the project was not resolved.
std::optional<std::string> lookup(const Result<std::optional<std::string>>& found) {
    if (!found) return std::nullopt;
    return *found;
}

std::optional<std::string> project_of_phase(db::Connection& connection, const std::optional<std::string>& phase_id) {
    if (!phase_id) return std::nullopt;
    return lookup(db::queries::phase_project_id(connection, *phase_id));
}

// Two hops, task to phase to project. A none from the first hop passes through project_of_phase
// without a second query.
std::optional<std::string> project_of_task(db::Connection& connection, const std::optional<std::string>& task_id) {
    if (!task_id) return std::nullopt;
    return project_of_phase(connection, lookup(db::queries::task_phase_id(connection, *task_id)));
}

// A domain operation is resolved by its name, because the name decides what entity_id refers to: a
// task for set_task_status, a phase for reorder_tasks, a proposal for the accept and reject pair.
// A name not listed here resolves to no project, and the effects that need one log a warning.
std::optional<std::string> domain_project_id(db::Connection& connection, const LocalOp& op) {
    const auto name = text_member(&op.payload, "name");
    if (!name) return std::nullopt;
    if (*name == "set_task_status") return project_of_task(connection, op.entity_id);
    if (*name == "reorder_tasks") return project_of_phase(connection, op.entity_id);
    if (*name == "accept_proposal" || *name == "reject_proposal") {
        return lookup(db::queries::proposal_project_id(connection, op.entity_id));
    }
    return std::nullopt;
}

// The one phase whose markdown file a task or phase write changed; empty when that is not one
// phase (a task moved between phases, or a row that no longer says): then every phase file.
std::string changed_phase_id(db::Connection& connection, const LocalOp& op,
                             const std::optional<nlohmann::json>& row_before) {
    if (op.entity == "phase") return op.entity_id;
    if (op.entity != "task") return {};
    const nlohmann::json* before = row_before ? &*row_before : nullptr;
    switch (op.kind) {
        case OpKind::Domain: {
            // A missing name compares unequal to both literals and falls through to the empty id.
            // For reorder_tasks the entity is "task" but entity_id is already the phase, so it is
            // returned without a lookup.
            const auto name = text_member(&op.payload, "name");
            if (name == "reorder_tasks") return op.entity_id;
            if (name == "set_task_status") return lookup(db::queries::task_phase_id(connection, op.entity_id)).value_or("");
            return {};
        }
        case OpKind::Create: {
            // A payload that is no object and one without a row both land on end(), and so on the
            // empty id, which widens the export to every phase file.
            auto row = op.payload.is_object() ? op.payload.find("row") : op.payload.end();
            return row == op.payload.end() ? std::string() : text_member(&*row, "phase_id").value_or("");
        }
        case OpKind::Update: {
            auto patch = op.payload.is_object() ? op.payload.find("patch") : op.payload.end();
            const auto moved_to = patch == op.payload.end() ? std::nullopt : text_member(&*patch, "phase_id");
            // With "p1" in the row before, a patch to "p2" gives the empty id, since both files
            // changed; a patch that repeats "p1" or leaves phase_id out gives "p1". Without a row
            // before, a patch that names a phase counts as a move.
            const auto phase = text_member(before, "phase_id");
            if (moved_to && moved_to != phase) return {};
            return phase.value_or("");
        }
        case OpKind::Delete: return text_member(before, "phase_id").value_or("");
    }
    return {};
}

// What the session digest shows: the project record, its decisions and context nodes (the
// architecture overview and the spec map's age), and its active ticket, that is which task it is
// and that task's name. A write that can change none of these leaves its rebuild for later; when
// the digest comes to show something else, this follows it.
bool digest_can_show(db::Connection& connection, const LocalOp& op, std::string_view project_id) {
    const std::string_view entity = op.entity;
    if (entity == "project" || entity == "decision" || entity == "context_node") return true;
    if (op.kind == OpKind::Domain) {
        // A reorder changes no ticket; a status move can move the ticket, and settling a proposal
        // writes the project's constraints or decisions.
        return text_member(&op.payload, "name") != "reorder_tasks";
    }
    // A deleted phase takes its tasks, the ticket among them, with it.
    if (entity == "phase") return op.kind == OpKind::Delete;
    // What remains, such as hooks, reports and comments, is not shown in the digest and can wait.
    if (entity != "task") return false;
    switch (op.kind) {
        // The project's ticket is a reference: it never names a task that does not exist yet.
        case OpKind::Create: return false;
        // The reference is gone with the row, so whether it was the ticket cannot be told.
        case OpKind::Delete: return true;
        case OpKind::Update: break;
        case OpKind::Domain: return true;
    }
    auto patch = op.payload.is_object() ? op.payload.find("patch") : op.payload.end();
    // A status move drags the project's ticket along (sync/apply.cpp).
    if (patch != op.payload.end() && patch->is_object() && patch->contains("status")) return true;
    auto active = db::queries::read_active_task_id(connection, project_id);
    // A failed read counts as yes: that costs one early rebuild, while a no could leave a changed
    // ticket name out of the digest until the later one. With "t3" active, renaming "t7" gives no
    // and renaming "t3" gives yes.
    return !active || *active == op.entity_id;
}

// The operation is null when a gatherer runs the export, since one gathered export can stand for
// several operations and none of them can be named as its source.
void log_export_failure(const LocalOp* op, const AppError& error) {
    if (op) {
        logging::warn(kEffectsTarget, "markdown export failed post-commit",
                      {{"entity", op->entity}, {"entity_id", op->entity_id}, {"error", error.to_string()}});
    } else {
        logging::warn(kEffectsTarget, "markdown export failed post-commit", {{"error", error.to_string()}});
    }
}

}  // namespace

// Completed ahead of the gatherer's constructor and destructor, because the unique_ptr needs the
// full type to delete it. The whole tuple is the key for duplicates: the same project and part
// with phase "p1" and with an empty phase are two separate exports.
struct GatheredMarkdownExports::Owed {
    using Export = std::tuple<MarkdownExport, std::string, std::string>;  // part, project, phase
    std::vector<Export> exports;                                          // in the order first owed
};

namespace {

// Points into the list of the gatherer that came first on this thread and does not own it. Null
// means exports run at once.
thread_local GatheredMarkdownExports::Owed* gathering = nullptr;

}  // namespace

GatheredMarkdownExports::GatheredMarkdownExports(db::Connection& db) : db_(db) {
    // Leaving owed_ empty is how a nested gatherer remembers that the list belongs to another.
    if (gathering) return;
    owed_ = std::make_unique<Owed>();
    gathering = owed_.get();
}

// Must run on the thread that constructed it, because the pointer it clears is thread-local, and
// while the connection behind db_ is still alive.
GatheredMarkdownExports::~GatheredMarkdownExports() {
    // A nested gatherer leaves the pointer alone, so the outer one goes on gathering after it
    // ends.
    if (!owed_) return;
    // Cleared before the loop: an export owed while these run is then done at once instead of
    // growing the vector being walked.
    gathering = nullptr;
    const auto seams = post_commit_seams();
    for (const auto& [part, project_id, phase_id] : owed_->exports) {
        if (auto exported = seams->export_markdown(db_, part, project_id, phase_id); !exported) {
            log_export_failure(nullptr, exported.error());
        }
    }
}

std::optional<ReceiptTrigger> owed_receipt_trigger(const LocalOp& op, bool remote,
                                                  const std::optional<nlohmann::json>& row_before) {
    if (op.entity != "task" || remote || op.kind != OpKind::Update) return std::nullopt;
    auto patch = op.payload.is_object() ? op.payload.find("patch") : op.payload.end();
    if (patch == op.payload.end() || !patch->is_object()) return std::nullopt;
    const auto status = text_member(&*patch, "status");
    if (!status || (*status != "done" && *status != "review")) return std::nullopt;
    // From "review" to "done" gives Done; from "done" to "done" gives none, so saving a finished
    // task again queues no second build. When the earlier status is unknown, the patch counts as a
    // move.
    const auto before = text_member(row_before ? &*row_before : nullptr, "status");
    if (before && *before == *status) return std::nullopt;
    return *status == "done" ? ReceiptTrigger::Done : ReceiptTrigger::Review;
}

std::string_view receipt_trigger_word(ReceiptTrigger trigger) {
    return trigger == ReceiptTrigger::Done ? "done" : "review";
}

// A create is read from the row in its payload; an update or delete is read from row_before, so
// callers must pass the row as it stood before the write. An update therefore resolves through the
// parent the row had then, even if the patch names another.
std::optional<std::string> resolve_effect_project_id(db::Connection& connection, const LocalOp& op,
                                                     const std::optional<nlohmann::json>& row_before) {
    if (op.kind == OpKind::Domain) return domain_project_id(connection, op);
    const nlohmann::json* row = nullptr;
    if (op.kind == OpKind::Create) {
        if (auto r = op.payload.is_object() ? op.payload.find("row") : op.payload.end(); r != op.payload.end()) row = &*r;
    } else if (row_before) {
        row = &*row_before;
    }
    const std::string_view entity = op.entity;
    // A project is its own answer and needs no row, so it resolves even when row_before is
    // missing.
    if (entity == "project") return op.entity_id;
    // Tasks store only their phase, and reports and comments only their task, so these need one
    // and two lookups; the entities further down carry project_id themselves and need none.
    if (entity == "task") return project_of_phase(connection, text_member(row, "phase_id"));
    if (entity == "task_report" || entity == "task_comment") return project_of_task(connection, text_member(row, "task_id"));
    if (entity == "hook" || entity == "phase" || entity == "decision" || entity == "context_node" ||
        entity == "enforcement_proposal") {
        return text_member(row, "project_id");
    }
    return std::nullopt;
}

void write_search_entry(db::Connection& connection, const LocalOp& op) {
    const auto seams = post_commit_seams();
    // A domain operation leaves the index alone, even when its entity is a task.
    if (!is_indexed(op.entity) || op.kind == OpKind::Domain) return;
    if (op.kind == OpKind::Delete) {
        // The row's delete trigger already removed its entry: an entry that is not there any more
        // is the expected case, not a failure.
        auto removed = seams->remove_index(connection, op.entity, op.entity_id);
        if (!removed && removed.error().kind() != AppError::Kind::NotFound) {
            logging::warn(kFtsTarget, "FTS remove_index failed post-commit",
                          {{"entity", op.entity}, {"entity_id", op.entity_id}, {"error", removed.error().to_string()}});
        }
        return;
    }
    // In a savepoint of its own: an entry that cannot be written is undone alone, and the write
    // it belongs to still commits.
    auto indexed = db::in_savepoint(connection, "search_entry", {kFtsTarget, "search entry: savepoint not rolled back"},
                                    [&] { return seams->reindex(connection, op.entity, op.entity_id); });
    if (!indexed) {
        logging::warn(kFtsTarget, "FTS reindex failed post-commit",
                      {{"entity", op.entity}, {"entity_id", op.entity_id}, {"error", indexed.error().to_string()}});
    }
}

// Call it after the commit and outside any expectation of a result. The steps sit behind early
// returns, so moving one changes which entities reach it, not just when it runs.
void run_post_commit_effects(const PostCommitContext& context, const LocalOp& op,
                             const std::optional<nlohmann::json>& row_before) {
    const auto seams = post_commit_seams();
    db::Connection& db = context.db;

    if (op.entity == "project" && (op.kind == OpKind::Create || op.kind == OpKind::Update)) {
        if (auto synced = seams->sync_project_spec_nodes(db, op.entity_id); !synced) {
            logging::warn(kEffectsTarget, "spec_node_sync failed post-commit",
                          {{"project_id", op.entity_id}, {"error", synced.error().to_string()}});
        }
    }

    // Placed ahead of the return below so that updates of the entities which stop there are
    // checked too. version_db may be null and is passed on as it is.
    if (op.kind == OpKind::Update) {
        if (auto checked = seams->auto_snapshot_if_due(db, context.version_db); !checked) {
            logging::warn(kEffectsTarget, "auto-snapshot event count check failed post-commit",
                          {{"error", checked.error().to_string()}});
        }
    }

    if (stops_before_digest(op.entity)) return;

    // Not resolving the project skips the digest alone; the export below still makes its own
    // attempt.
    if (auto project_id = resolve_effect_project_id(db, op, row_before)) {
        if (digest_can_show(db, op, *project_id)) {
            seams->rebuild_session_digest(db, context.data_dir, *project_id);
        } else {
            seams->rebuild_session_digest_later(db, context.data_dir, *project_id);
        }
        if (op.entity == "project") seams->rebuild_related_project_digests(db, context.data_dir, *project_id);
    } else {
        logging::warn(kEffectsTarget, "could not resolve project_id for session digest post-commit",
                      {{"entity", op.entity}, {"entity_id", op.entity_id}});
    }

    const auto part = export_part(op.entity);
    if (!part) return;
    if (auto project_id = resolve_effect_project_id(db, op, row_before)) {
        const std::string phase_id =
            *part == MarkdownExport::PhaseFiles ? changed_phase_id(db, op, row_before) : std::string();
        // Three task updates in one phase add one entry: the first is pushed and the next two are
        // found. The gathered export later runs on the gatherer's connection, not on the one in
        // this context.
        if (gathering) {
            GatheredMarkdownExports::Owed::Export owed{*part, *project_id, phase_id};
            if (std::find(gathering->exports.begin(), gathering->exports.end(), owed) == gathering->exports.end()) {
                gathering->exports.push_back(std::move(owed));
            }
        } else if (auto exported = seams->export_markdown(db, *part, *project_id, phase_id); !exported) {
            log_export_failure(&op, exported.error());
        }
    } else {
        logging::warn(kEffectsTarget, "could not resolve project_id for markdown export post-commit",
                      {{"entity", op.entity}, {"entity_id", op.entity_id}});
    }

    const auto trigger = owed_receipt_trigger(op, context.remote, row_before);
    if (!trigger) return;
    // The entity id can be passed as the task id because a trigger exists only for task updates.
    if (auto project_id = resolve_effect_project_id(db, op, row_before)) {
        if (auto queued = seams->queue_receipt_build(db, *project_id, op.entity_id, *trigger); !queued) {
            logging::warn(kEffectsTarget, "receipt build could not be queued post-commit",
                          {{"entity_id", op.entity_id}, {"error", queued.error().to_string()}});
        }
    } else {
        logging::warn(kEffectsTarget, "could not resolve project_id for receipt post-commit", {{"entity_id", op.entity_id}});
    }
}

}  // namespace kestrune::sync
