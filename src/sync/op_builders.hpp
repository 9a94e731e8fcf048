// Building this device's operations: the device counter, the role check of a shared project, the
// attribution of the actor detail, and the four builders (create, update, delete, domain).
//
// Every function works on the main connection the caller holds under the database lock; the
// local-write road calls them inside the transaction its operation then commits in. The counter is
// taken only after every check passed, so a refused write takes no counter value; in the road, a
// write that fails later gives its value back with its transaction, while an operation built
// outside one and failing later loses it (counters may have gaps).
//
// Refusals on a shared project are errors without a kind whose text the API edge maps:
// "read-only: <entity> <kind>" for a viewer, "maintainer-only: <entity> <kind>" for an editor
// asking for a maintainer's change. A project whose sync status is "update_required", or that is
// not shared, is not checked; a revoked seat keeps the limits of its last role.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"
#include "sync/local_op.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync {

// True when the payload's `row` is an object whose `forbids` is a non-empty array.
bool payload_row_has_forbids(const nlohmann::json& payload);

// The editor/maintainer line. `patch` is the payload's patch (keys are what count), or null.
bool requires_maintainer(std::string_view entity, OpKind kind, const nlohmann::json& patch, bool row_has_forbids,
                         std::optional<std::string_view> action_name);

// Refuses with "read-only: seat is view-only" when this member is a viewer of the shared project
// (not checked, like every role check, when the project is not shared or its sync needs an
// update; a revoked viewer stays read-only). For writes of several steps, so the refusal comes before the first of them.
Result<void> ensure_seat_can_write(db::Connection& connection, std::string_view project_id);

// On a shared project with someone signed in, the detail names that account: "u1 (cli)", or "u1"
// for an empty detail; a detail that already names it is kept. System baseline details
// ("share-baseline", "reseed-baseline") are never changed.
std::string attribute_actor_detail(db::Connection& connection, std::string_view project_id, std::string_view actor,
                                   std::string_view actor_detail);

struct NextOpId {
    std::string op_id;
    std::string device_id;
    std::int64_t counter = 0;
};
Result<NextOpId> next_op_id(db::Connection& connection);

// Checks the role, takes the counter and the database clock. The entity must be one of the twelve;
// `actor_detail` is stored as given (the builders attribute it first).
Result<LocalOp> make_local_op(db::Connection& connection, std::string_view project_id, OpKind kind,
                              std::string_view entity, std::string_view entity_id, nlohmann::json payload,
                              std::string_view actor, std::string_view actor_detail);

// `row` must be an object with a text `id` ("<entity>: create row missing 'id'"); a row without
// `created_at` gets the operation's.
Result<LocalOp> build_create_op(db::Connection& connection, std::string_view project_id, std::string_view entity,
                                nlohmann::json row, std::string_view actor, std::string_view actor_detail);

// One row of a set of creates: the entity it is, and the row as `build_create_op` takes it.
struct CreateRow {
    std::string_view entity;
    nlohmann::json row;
};

// The creates of many rows in one go, each as `build_create_op` builds it: the same checks, the
// same attribution, counters consecutive in the rows' order. The role is read once, the counter
// range taken in one statement and the clock read once, so every operation of the set carries the
// same `created_at`. A row refused fails the whole set before any counter is taken.
Result<std::vector<LocalOp>> build_create_ops(db::Connection& connection, std::string_view project_id,
                                              std::vector<CreateRow> rows, std::string_view actor,
                                              std::string_view actor_detail);

// The patch holds the members of `new_values` (an object: "<entity>: update patch must be a JSON
// object") that differ from `base`; none when nothing differs, and then no counter is taken.
Result<std::optional<LocalOp>> build_update_op(db::Connection& connection, std::string_view project_id,
                                               std::string_view entity, std::string_view entity_id,
                                               nlohmann::json new_values, nlohmann::json base, std::string_view actor,
                                               std::string_view actor_detail);

Result<LocalOp> build_delete_op(db::Connection& connection, std::string_view project_id, std::string_view entity,
                                std::string_view entity_id, std::string_view actor, std::string_view actor_detail);

Result<LocalOp> build_domain_op(db::Connection& connection, std::string_view project_id, std::string_view entity,
                                std::string_view entity_id, std::string_view name, nlohmann::json args,
                                std::string_view actor, std::string_view actor_detail);

}  // namespace kestrune::sync
