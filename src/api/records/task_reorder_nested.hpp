// One entry of a new order of a phase's tasks: the element record of `updates` in the body of
// PUT /phase/:phase_id/tasks/reorder. The body record itself lives with the task bodies.
//
// Unknown members are refused: an entry that names more than a task and its order is a client
// fault worth reporting, not something to drop. Whether the task belongs to the phase is the
// operation's check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/record.hpp"

namespace kestrune::api::records {

struct ReorderTaskUpdate {
    static constexpr std::string_view kRecordName = "ReorderTaskUpdate";
    std::string id;
    std::int64_t task_order = 0;
    static util::json::RecordRead<ReorderTaskUpdate> read_json(util::json::Parser& parser, const std::string& path);
};

// The whole value of `updates`: an array (null refused, expecting "a sequence"), possibly empty,
// its entries in the order sent.
util::json::RecordRead<std::vector<ReorderTaskUpdate>> deserialize_reorder_task_update(util::json::Parser& parser,
                                                                                       const std::string& path);

}  // namespace kestrune::api::records
