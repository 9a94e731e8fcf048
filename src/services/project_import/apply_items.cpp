/*
 * Applies the chosen items of a scan to a project as context nodes, file mappings, tech stack
 * entries and relationship edges. `apply_items` takes the database lock for the whole run and
 * calls `apply_scan_items`, which lists the items and passes them to one `ItemApplier`. The
 * applier removes orphans first, then creates or updates nodes, and writes the collected tech
 * stack last; its `ApplyResult` gathers the counts along the way. Edges and the follow-up steps
 * come after that because they work on the finished nodes. An error returned by any of these
 * stages ends the run, while some failed orphan deletions are only logged.
 */
#include "services/project_import/apply_items.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/queries/context_nodes.hpp"
#include "db/queries/file_mappings.hpp"
#include "db/queries/ingestion_records.hpp"
#include "db/row_id.hpp"
#include "logging/log.hpp"
#include "services/changes/change_channels.hpp"
#include "services/context/node_store.hpp"
#include "services/context/sanitiser.hpp"
#include "services/project_import/after_apply_steps.hpp"
#include "services/project_import/decision_import.hpp"
#include "services/project_import/document_enrichment.hpp"
#include "services/project_import/import_content.hpp"
#include "services/project_import/relationship_edges.hpp"
#include "services/spec_nodes/mirror_names.hpp"
#include "sync/local_write.hpp"

