#include "sync/engine/snapshot_scope.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sync/entities.hpp"
#include "sync/op_builders.hpp"

namespace kestrune::sync::engine {

namespace {

// The created row as the rebuild left it, for the checks that read a new row's columns.
const nlohmann::json* created_row(const RowCapture& after, const HistoryChange& change) {
    const auto specs = row_specs();
    for (std::size_t position = 0; position < specs.size(); ++position) {
        if (specs[position].entity != change.entity_type) continue;
        auto found = after.find({position, change.entity_id});
        return found == after.end() ? nullptr : &found->second;
    }
    return nullptr;
}

// Whether an operation making this change would be refused to an editor.
bool maintainer_only(const HistoryChange& change, const RowCapture& after) {
    static const nlohmann::json kNoPatch;
    if (change.event_type == "create") {
        const nlohmann::json* row = created_row(after, change);
        const bool forbids = row && payload_row_has_forbids(nlohmann::json{{"row", *row}});
        return requires_maintainer(change.entity_type, OpKind::Create, kNoPatch, forbids, std::nullopt);
    }
    if (change.event_type == "delete") {
        return requires_maintainer(change.entity_type, OpKind::Delete, kNoPatch, false, std::nullopt);
    }
    const nlohmann::json patch = nlohmann::json{{change.field_changed.value_or(""), nullptr}};
    return requires_maintainer(change.entity_type, OpKind::Update, patch, false, std::nullopt);
}

}  // namespace

std::optional<AppError> snapshot_scope_refusal(const std::optional<std::string>& sealer_capability,
                                               const std::vector<HistoryChange>& changes, const RowCapture& after,
                                               std::int64_t upto_seq) {
    if (sealer_capability == std::optional<std::string>("maintainer")) return std::nullopt;
    for (const HistoryChange& change : changes) {
        if (!maintainer_only(change, after)) continue;
        const std::string what = change.field_changed ? fmt::format("{} of {} {}", *change.field_changed,
                                                                    change.entity_type, change.entity_id)
                                                      : fmt::format("{} {}", change.entity_type, change.entity_id);
        return AppError::forbidden(fmt::format(
            "NOT_PERMITTED: snapshot at seq {} would {} {}, which only a maintainer may write, and its sealer is {}",
            upto_seq, change.event_type, what,
            sealer_capability ? fmt::format("named {} by the gateway", *sealer_capability) : "not named by the gateway"));
    }
    return std::nullopt;
}

}  // namespace kestrune::sync::engine
