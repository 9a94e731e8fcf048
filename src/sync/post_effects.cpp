#include "sync/post_effects.hpp"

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

bool stops_before_digest(std::string_view entity) {
    return entity == "taxonomy_entry" || entity == "context_edge" || entity == "file_mapping";
}

std::optional<MarkdownExport> export_part(std::string_view entity) {
    if (entity == "task" || entity == "phase") return MarkdownExport::PhaseFiles;
    if (entity == "hook") return MarkdownExport::HooksFile;
    if (entity == "decision") return MarkdownExport::DecisionsFile;
    if (entity == "project") return MarkdownExport::Full;
    return std::nullopt;
}

std::optional<std::string> text_member(const nlohmann::json* row, std::string_view key) {
    if (!row || !row->is_object()) return std::nullopt;
    auto found = row->find(key);
    if (found == row->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> lookup(const Result<std::optional<std::string>>& found) {
    if (!found) return std::nullopt;
    return *found;
}

std::optional<std::string> project_of_phase(db::Connection& connection, const std::optional<std::string>& phase_id) {
    if (!phase_id) return std::nullopt;
    return lookup(db::queries::phase_project_id(connection, *phase_id));
}

std::optional<std::string> project_of_task(db::Connection& connection, const std::optional<std::string>& task_id) {
    if (!task_id) return std::nullopt;
    return project_of_phase(connection, lookup(db::queries::task_phase_id(connection, *task_id)));
}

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
            const auto name = text_member(&op.payload, "name");
            if (name == "reorder_tasks") return op.entity_id;
            if (name == "set_task_status") return lookup(db::queries::task_phase_id(connection, op.entity_id)).value_or("");
            return {};
        }
        case OpKind::Create: {
            auto row = op.payload.is_object() ? op.payload.find("row") : op.payload.end();
            return row == op.payload.end() ? std::string() : text_member(&*row, "phase_id").value_or("");
        }
        case OpKind::Update: {
            auto patch = op.payload.is_object() ? op.payload.find("patch") : op.payload.end();
            const auto moved_to = patch == op.payload.end() ? std::nullopt : text_member(&*patch, "phase_id");
            const auto phase = text_member(before, "phase_id");
            if (moved_to && moved_to != phase) return {};
            return phase.value_or("");
        }
        case OpKind::Delete: return text_member(before, "phase_id").value_or("");
    }
    return {};
}

void update_search_index(const PostCommitSeams& seams, db::Connection& connection, const LocalOp& op) {
    if (!is_indexed(op.entity) || op.kind == OpKind::Domain) return;
    if (op.kind == OpKind::Delete) {
        // The row's delete trigger removed its entry inside the write's transaction: an entry that
        // is not there any more is the expected case, not a failure.
        auto removed = seams.remove_index(connection, op.entity, op.entity_id);
        if (!removed && removed.error().kind() != AppError::Kind::NotFound) {
            logging::warn(kFtsTarget, "FTS remove_index failed post-commit",
                          {{"entity", op.entity}, {"entity_id", op.entity_id}, {"error", removed.error().to_string()}});
        }
        return;
    }
    // The entry's delete and insert commit together: one sync to disk instead of one each, and no
    // reader of another connection sees the record without its entry in between.
    auto indexed = db::in_savepoint(connection, "search_entry", {kFtsTarget, "search entry: savepoint not rolled back"},
                                    [&] { return seams.reindex(connection, op.entity, op.entity_id); });
    if (!indexed) {
        logging::warn(kFtsTarget, "FTS reindex failed post-commit",
                      {{"entity", op.entity}, {"entity_id", op.entity_id}, {"error", indexed.error().to_string()}});
    }
}

}  // namespace

std::optional<ReceiptTrigger> owed_receipt_trigger(const LocalOp& op, bool remote,
                                                  const std::optional<nlohmann::json>& row_before) {
    if (op.entity != "task" || remote || op.kind != OpKind::Update) return std::nullopt;
    auto patch = op.payload.is_object() ? op.payload.find("patch") : op.payload.end();
    if (patch == op.payload.end() || !patch->is_object()) return std::nullopt;
    const auto status = text_member(&*patch, "status");
    if (!status || (*status != "done" && *status != "review")) return std::nullopt;
    const auto before = text_member(row_before ? &*row_before : nullptr, "status");
    if (before && *before == *status) return std::nullopt;
    return *status == "done" ? ReceiptTrigger::Done : ReceiptTrigger::Review;
}

std::string_view receipt_trigger_word(ReceiptTrigger trigger) {
    return trigger == ReceiptTrigger::Done ? "done" : "review";
}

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
    if (entity == "project") return op.entity_id;
    if (entity == "task") return project_of_phase(connection, text_member(row, "phase_id"));
    if (entity == "task_report" || entity == "task_comment") return project_of_task(connection, text_member(row, "task_id"));
    if (entity == "hook" || entity == "phase" || entity == "decision" || entity == "context_node" ||
        entity == "enforcement_proposal") {
        return text_member(row, "project_id");
    }
    return std::nullopt;
}

void run_post_commit_effects(const PostCommitContext& context, const LocalOp& op,
                             const std::optional<nlohmann::json>& row_before) {
    const auto seams = post_commit_seams();
    db::Connection& db = context.db;

    update_search_index(*seams, db, op);

    if (op.entity == "project" && (op.kind == OpKind::Create || op.kind == OpKind::Update)) {
        if (auto synced = seams->sync_project_spec_nodes(db, op.entity_id); !synced) {
            logging::warn(kEffectsTarget, "spec_node_sync failed post-commit",
                          {{"project_id", op.entity_id}, {"error", synced.error().to_string()}});
        }
    }

    if (op.kind == OpKind::Update) {
        if (auto checked = seams->auto_snapshot_if_due(db, context.version_db); !checked) {
            logging::warn(kEffectsTarget, "auto-snapshot event count check failed post-commit",
                          {{"error", checked.error().to_string()}});
        }
    }

    if (stops_before_digest(op.entity)) return;

    if (auto project_id = resolve_effect_project_id(db, op, row_before)) {
        seams->rebuild_session_digest(db, context.data_dir, *project_id);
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
        if (auto exported = seams->export_markdown(db, *part, *project_id, phase_id); !exported) {
            logging::warn(kEffectsTarget, "markdown export failed post-commit",
                          {{"entity", op.entity}, {"entity_id", op.entity_id}, {"error", exported.error().to_string()}});
        }
    } else {
        logging::warn(kEffectsTarget, "could not resolve project_id for markdown export post-commit",
                      {{"entity", op.entity}, {"entity_id", op.entity_id}});
    }

    const auto trigger = owed_receipt_trigger(op, context.remote, row_before);
    if (!trigger) return;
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
