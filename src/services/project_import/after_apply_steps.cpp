/*
 * Runs the follow-up work of an import on a connection the caller already holds, and separately
 * offers a topology request. `run_steps_after_apply` returns an error only while it updates the
 * scan status; from then on errors go through `warn_step` and the function carries on. Later steps
 * read what earlier ones wrote, so their order matters: the document imports fill project fields
 * before the mirror nodes are synced, and the search index comes after both. Counts and field
 * names from the document imports are left in the caller's `ApplyResult`.
 */
#include "services/project_import/after_apply_steps.hpp"

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "db/queries/context_nodes.hpp"
#include "db/queries/repo_connections.hpp"
#include "db/schema/foreign_steps.hpp"
#include "hook_install/hook_seeder.hpp"
#include "integrations/digest/digest_writer.hpp"
#include "logging/log.hpp"
#include "services/changes/change_channels.hpp"
#include "services/drift/drift_baseline.hpp"
#include "services/monitor/project_root.hpp"
#include "services/context/sanitiser.hpp"
#include "services/project_import/apply_items.hpp"
#include "services/project_import/import_content.hpp"
#include "services/spec_nodes/spec_node_sync.hpp"
#include "sync/local_write.hpp"

namespace kestrune::services::project_import {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::api::handlers::project_import";

void warn_step(std::string_view message, const std::string& project_id, const AppError& error) {
    logging::warn(kTarget, message, {{"project_id", project_id}, {"error", error.to_string()}});
}

// The connected folder, read anew for each step that needs it; a failed read skips the step.
std::optional<std::filesystem::path> connected_root(db::Connection& held, const std::string& project_id) {
    auto connection = db::queries::repo_connection_for_project(held, project_id);
    // A read error and a project without a connection look the same to the caller: both give none.
    if (!connection || !*connection) return std::nullopt;
    return std::filesystem::path((*connection)->path);
}

// Nodes still holding a scan wrapper (written before the apply unwrapped contents) get its text.
// The text is checked again: JSON escapes can hide a phrase the sanitiser would block, and such a
// node keeps its wrapper.
Result<void> unwrap_wrapped_nodes(db::Connection& held, const sync::LocalWriteRoad& road,
                                  const std::string& project_id) {
    auto nodes = db::queries::list_project_context_nodes(held, project_id);
    if (!nodes) return fail(nodes.error());
    for (const auto& node : *nodes) {
        auto text = unwrap_import_content(node.content);
        // Three cases leave a node as it is: no wrapper was found, the sanitiser blocks the
        // unwrapped text, or the text holds characters that `unseen_char_reason` objects to.
        if (!text || context::sanitize_context_content(*text).blocked() || unseen_char_reason(*text)) continue;
        // The update needs the current row as its base, so it is read here instead of being built
        // from the listed node. A row that is no longer there is passed over.
        auto base = road.read_row(held, "context_node", node.id);
        if (!base) return fail(base.error());
        if (!*base) continue;
        nlohmann::json patch = nlohmann::json::object();
        // The patch names only the content, so the other fields of the node are not part of the
        // write.
        patch["content"] = std::move(*text);
        auto written = road.update(held, project_id, "context_node", node.id, std::move(patch), std::move(**base),
                                   sync::WriteActor{"system", "import"});
        if (!written) return fail(written.error());
    }
    return {};
}

// Mirror nodes follow the project fields the document imports may just have filled; the search
// entries are rebuilt after them so that every imported node is findable.
Result<void> sync_spec_nodes_and_reindex(db::Connection& held, const sync::LocalWriteRoad& road,
                                         const std::string& project_id) {
    // An error in one step ends the chain, so the search entries are rebuilt only after the sync
    // and the unwrapping both succeeded. The caller logs the error as a single warning.
    if (auto ok = spec_nodes::sync_project_spec_nodes(held, project_id); !ok) return ok;
    if (auto ok = unwrap_wrapped_nodes(held, road, project_id); !ok) return ok;
    return db::schema::reindex_project_search(held, project_id);
}

}  // namespace

Result<void> run_steps_after_apply(db::Connection& held, const sync::LocalWriteRoad& road,
                                   const DocumentImports& documents, const std::string& project_id,
                                   std::span<const db::queries::IngestionItem> items, ApplyResult& result) {
    auto connection = db::queries::repo_connection_for_project(held, project_id);
    if (!connection) return fail(connection.error());
    // No connection is not an error here: the status is skipped and the document imports below
    // still run.
    if (*connection) {
        if (auto ok = db::queries::set_repo_scan_status(held, (*connection)->id, "complete"); !ok) return ok;
    }

    // Both document imports are optional callables; an empty one is skipped without a warning.
    if (documents.decisions) {
        if (auto recorded = documents.decisions(held, road, project_id, items); !recorded) {
            warn_step("decisions_importer failed (non-fatal)", project_id, recorded.error());
        } else {
            // Set only on success, so after a failure the result keeps the value it came in with.
            result.decisions_imported = *recorded;
        }
    }
    if (documents.enrichment) {
        if (auto written = documents.enrichment(held, road, project_id, items); !written) {
            warn_step("project_enrichment failed (non-fatal)", project_id, written.error());
        } else {
            result.project_fields_set = std::move(*written);
        }
    }
    // The three steps that need the folder each look it up for themselves, so a failed lookup
    // costs only that step.
    if (auto root = connected_root(held, project_id)) {
        if (auto ok = ::kestrune::hook_install::seed_hooks_from_settings(held, project_id, *root); !ok) {
            warn_step("hook_seeder failed (non-fatal)", project_id, ok.error());
        }
    }
    if (auto ok = sync_spec_nodes_and_reindex(held, road, project_id); !ok) {
        warn_step("spec backfill after import failed (non-fatal)", project_id, ok.error());
    }
    if (auto root = connected_root(held, project_id)) {
        if (auto ok = drift::refresh_drift_baseline(held, project_id, *root); !ok) {
            warn_step("drift baseline capture failed (non-fatal)", project_id, ok.error());
        }
    }
    if (auto root = connected_root(held, project_id)) {
        monitor::remember_project_root(project_id, *root);
        integrations::digest::write_session_digest(held, *root, project_id, true);
    }
    // Reached even when several steps only warned, so success here does not mean that every step
    // did its work.
    return {};
}

void request_topology_after_apply(changes::ChangeChannels* channels, const std::string& project_id) {
    // Stays empty when there are no channels, which keeps "not offered" apart from an offer that
    // was refused.
    std::optional<core::TrySend> sent;
    if (channels) sent = channels->offer_topology({project_id, {}, changes::TopologyTrigger::Apply});
    if (sent == core::TrySend::Sent) return;
    // A missing pipeline is worded like a closed one; only `Full` gets its own text.
    const char* refusal = !sent ? "channel closed" : sent == core::TrySend::Full ? "no available capacity" : "channel closed";
    logging::warn(kTarget, "topology derive queue full after apply", {{"error", refusal}, {"project_id", project_id}});
}

}  // namespace kestrune::services::project_import
