/*
 * Answers by name which synced kinds exist, which of their columns stay on this device and which
 * hold 0/1 flags, and applies those column lists to JSON rows. Existence comes from row_spec_for,
 * but the column lists hang on name comparisons here, so a new kind with such columns needs an
 * entry in both places. The lists have static storage, so the returned spans outlive the call.
 */
#include "sync/entities.hpp"

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kestrune::sync {

namespace {

const std::vector<ExtraColumn>& hook_local_columns() {
    static const std::vector<ExtraColumn> columns = {
        {"system_origin", db::Value{std::int64_t{0}}},
        {"install_targets", db::Value{std::string("[]")}},
    };
    return columns;
}

constexpr std::array<std::string_view, 1> kActiveColumn = {"active"};

}  // namespace

std::optional<std::string_view> canonical_entity_name(std::string_view text) {
    // Gives the spec's own name, so the result does not refer to the caller's text.
    if (const RowSpec* spec = row_spec_for(text)) return spec->entity;
    return std::nullopt;
}

Result<void> ensure_known_entity(std::string_view entity) {
    if (row_spec_for(entity)) return {};
    return fail(AppError::invalid(fmt::format("unknown entity type: {}", entity)));
}

std::span<const ExtraColumn> local_only_columns(std::string_view entity) {
    if (entity == "hook") return hook_local_columns();
    return {};
}

nlohmann::json strip_local_columns(std::string_view entity, const nlohmann::json& row) {
    const auto columns = local_only_columns(entity);
    if (columns.empty() || !row.is_object()) return row;
    bool holds_any = false;
    // Presence counts, not value: a hook row with a null system_origin is still copied and loses
    // that member.
    for (const auto& [column, _] : columns) holds_any = holds_any || row.contains(column);
    if (!holds_any) return row;
    nlohmann::json stripped = row;
    for (const auto& [column, _] : columns) stripped.erase(column);
    return stripped;
}

std::span<const std::string_view> bool_columns(std::string_view entity) {
    if (entity == "hook" || entity == "taxonomy_entry" || entity == "context_node") return kActiveColumn;
    return {};
}

void coerce_bool_columns(nlohmann::json& row, std::span<const std::string_view> columns) {
    if (!row.is_object()) return;
    for (auto column : columns) {
        auto member = row.find(column);
        if (member == row.end()) continue;
        // Tested first because is_number_integer also holds for unsigned numbers; the other way
        // round, 2^63 would go through int64 and become true. Here 5 becomes true, 0 false, and
        // 2^63 stays a number.
        if (member->is_number_unsigned()) {
            // Above the signed range it is no 64-bit signed integer: left as it is.
            const auto value = member->get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(INT64_MAX)) *member = value != 0;
        } else if (member->is_number_integer()) {
            *member = member->get<std::int64_t>() != 0;
        }
    }
}

}  // namespace kestrune::sync
