/*
 * Walks the apply's items, picks out those of category "relationship" and turns each into a
 * "context_edge" row. An item passes through a chain of steps: parse its JSON, read its ends and
 * kind, map the kind, look both names up as node ids, make a row id, write through the road. Most
 * steps log a warning and continue with the next item when they fail, so later steps can rely on
 * what earlier ones established. The lookups and the writes share the caller's connection.
 */
#include "services/project_import/relationship_edges.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "db/queries/context_nodes.hpp"
#include "db/row_id.hpp"
#include "logging/log.hpp"
#include "services/project_import/import_content.hpp"
#include "sync/local_write.hpp"

namespace kestrune::services::project_import {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::api::handlers::project_import";
constexpr sync::WriteActor kImportActor{"system", "import"};

// A value that is no object, a missing key and a member of another type such as 5 or null all give
// nullopt, so get<std::string> is reached only for a string and cannot throw a type error.
std::optional<std::string> text_member(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return std::nullopt;
    const auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

Result<std::uint64_t> create_relationship_edges(db::Connection& held, const sync::LocalWriteRoad& road,
                                                const std::string& project_id,
                                                const std::vector<db::queries::IngestionItem>& items) {
    std::uint64_t created = 0;
    for (const auto& item : items) {
        if (item.category != "relationship") continue;
        // With the last argument false the parser reports bad text as a discarded value instead of
        // throwing, so one malformed item cannot end the loop.
        const nlohmann::json content = nlohmann::json::parse(item.content, nullptr, false);
        if (content.is_discarded()) {
            logging::warn(kTarget, "relationship item content not JSON, skipping",
                          {{"item_id", item.id}, {"error", "content is not valid JSON"}});
            continue;
        }
        const auto from = text_member(content, "from");
        const auto to = text_member(content, "to");
        // A missing kind becomes "" and is left for map_relationship_kind to judge, unlike a
        // missing end, which is rejected just below.
        const std::string kind = text_member(content, "kind").value_or("");
        if (!from || from->empty() || !to || to->empty()) {
            logging::warn(kTarget, "relationship missing from/to, skipping", {{"item_id", item.id}});
            continue;
        }
        const auto relationship = map_relationship_kind(kind);
        if (!relationship) {
            logging::warn(kTarget, "relationship kind not mappable to context_edge enum, skipping",
                          {{"item_id", item.id}, {"kind", kind}});
            continue;
        }
        // Each lookup has two layers: the outer Result fails on a database error, and the inner
        // optional is empty when no node has the name. Only the first ends the call.
        auto source = db::queries::find_context_node_id_by_name(held, project_id, *from);
        if (!source) return fail(source.error());
        auto target = db::queries::find_context_node_id_by_name(held, project_id, *to);
        if (!target) return fail(target.error());
        if (!*source || !*target) {
            logging::warn(kTarget, "relationship endpoint(s) not found as context nodes, skipping",
                          {{"item_id", item.id}, {"from", *from}, {"to", *to}});
            continue;
        }
        // Compares the ids found, not the names in the item.
        if (**source == **target) {
            logging::warn(kTarget, "relationship is a self-edge, skipping", {{"item_id", item.id}, {"node_id", **source}});
            continue;
        }
        auto id = db::new_row_id(held);
        if (!id) {
            logging::warn(kTarget, "edge id generation failed, skipping",
                          {{"item_id", item.id}, {"error", id.error().to_string()}});
            continue;
        }
        nlohmann::json row = nlohmann::json::object();
        row["id"] = *id;
        row["source_node_id"] = **source;
        row["target_node_id"] = **target;
        row["relationship"] = *relationship;
        row["origin"] = "manual";
        // The value is a string holding the JSON text of an empty object, not a nested object.
        row["signals_json"] = "{}";
        auto written = road.create(held, project_id, "context_edge", std::move(row), kImportActor);
        if (!written) {
            logging::warn(kTarget, "relationship edge insert failed (likely duplicate), skipping",
                          {{"item_id", item.id}, {"error", written.error().to_string()}});
            continue;
        }
        // Reached only after a successful write: of three relationship items, one naming an
        // unknown node and one refused by the store, the result is 1.
        ++created;
    }
    return created;
}

}  // namespace kestrune::services::project_import
