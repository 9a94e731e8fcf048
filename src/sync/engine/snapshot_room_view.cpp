#include "sync/engine/snapshot_room_view.hpp"

#include <map>
#include <optional>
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

// The row's last change the room holds: a write it sequenced latest, or one still to be sent
// (it reaches the room after everything sequenced).
struct RoomStamp {
    bool refused_update = false;
    bool written = false;  // a write the room holds was seen
    std::optional<std::int64_t> seq;  // of that write; none: not sent yet
    std::optional<std::string> updated_at;  // the one it gave the row; none: not known
};

bool later_in_room(const db::queries::StoredOpRow& op, const RoomStamp& stamp) {
    if (!stamp.written) return true;
    if (!op.seq) return true;
    return stamp.seq && *op.seq > *stamp.seq;
}

// The `updated_at` a write gives its row, as the apply stamps it: an update's own, else its time;
// a create's row's. A context node's is its content's time, which no update moves.
std::optional<std::string> written_stamp(const db::queries::StoredOpRow& op, const nlohmann::json& written) {
    if (op.entity == "context_node") return std::nullopt;
    if (written.contains("updated_at") && written["updated_at"].is_string()) return written["updated_at"].get<std::string>();
    if (op.kind == "update") return op.created_at;
    return std::nullopt;
}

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
    std::map<RowKey, RoomStamp> stamps;
    for (const auto& op : ops) {
        const RowKey key{op.entity, op.entity_id};
        const bool refused = op.seq == db::queries::kSeqRejected;
        if (op.kind == "create" && refused) values.refused_creates.insert(key);
        if (op.kind == "update" && refused) stamps[key].refused_update = true;
        if ((op.kind == "create" || op.kind == "update") && !refused && op.seq != db::queries::kSeqRetired &&
            later_in_room(op, stamps[key])) {
            stamps[key].written = true;
            stamps[key].seq = op.seq;
            stamps[key].updated_at = written_stamp(op, payload_member(op, op.kind == "create" ? "row" : "patch"));
        }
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
    // A refused update moved the row's `updated_at` here; the room's is its last change's stamp.
    for (const auto& [key, stamp] : stamps) {
        if (!stamp.refused_update || !stamp.updated_at) continue;
        auto& restored = values.restored[key];
        if (!restored.is_object()) restored = nlohmann::json::object();
        restored["updated_at"] = *stamp.updated_at;
    }
    return values;
}

}  // namespace

Result<void> take_out_refused_changes(db::Connection& connection, std::string_view project_id, nlohmann::json& tables) {
    auto ops = db::queries::ops_of_refused_rows(connection, project_id);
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
