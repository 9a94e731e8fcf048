/*
 * Builds the operations that record this device's writes, from a row, patch, delete or domain
 * action to a numbered and dated record. The builders shape a payload and attribute the actor
 * detail, then pass through a common step that checks the entity and the member's role before it
 * takes a counter value and the database time. Creating many rows follows the same rules but
 * checks the whole set first and takes its counters as one range. The role rules read the payload
 * itself, so its keys `row`, `patch` and `name` must stay in step between the builders and the
 * checks.
 */
#include "sync/op_builders.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/sync_ops.hpp"
#include "db/registry/registry_identity.hpp"
#include "sync/entities.hpp"
#include "sync/json_values.hpp"
#include "util/json/reader.hpp"
#include "util/text.hpp"

namespace kestrune::sync {

namespace {

// Callers recognise a refusal by its text, so these two prefixes are part of the contract. The
// colon belongs to the prefix and the format strings add the space after it.
constexpr std::string_view kReadOnlyPrefix = "read-only:";
constexpr std::string_view kMaintainerOnlyPrefix = "maintainer-only:";

// Presence of the key is what counts, even with a null value; a patch that is not an object has no
// keys.
bool patch_has(const nlohmann::json& patch, std::string_view key) { return patch.is_object() && patch.contains(key); }

// Kinds whose creates, updates and deletes all need a maintainer. Domain actions are decided by
// their name before this is asked.
bool always_maintainer(std::string_view entity) {
    return entity == "project" || entity == "hook" || entity == "enforcement_proposal";
}

// The member's role where it is checked: none when the project is not shared, or its sync needs
// an update. A revoked seat keeps the limits of the last role it held: losing access never widens
// what this member may write (a viewer's write would wait in the outbox for a re-grant to push it).
Result<std::optional<std::string>> checked_role(db::Connection& connection, std::string_view project_id) {
    auto sync = db::queries::read_sync_role(connection, project_id);
    if (!sync) return fail(sync.error());
    if (!*sync) return std::optional<std::string>();
    // The only status that lifts the check; under any other the stored role is returned, whatever
    // the status says.
    if ((*sync)->status == "update_required") return std::optional<std::string>();
    return std::optional<std::string>((*sync)->role);
}

// Whether a write may be built for a member holding `checked` (none: not checked); the refusal
// texts are what the API edge maps.
Result<void> check_role_of(const std::optional<std::string>& checked, std::string_view entity, OpKind kind,
                           const nlohmann::json& payload) {
    if (!checked) return {};
    const std::string& role = *checked;
    // A viewer is refused for every entity and kind, so the payload need not be looked at.
    if (role == "viewer") {
        return fail(AppError::other(fmt::format("{} {} {}", kReadOnlyPrefix, entity, op_kind_word(kind))));
    }
    // Past the viewer, only an editor has limits; the checks below do not apply to any other role.
    if (role != "editor") return {};
    const nlohmann::json* patch = nullptr;
    std::optional<std::string_view> action;
    if (payload.is_object()) {
        // Points into the payload instead of copying it; the payload is not changed while the
        // check runs.
        if (auto p = payload.find("patch"); p != payload.end() && p->is_object()) patch = &*p;
        if (auto n = payload.find("name"); n != payload.end() && n->is_string()) {
            action = n->get_ref<const std::string&>();
        }
    }
    // Stands in when the payload has no patch, as with creates and deletes: a null value has no
    // keys, so the rules that look for a patched column do not match.
    static const nlohmann::json kNoPatch;
    if (requires_maintainer(entity, kind, patch ? *patch : kNoPatch, payload_row_has_forbids(payload), action)) {
        return fail(AppError::other(fmt::format("{} {} {}", kMaintainerOnlyPrefix, entity, op_kind_word(kind))));
    }
    return {};
}

// What the operation takes from the device and the clock: its counter value, and the moment.
struct OpStamp {
    std::string device_id;
    std::int64_t counter = 0;
    std::string created_at;
};

// Performs no check and takes nothing from the database; callers must have done both. Device "d1"
// with counter 42 gives the id "d1:42", the same form `next_op_id` produces.
LocalOp assemble_op(const OpStamp& stamp, std::string_view project_id, OpKind kind, std::string_view entity,
                    std::string entity_id, nlohmann::json payload, std::string_view actor,
                    std::string_view actor_detail) {
    LocalOp op;
    op.op_id = fmt::format("{}:{}", stamp.device_id, stamp.counter);
    op.project_id = std::string(project_id);
    op.device_id = stamp.device_id;
    op.counter = stamp.counter;
    op.kind = kind;
    op.entity = std::string(entity);
    op.entity_id = std::move(entity_id);
    op.payload = std::move(payload);
    op.actor = std::string(actor);
    op.actor_detail = std::string(actor_detail);
    op.created_at = stamp.created_at;
    return op;
}

struct CreatePayload {
    std::string entity_id;
    nlohmann::json payload;
};

// Wraps the row as {"row": …} and lifts out its id. A missing id, an id that is not text (7
// instead of "7") and a row that is not an object are refused with the same error.
Result<CreatePayload> create_payload(std::string_view entity, nlohmann::json row) {
    auto id = row.is_object() ? row.find("id") : row.end();
    if (!row.is_object() || id == row.end() || !id->is_string()) {
        return fail(AppError::invalid(fmt::format("{}: create row missing 'id'", entity)));
    }
    // The id is copied before the next line moves the row away, as `id` points into that row.
    CreatePayload out{id->get<std::string>(), nlohmann::json::object()};
    out.payload["row"] = std::move(row);
    return out;
}

// A row kept without its creation time takes the operation's, and one without its change time
// its creation time: the create carries the complete row, so that every member stores the same
// times instead of each its own moment of applying it.
void stamp_row_created_at(LocalOp& op) {
    const RowSpec* spec = row_spec_for(op.entity);
    if (!spec) return;
    nlohmann::json& stored = op.payload["row"];
    // Only a missing key is filled in; a `created_at` present with any value, null included, is
    // kept. The spec is asked first so that no column is added to a kind that lacks it.
    if (spec->has_column("created_at") && !stored.contains("created_at")) stored["created_at"] = op.created_at;
    // Must follow the step above, which may just have set `created_at`. A row created "T1" without
    // a change time gets "T1" for both; a row with neither gets the operation's time twice. The
    // operation's time is used directly only for a row that still has no `created_at`.
    if (spec->has_column("updated_at") && !stored.contains("updated_at")) {
        stored["updated_at"] = stored.contains("created_at") ? stored["created_at"] : nlohmann::json(op.created_at);
    }
}

}  // namespace

// Tests for the viewer role alone and takes no counter. An editor passes here and can still be
// refused when a particular operation is built.
Result<void> ensure_seat_can_write(db::Connection& connection, std::string_view project_id) {
    auto role = checked_role(connection, project_id);
    if (!role) return fail(role.error());
    if (*role && **role == "viewer") return fail(AppError::other(fmt::format("{} seat is view-only", kReadOnlyPrefix)));
    return {};
}

// Accepts `forbids` either as a real JSON array or as text holding one. A missing row, a missing
// column or a value of another type counts as no list.
bool payload_row_has_forbids(const nlohmann::json& payload) {
    if (!payload.is_object()) return false;
    auto row = payload.find("row");
    if (row == payload.end() || !row->is_object()) return false;
    auto forbids = row->find("forbids");
    if (forbids == row->end()) return false;
    if (forbids->is_array()) return !forbids->empty();
    // Rows carry the column as stored: the JSON text of the list ("[]" by default). Any other
    // non-blank text counts as a list, so that no spelling slips past the maintainer's check.
    if (!forbids->is_string()) return false;
    const std::string& text = forbids->get_ref<const std::string&>();
    if (util::text::trim_ascii(text).empty()) return false;
    // Traced by example: "[]" parses to an empty array and gives false, "[1]" gives true, "null"
    // parses but is no array and gives true, and "[" does not parse and gives true. Blank text has
    // already returned false.
    auto parsed = util::json::parse(text, {.last_duplicate_wins = true});
    return !parsed || !parsed->is_array() || !parsed->empty();
}

// Answers for an editor's write, in order: domain actions by name, then the kinds reserved as a
// whole, then the rules of single kinds. Whatever matches none of them is open to editors, so a
// new restriction has to be added here.
bool requires_maintainer(std::string_view entity, OpKind kind, const nlohmann::json& patch, bool row_has_forbids,
                         std::optional<std::string_view> action_name) {
    if (kind == OpKind::Domain) {
        // The entity plays no part for a domain action, and one without a name is not reserved.
        return action_name && (*action_name == "accept_proposal" || *action_name == "reject_proposal");
    }
    if (always_maintainer(entity)) return true;
    if (entity == "decision") {
        switch (kind) {
            case OpKind::Create: return row_has_forbids;
            // Touching the column is enough: a patch that empties the list needs a maintainer as
            // much as one that fills it.
            case OpKind::Update: return patch_has(patch, "forbids");
            // Domain has returned above, so this is where a delete lands: removing a decision is
            // reserved whether or not it has a list.
            default: return true;
        }
    }
    if (entity == "phase") return kind == OpKind::Update && patch_has(patch, "path_globs");
    // Editors may add reports and comments, but changing or deleting one is reserved.
    if (entity == "task_report" || entity == "task_comment") return kind != OpKind::Create;
    return false;
}

// Safe to apply twice, since a detail that already names the account comes back unchanged. It
// returns plain text, not a result, so it cannot fail a build.
std::string attribute_actor_detail(db::Connection& connection, std::string_view project_id, std::string_view actor,
                                   std::string_view actor_detail) {
    const auto identity = db::registry::cached_identity();
    if (actor == "system" && (actor_detail == "share-baseline" || actor_detail == "reseed-baseline")) {
        return std::string(actor_detail);
    }
    if (!identity) return std::string(actor_detail);
    auto synced = db::queries::project_is_synced(connection, project_id);
    // A failed lookup is treated like a project that is not synced: the detail is kept as given
    // and the build goes on.
    if (!synced || !*synced) return std::string(actor_detail);
    // The " (" after the name keeps similar accounts apart. For account "u1", the detail "u1
    // (cli)" is kept, while "u10" does not match and becomes "u1 (u10)".
    if (actor_detail == *identity || actor_detail.starts_with(*identity + " (")) return std::string(actor_detail);
    if (actor_detail.empty()) return *identity;
    return fmt::format("{} ({})", *identity, actor_detail);
}

// Each successful call uses up a counter value, so it belongs after every check that can refuse
// the write.
Result<NextOpId> next_op_id(db::Connection& connection) {
    auto taken = db::queries::take_device_counter(connection);
    if (!taken) return fail(taken.error());
    return NextOpId{fmt::format("{}:{}", taken->device_id, taken->counter), taken->device_id, taken->counter};
}

// The order is the rule here: entity, role, counter, clock. The first two can refuse without using
// up a number; a clock failure comes after the counter is taken, and only a rollback of the
// surrounding transaction returns it.
Result<LocalOp> make_local_op(db::Connection& connection, std::string_view project_id, OpKind kind,
                              std::string_view entity, std::string_view entity_id, nlohmann::json payload,
                              std::string_view actor, std::string_view actor_detail) {
    if (auto known = ensure_known_entity(entity); !known) return fail(known.error());
    auto checked = checked_role(connection, project_id);
    if (!checked) return fail(checked.error());
    if (auto allowed = check_role_of(*checked, entity, kind, payload); !allowed) return fail(allowed.error());
    auto id = next_op_id(connection);
    if (!id) return fail(id.error());
    auto now = db::queries::database_now(connection);
    if (!now) return fail(now.error());
    const OpStamp stamp{std::move(id->device_id), id->counter, std::move(*now)};
    return assemble_op(stamp, project_id, kind, entity, std::string(entity_id), std::move(payload), actor, actor_detail);
}

Result<LocalOp> build_create_op(db::Connection& connection, std::string_view project_id, std::string_view entity,
                                nlohmann::json row, std::string_view actor, std::string_view actor_detail) {
    auto created = create_payload(entity, std::move(row));
    if (!created) return fail(created.error());
    const std::string detail = attribute_actor_detail(connection, project_id, actor, actor_detail);
    auto op = make_local_op(connection, project_id, OpKind::Create, entity, created->entity_id,
                            std::move(created->payload), actor, detail);
    if (!op) return op;
    // Filling in the times has to wait until now, because the operation's own time is first known
    // once it has been made.
    stamp_row_created_at(*op);
    return op;
}

Result<std::vector<LocalOp>> build_create_ops(db::Connection& connection, std::string_view project_id,
                                              std::vector<CreateRow> rows, std::string_view actor,
                                              std::string_view actor_detail) {
    // Read before the loop and reused for each row; an empty set therefore still fails if the role
    // cannot be read.
    auto checked = checked_role(connection, project_id);
    if (!checked) return fail(checked.error());
    std::vector<CreatePayload> payloads;
    payloads.reserve(rows.size());
    // Checks everything before anything is taken. The row's JSON is moved into `payloads`, but
    // `rows` keeps its length and entities, which the second loop reads by the same index.
    for (auto& [entity, row] : rows) {
        auto created = create_payload(entity, std::move(row));
        if (!created) return fail(created.error());
        if (auto known = ensure_known_entity(entity); !known) return fail(known.error());
        if (auto allowed = check_role_of(*checked, entity, OpKind::Create, created->payload); !allowed) {
            return fail(allowed.error());
        }
        payloads.push_back(std::move(*created));
    }
    std::vector<LocalOp> ops;
    // An empty set ends here with an empty list, so a range of zero counters is never requested.
    if (payloads.empty()) return ops;
    // One statement takes the whole range, so the counters are consecutive and in the rows' order.
    auto first = db::queries::take_device_counters(connection, static_cast<std::int64_t>(payloads.size()));
    if (!first) return fail(first.error());
    auto now = db::queries::database_now(connection);
    if (!now) return fail(now.error());
    const std::string detail = attribute_actor_detail(connection, project_id, actor, actor_detail);
    OpStamp stamp{std::move(first->device_id), first->counter, std::move(*now)};
    ops.reserve(payloads.size());
    // `first->counter` is the lowest of the range and the stamp rises with the index: three rows
    // starting at 7 become operations 7, 8 and 9.
    for (std::size_t i = 0; i < payloads.size(); ++i, ++stamp.counter) {
        ops.push_back(assemble_op(stamp, project_id, OpKind::Create, rows[i].entity, std::move(payloads[i].entity_id),
                                  std::move(payloads[i].payload), actor, detail));
        stamp_row_created_at(ops.back());
    }
    return ops;
}

// Compares column by column and keeps only real changes. With a base of {"title": "A", "status":
// "open"} and new values {"title": "A", "status": "done"}, the patch is {"status": "done"}.
// Columns found only in the base are ignored, so leaving one out does not clear it.
Result<std::optional<LocalOp>> build_update_op(db::Connection& connection, std::string_view project_id,
                                               std::string_view entity, std::string_view entity_id,
                                               nlohmann::json new_values, nlohmann::json base, std::string_view actor,
                                               std::string_view actor_detail) {
    if (!new_values.is_object()) {
        return fail(AppError::invalid(fmt::format("{}: update patch must be a JSON object", entity)));
    }
    static const nlohmann::json kNull;
    nlohmann::json patch = nlohmann::json::object();
    for (auto& [key, value] : new_values.items()) {
        // A column the base lacks, or a base that is not an object, compares as null: asking for
        // null there changes nothing, any real value is a change.
        const nlohmann::json* before = &kNull;
        if (base.is_object()) {
            if (auto found = base.find(key); found != base.end()) before = &*found;
        }
        if (!json_equal(value, *before)) patch[key] = std::move(value);
    }
    // Returns before the entity and role checks in `make_local_op`, so an update that changes
    // nothing is not refused, even for a viewer.
    if (patch.empty()) return std::optional<LocalOp>{};
    const std::string detail = attribute_actor_detail(connection, project_id, actor, actor_detail);
    nlohmann::json payload = nlohmann::json::object();
    payload["patch"] = std::move(patch);
    // The whole base goes along, not just the columns that changed. It is moved only now because
    // the comparison above reads from it.
    payload["base"] = std::move(base);
    auto op = make_local_op(connection, project_id, OpKind::Update, entity, entity_id, std::move(payload), actor, detail);
    if (!op) return fail(op.error());
    return std::optional<LocalOp>{std::move(*op)};
}

// The payload is an empty object, so the role check has only the entity and the kind to go by.
Result<LocalOp> build_delete_op(db::Connection& connection, std::string_view project_id, std::string_view entity,
                                std::string_view entity_id, std::string_view actor, std::string_view actor_detail) {
    const std::string detail = attribute_actor_detail(connection, project_id, actor, actor_detail);
    return make_local_op(connection, project_id, OpKind::Delete, entity, entity_id, nlohmann::json::object(), actor,
                         detail);
}

Result<LocalOp> build_domain_op(db::Connection& connection, std::string_view project_id, std::string_view entity,
                                std::string_view entity_id, std::string_view name, nlohmann::json args,
                                std::string_view actor, std::string_view actor_detail) {
    nlohmann::json payload = nlohmann::json::object();
    // The role check reads this key back to recognise the actions reserved for maintainers; under
    // another key they would pass as unnamed. `args` is carried as given, with no check here.
    payload["name"] = std::string(name);
    payload["args"] = std::move(args);
    const std::string detail = attribute_actor_detail(connection, project_id, actor, actor_detail);
    return make_local_op(connection, project_id, OpKind::Domain, entity, entity_id, std::move(payload), actor, detail);
}

}  // namespace kestrune::sync