namespace kestrune::services::project_import {

namespace {

namespace queries = db::queries;
using db::queries::IngestionItem;

constexpr std::string_view kTarget = "kestrune_lib::api::handlers::project_import";
constexpr const char* kHolder = "project_import::apply_items";
constexpr sync::WriteActor kImportActor{"system", "import"};
constexpr std::string_view kWithheldTitleName = "Imported item (title withheld)";

// The identity of a glob text, as the mapping table's expression index has it: backslashes as
// slashes, spaces trimmed, ASCII lower-cased.
std::string glob_identity(std::string_view glob) {
    while (!glob.empty() && glob.front() == ' ') glob.remove_prefix(1);
    while (!glob.empty() && glob.back() == ' ') glob.remove_suffix(1);
    // Only plain spaces at the ends are cut and only ASCII letters are lowered; other bytes stay
    // as they are. For example, " Docs\Guide.MD " becomes "docs/guide.md".
    std::string out(glob);
    for (char& c : out) {
        if (c == '\\') c = '/';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string json_text(const nlohmann::json& value) {
    // Compact output. With the `replace` handler, invalid UTF-8 in an imported text becomes a
    // replacement character; the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Every mapping of the project whose glob has the identity of `glob`, oldest first.
Result<std::vector<queries::FileMapping>> mappings_of_glob(db::Connection& held, const std::string& project_id,
                                                           const std::string& glob) {
    auto all = queries::list_project_file_mappings(held, project_id);
    if (!all) return fail(all.error());
    const std::string identity = glob_identity(glob);
    std::vector<queries::FileMapping> same;
    for (auto& mapping : *all) {
        // The comparison uses the identity on both sides, so mappings that differ only in case or
        // slash direction are all returned, with their own spelling untouched.
        if (glob_identity(mapping.glob_pattern) == identity) same.push_back(std::move(mapping));
    }
    return same;
}

// One applier serves one run. It keeps references to the connection, the write road and the
// project id, so all three must outlive it. The calls depend on order: `merge_tech_stack` writes
// what `apply` collected, so it has to follow the last item.
class ItemApplier {
public:
    ItemApplier(db::Connection& held, const sync::LocalWriteRoad& road, const std::string& project_id)
        : held_(held), road_(road), project_id_(project_id) {}

    Result<void> remove_orphan(const IngestionItem& item);
    Result<void> apply(const IngestionItem& item);
    Result<void> merge_tech_stack();
    // Handed out as a mutable reference so that the caller can add the edge count and the results
    // of the later steps, and finally move the whole out.
    ApplyResult& result() { return result_; }

private:
    // What goes into the node row. Both fields are filled even for a blocked item, so the callers
    // write the row without a special case.
    struct Screened {
        std::string name;
        std::string content;
    };
    // The node's name and content after the sanitiser; a blocked title or text is counted,
    // named in the answer and replaced.
    Screened screen(const IngestionItem& item, std::string_view text, std::string_view blocked_message,
                    std::string_view suspicious_message);
    Result<void> update_node(const IngestionItem& item, const std::string& node_id, bool same_spelling,
                             std::string_view text);
    Result<void> create_node(const IngestionItem& item, std::string_view node_type, std::string_view text);
    Result<void> respell(const std::string& glob);

    db::Connection& held_;
    const sync::LocalWriteRoad& road_;
    const std::string& project_id_;
    ApplyResult result_;
    // Filled by `apply` and written in one go by `merge_tech_stack`, so that several tech stack
    // items lead to a single project update.
    std::vector<nlohmann::json> imported_stack_;
};

// Deletes the mappings of a vanished file and then its node, if nothing else maps to that node. A
// failed delete is logged and returned as success, so one stubborn row does not end the apply; a
// failed mapping or usage query does end it.
Result<void> ItemApplier::remove_orphan(const IngestionItem& item) {
    const std::string& path = item.source_path;
    auto found = queries::find_mapping_by_glob(held_, project_id_, path);
    if (!found) return fail(found.error());
    if (!*found) return {};
    // The node id is copied out now because it is still needed after the mapping rows are gone.
    const std::string node_id = (*found)->context_node_id;
    auto mappings = mappings_of_glob(held_, project_id_, path);
    if (!mappings) return fail(mappings.error());
    for (const auto& mapping : *mappings) {
        auto removed = road_.remove(held_, project_id_, "file_mapping", mapping.id, kImportActor);
        if (!removed) {
            logging::warn(kTarget, "orphan mapping delete failed (non-fatal, continuing)",
                          {{"node_id", node_id}, {"source_path", path}, {"error", removed.error().to_string()}});
            // Leaves before the node is touched, so the node is not deleted while one of its
            // mappings may remain. Mappings already removed stay counted.
            return {};
        }
        ++result_.mappings_deleted;
    }
    auto still_mapped = queries::node_has_file_mapping(held_, project_id_, node_id);
    if (!still_mapped) return fail(still_mapped.error());
    // A node mapped from both docs/a.md and docs/b.md survives when only the first is orphaned.
    if (*still_mapped) return {};
    auto node = queries::load_context_node(held_, node_id);
    if (!node) {
        logging::warn(kTarget, "orphan node lookup failed after mapping delete (non-fatal, continuing)",
                      {{"node_id", node_id}, {"error", node.error().to_string()}});
        return {};
    }
    // The nodes that mirror the project's own fields belong to the project, not to the import.
    if (spec_nodes::is_spec_mirror_node_name(node->name)) return {};
    auto removed = road_.remove(held_, project_id_, "context_node", node_id, kImportActor);
    if (!removed) {
        logging::warn(kTarget, "orphan delete failed (non-fatal, continuing)",
                      {{"node_id", node_id}, {"source_path", path}, {"error", removed.error().to_string()}});
        return {};
    }
    // Counted only after the delete succeeded, like the mappings above.
    ++result_.nodes_deleted;
    return {};
}

// Checks title and text separately, then combines the two verdicts into one outcome. A blocked
// item is not rejected: the caller still writes a node, with a placeholder for its content.
ItemApplier::Screened ItemApplier::screen(const IngestionItem& item, std::string_view text,
                                          std::string_view blocked_message, std::string_view suspicious_message) {
    Screened out{import_node_name(item.title), std::string(text)};
    // Titles become node names that agents read, so they pass the same check as the content.
    context::SanitizeVerdict title = context::sanitize_context_content(item.title);
    context::SanitizeVerdict verdict = context::sanitize_context_content(text);
    const auto withhold_unseen = [](std::string_view screened, context::SanitizeVerdict& found) {
        // A verdict that is already blocked keeps its own reason; a merely suspicious one can
        // still be raised to blocked here.
        if (found.blocked()) return;
        if (auto reason = unseen_char_reason(screened)) found = {context::SanitizeVerdict::Kind::Blocked, std::move(*reason)};
    };
    withhold_unseen(item.title, title);
    withhold_unseen(text, verdict);
    if (title.blocked()) out.name = std::string(kWithheldTitleName);
    // A blocked title withholds the content too, even when the text itself passed. When both are
    // blocked, the reason of the text is the one reported.
    if (!verdict.blocked() && title.blocked()) verdict = title;
    if (verdict.blocked()) {
        // The limit applies to the list of reasons only; `nodes_skipped` below goes on counting
        // past it.
        if (result_.skipped_reasons.size() < kMaxSkippedReasons) {
            result_.skipped_reasons.push_back(fmt::format("{}: {}", item.title, verdict.reason));
        }
        logging::warn(kTarget, blocked_message,
                      {{"item_id", item.id}, {"title", item.title}, {"reason", verdict.reason}});
        out.content = withheld_content_placeholder(verdict.reason, item.source_path);
        // Such an item is counted twice on purpose of the flow: here, and again as created or
        // updated once its placeholder is written.
        ++result_.nodes_skipped;
    } else if (verdict.suspicious()) {
        logging::warn(kTarget, suspicious_message,
                      {{"item_id", item.id}, {"title", item.title}, {"reason", verdict.reason}});
    }
    return out;
}

// Brings every mapping that means the same path to the exact spelling of the scanned file. With
// the item at docs/Guide.md, a mapping written docs\guide.md is rewritten.
Result<void> ItemApplier::respell(const std::string& glob) {
    auto mappings = mappings_of_glob(held_, project_id_, glob);
    if (!mappings) return fail(mappings.error());
    for (const auto& mapping : *mappings) {
        // A mapping that already has the right spelling needs no write.
        if (mapping.glob_pattern == glob) continue;
        auto base = road_.read_row(held_, "file_mapping", mapping.id);
        if (!base) return fail(base.error());
        // The row may have gone since the listing; then there is nothing to rewrite and the rest
        // continues.
        if (!*base) continue;
        nlohmann::json patch = nlohmann::json::object();
        patch["glob_pattern"] = glob;
        auto written =
            road_.update(held_, project_id_, "file_mapping", mapping.id, std::move(patch), std::move(**base), kImportActor);
        if (!written) return fail(written.error());
    }
    return {};
}

bool under_superpowers(std::string_view source_path) {
    // Works on the identity, so case and backslashes do not matter, and the folder may stand
    // anywhere in the path. The slash in the search text keeps out a file such as superpowers.md.
    return glob_identity(source_path).find("superpowers/") != std::string::npos;
}

// Refreshes the node an earlier import or the developer already has for this item. The order is
// screen, read the row, write the content, then fix the mapping spelling; the update is counted
// only when all of it succeeded.
Result<void> ItemApplier::update_node(const IngestionItem& item, const std::string& node_id, bool same_spelling,
                                      std::string_view text) {
    const Screened screened =
        screen(item, text,
               "content blocked by sanitizer during rescan-apply update; node updated to inert placeholder instead "
               "of erroring",
               "rescan-apply update: content flagged Suspicious by sanitizer (persisting anyway)");
    auto base = road_.read_row(held_, "context_node", node_id);
    if (!base) return fail(base.error());
    // A mapping that leads to no node is an error here and ends the apply, unlike the vanished row
    // that `respell` passes over.
    if (!*base) return fail(AppError::internal("context_node not found: " + node_id));
    // Only the content follows the file; name, scope and mappings are the developer's by now.
    nlohmann::json patch = nlohmann::json::object();
    patch["content"] = screened.content;
    // Other nodes keep the type they have; the category of the item is not consulted on an update.
    if (under_superpowers(item.source_path)) patch["type"] = "standard";
    auto written =
        road_.update(held_, project_id_, "context_node", node_id, std::move(patch), std::move(**base), kImportActor);
    if (!written) return fail(written.error());
    // An item without a path was found by its title, so it has no spelling to correct.
    if (!item.source_path.empty() && !same_spelling) {
        if (auto ok = respell(item.source_path); !ok) return ok;
    }
    ++result_.nodes_updated;
    return {};
}

// Writes a new node and, for an item with a source path, the mapping that lets the next import
// find it again. The node is written first because the mapping refers to its id.
Result<void> ItemApplier::create_node(const IngestionItem& item, std::string_view node_type, std::string_view text) {
    // Both checks run before the screening, so an item refused for its type or scope changes no
    // count and logs no sanitiser warning.
    if (auto ok = context::validate_context_node_type(node_type); !ok) return ok;
    if (auto ok = context::validate_scope_level(item.scope_level); !ok) return ok;
    const Screened screened =
        screen(item, text, "content blocked by sanitizer during apply; imported as inert placeholder node instead of "
                           "being dropped",
               "apply: content flagged Suspicious by sanitizer (persisting anyway)");
    // The id is made here, not by the write, because the mapping row below needs it as well.
    auto node_id = db::new_row_id(held_);
    if (!node_id) return fail(node_id.error());
    nlohmann::json row = nlohmann::json::object();
    row["id"] = *node_id;
    row["project_id"] = project_id_;
    row["name"] = screened.name;
    row["type"] = node_type;
    row["scope_level"] = item.scope_level;
    row["scope_name"] = item.scope_name;
    row["content"] = screened.content;
    // The imported node is tied to no phase and no task.
    row["phase_id"] = nullptr;
    row["task_id"] = nullptr;
    auto written = road_.create(held_, project_id_, "context_node", std::move(row), kImportActor);
    if (!written) return fail(written.error());
    // Without a path there is nothing to map; `apply` looks such an item up by its title instead.
    if (!item.source_path.empty()) {
        auto mapping_id = db::new_row_id(held_);
        if (!mapping_id) return fail(mapping_id.error());
        nlohmann::json mapping = nlohmann::json::object();
        mapping["id"] = *mapping_id;
        mapping["project_id"] = project_id_;
        mapping["glob_pattern"] = item.source_path;
        mapping["context_node_id"] = *node_id;
        auto mapped = road_.create(held_, project_id_, "file_mapping", std::move(mapping), kImportActor);
        if (!mapped) return fail(mapped.error());
        ++result_.mappings_created;
    }
    ++result_.nodes_created;
    return {};
}

// Sends one item to where its category belongs: the tech stack is only collected, everything else
// becomes an update when a node is found and a new node otherwise.
Result<void> ItemApplier::apply(const IngestionItem& item) {
    // These two are handled outside this method: orphans by `remove_orphan` before it,
    // relationships by `create_relationship_edges` after it.
    if (item.category == "orphaned" || item.category == "relationship") return {};
    if (item.category == "tech_stack") {
        // Parsing without exceptions: unreadable content gives a discarded value, which becomes an
        // empty object and so ends up with only its `source`.
        nlohmann::json value = nlohmann::json::parse(item.content, nullptr, false);
        if (value.is_discarded()) value = nlohmann::json::object();
        // Only an object can take the key. Valid JSON of another kind, such as an array, is kept
        // as it is.
        if (value.is_object()) value["source"] = item.source_path;
        imported_stack_.push_back(std::move(value));
        return {};
    }
    const std::string_view node_type = category_to_node_type(item.category);
    const std::string text = import_content_display_text(item.content);
    std::optional<std::string> existing;
    bool same_spelling = false;
    // The path is the first choice for finding the node because a title may change between scans.
    // The title, in the form `import_node_name` gives it, serves only items without a path.
    if (!item.source_path.empty()) {
        auto found = queries::find_mapping_by_glob(held_, project_id_, item.source_path);
        if (!found) return fail(found.error());
        if (*found) {
            existing = (*found)->context_node_id;
            // An exact comparison, unlike the identity used by `mappings_of_glob`. It lets
            // `update_node` skip the search for other spellings when the mapping it found already
            // matches.
            same_spelling = (*found)->glob_pattern == item.source_path;
        }
    } else {
        auto found = queries::find_project_scope_node_id(held_, project_id_, import_node_name(item.title));
        if (!found) return fail(found.error());
        existing = std::move(*found);
    }
    if (existing) return update_node(item, *existing, same_spelling, text);
    return create_node(item, node_type, text);
}

// Replaces the project's stack with its manual entries followed by the ones just imported. Earlier
// imported entries are dropped: with one manual and two old imported entries stored and two new
// ones collected, three entries are written and two are counted.
Result<void> ItemApplier::merge_tech_stack() {
    auto base = road_.read_row(held_, "project", project_id_);
    // The read error is not returned yet; it matters only if there turns out to be something to
    // write.
    std::vector<nlohmann::json> kept;
    if (base && *base) {
        const auto stored = (**base).find("tech_stack");
        if (stored != (**base).end() && stored->is_string()) {
            // The column holds JSON as text, so it is parsed a second time here. Text that does
            // not parse to an array yields no manual entries.
            const nlohmann::json stack = nlohmann::json::parse(stored->get<std::string>(), nullptr, false);
            if (!stack.is_discarded() && stack.is_array()) {
                // Entries the developer added by hand survive every import.
                for (const auto& entry : stack) {
                    const auto manual = entry.is_object() ? entry.find("manual") : entry.end();
                    // The object test comes first because `find` has no key to look for in other
                    // kinds of values. Only a JSON `true` counts; the string "true" does not.
                    if (entry.is_object() && manual != entry.end() && *manual == true) kept.push_back(entry);
                }
            }
        }
    }
    // Must stay before the two checks below: with no entries at all the project is left alone, and
    // the state of the read does not matter.
    if (kept.empty() && imported_stack_.empty()) return {};
    if (!base) return fail(base.error());
    if (!*base) return fail(AppError::not_found("project not found: " + project_id_));
    nlohmann::json merged = nlohmann::json::array();
    for (auto& entry : kept) merged.push_back(std::move(entry));
    // Counts the imported entries only, not the manual ones that were kept.
    result_.tech_stack_entries = imported_stack_.size();
    for (auto& entry : imported_stack_) merged.push_back(std::move(entry));
    nlohmann::json patch = nlohmann::json::object();
    // Stored as text again, the form in which the next import reads it back.
    patch["tech_stack"] = json_text(merged);
    auto written = road_.update(held_, project_id_, "project", project_id_, std::move(patch), std::move(**base),
                                kImportActor);
    if (!written) return fail(written.error());
    return {};
}

}  // namespace

// Wraps the two document importers in the callables that `run_steps_after_apply` expects, cutting
// each outcome down to what `ApplyResult` keeps: a number of decisions and a list of field names.
DocumentImports document_imports() {
    DocumentImports imports;
    imports.decisions = [](db::Connection& held, const sync::LocalWriteRoad& road, const std::string& project_id,
                           std::span<const IngestionItem> items) -> Result<std::uint64_t> {
        auto recorded = import_decisions_from_documents(held, road, project_id, items);
        if (!recorded) return fail(recorded.error());
        return static_cast<std::uint64_t>(recorded->recorded);
    };
    imports.enrichment = [](db::Connection& held, const sync::LocalWriteRoad& road, const std::string& project_id,
                            std::span<const IngestionItem> items) -> Result<std::vector<std::string>> {
        auto written = enrich_project_from_documents(held, road, project_id, items);
        if (!written) return fail(written.error());
        return std::move(written->fields_written);
    };
    return imports;
}

// Does the whole apply on a connection that is already locked; it takes no lock itself. The stages
// build on each other, so they cannot be reordered freely.
Result<ApplyResult> apply_scan_items(db::Connection& held, const sync::LocalWriteRoad& road,
                                     const DocumentImports& documents, const std::string& scan_id,
                                     const std::string& project_id) {
    auto belongs = queries::scan_has_results(held, scan_id, project_id);
    if (!belongs) return fail(belongs.error());
    // Nothing has been written at this point, so a scan id that goes with another project changes
    // nothing.
    if (!*belongs) return fail(AppError::invalid(fmt::format("scan {} does not belong to project {}", scan_id, project_id)));

    // Accepted items before edited ones, each group oldest first.
    auto items = queries::list_ingestion_items(held, scan_id, "accepted");
    if (!items) return fail(items.error());
    auto edited = queries::list_ingestion_items(held, scan_id, "edited");
    if (!edited) return fail(edited.error());
    // The order decides when two items share a path: the accepted one creates the node, and the
    // edited one then finds its mapping and updates the content.
    for (auto& item : *edited) items->push_back(std::move(item));

    ItemApplier applier(held, road, project_id);
    for (const auto& item : *items) {
        // Orphans get a pass of their own before the other items. If docs/A.md is orphaned and
        // docs/a.md is new, the later removal would take the fresh mapping too, since both have
        // one identity. An orphan without a path has nothing to look up.
        if (item.category != "orphaned" || item.source_path.empty()) continue;
        if (auto ok = applier.remove_orphan(item); !ok) return fail(ok.error());
    }
    for (const auto& item : *items) {
        if (auto ok = applier.apply(item); !ok) return fail(ok.error());
    }
    if (auto ok = applier.merge_tech_stack(); !ok) return fail(ok.error());
    // Runs once all nodes exist, and gets the full list of items, including the relationship items
    // that `apply` passed over.
    auto edges = create_relationship_edges(held, road, project_id, *items);
    if (!edges) return fail(edges.error());
    applier.result().edges_created = *edges;
    if (auto ok = run_steps_after_apply(held, road, documents, project_id, *items, applier.result()); !ok) {
        return fail(ok.error());
    }
    // Moves the result out of the applier, which is not used again.
    return std::move(applier.result());
}

Result<ApplyResult> apply_items(const std::shared_ptr<db::DbMutex>& db, const sync::LocalWriteRoad& road,
                                changes::ChangeChannels* channels, const DocumentImports& documents,
                                const std::string& scan_id, const std::string& project_id) {
    // Held until the function returns, so no other user of this lock sees the project half
    // applied.
    auto connection = db::lock_db(db, kHolder);
    if (!connection) return fail(connection.error());
    auto applied = apply_scan_items(**connection, road, documents, scan_id, project_id);
    // A failed apply leaves here, so no topology request is sent for it.
    if (!applied) return applied;
    // Offered while the lock is held, never waited on: a busy topology pipeline cannot stall the
    // answer.
    request_topology_after_apply(channels, project_id);
    return applied;
}

}  // namespace kestrune::services::project_import
