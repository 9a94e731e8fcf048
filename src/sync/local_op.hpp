// The operation record: one change to one synced row, as this device builds it and as received
// operations arrive. Its fields match the `sync_op` columns; the op id of an operation made here
// is the device id, a colon and the device counter in decimal.
//
// Payload shapes (always a JSON object):
//   create  {"row": {...}}                   the complete row, `id` equal to `entity_id`
//   update  {"base": {...}, "patch": {...}}  the changed columns, and the row the writer read before
//   delete  {}
//   domain  {"args": ..., "name": "..."}     the action and its arguments
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sync/op_kinds.hpp"

namespace kestrune::sync {

struct LocalOp {
    std::string op_id;
    std::string project_id;
    std::string device_id;
    std::int64_t counter = 0;
    std::optional<std::int64_t> seq;  // none for this device's operations until the room accepts them
    OpKind kind = OpKind::Create;
    std::string entity;
    std::string entity_id;
    nlohmann::json payload = nlohmann::json::object();
    std::string actor;         // "user", "agent" or "system"
    std::string actor_detail;  // after attribution
    std::string created_at;    // the database clock when built
};

}  // namespace kestrune::sync
