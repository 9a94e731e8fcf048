#include "sync/engine/snapshot_room_view.hpp"

#include <map>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "db/queries/sync_ops.hpp"
#include "db/queries/sync_snapshot_rows.hpp"
#include "util/json/reader.hpp"

namespace kestrune::sync::engine {

namespace {

using RowKey = std::pair<std::string, std::string>;  // entity, id

struct RoomValues {
    std::set<RowKey> refused_creates;
    std::map<RowKey, nlohmann::json> restored;  // fields given back their value before a refused update
};

nlohmann::json payload_member(const db::queries::StoredOpRow& op, const char* name) {
    auto payload = util::json::parse(op.payload, {.last_duplicate_wins = true});
    if (!payload || !payload->is_object() || !payload->contains(name) || !(*payload)[name].is_object()) {
        return nlohmann::json::object();
    }
    return (*payload)[name];
}

// Walks the operations in the order stored: a refused update's fields take their base until a
// later operation (sequenced, or still to be sent) writes them again.
RoomValues room_values(const std::vector<db::queries::StoredOpRow>& ops) {
    RoomValues values;
    for (const auto& op : ops) {
        const RowKey key{op.entity, op.entity_id};
        const bool refused = op.seq == db::queries::kSeqRejected;
        if (op.kind == "create" && refused) values.refused_creates.insert(key);
        if (op.kind != "update") continue;
        const nlohmann::json patch = payload_member(op, "patch");
        auto& restored = values.restored[key];
        if (!restored.is_object()) restored = nlohmann::json::object();
        if (!refused) {
            for (const auto& field : patch.items()) restored.erase(field.key());
            continue;
        }
        const nlohmann::json base = payload_member(op, "base");
        for (const auto& field : patch.items()) {
            // A field already given back keeps the earliest base: the value before every refusal.
            if (restored.contains(field.key())) continue;
            restored[field.key()] = base.contains(field.key()) ? base[field.key()] : nlohmann::json();
        }
    }
    return values;
}

}  // namespace

Result<void> take_out_refused_changes(db::Connection& connection, std::string_view project_id, nlohmann::json& tables) {
    auto ops = db::queries::refused_ops_and_later(connection, project_id);
    if (!ops) return fail(ops.error());
    if (ops->empty()) return {};
    const RoomValues values = room_values(*ops);
    for (auto table = tables.begin(); table != tables.end(); ++table) {
        if (!table.value().is_array()) continue;
        nlohmann::json kept = nlohmann::json::array();
        for (auto& row : table.value()) {
            const auto id = row.is_object() ? row.find("id") : row.end();
            if (id == row.end() || !id->is_string()) {
                kept.push_back(std::move(row));
                continue;
            }
            const RowKey key{table.key(), id->get<std::string>()};
            if (values.refused_creates.contains(key)) continue;
            if (auto restored = values.restored.find(key); restored != values.restored.end()) {
                for (const auto& field : restored->second.items()) {
                    if (row.contains(field.key())) row[field.key()] = field.value();
                }
            }
            kept.push_back(std::move(row));
        }
        table.value() = std::move(kept);
    }
    return {};
}

}  // namespace kestrune::sync::engine
