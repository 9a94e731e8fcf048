// The request bodies of the task board's internal routes: POST /task (create) and
// PUT /task/:id (update). The reorder body of PUT /phase/:phase_id/tasks/reorder
// (`ReorderTasksRequest` with its `ReorderTaskUpdate` elements) is not here: it lives with the
// reorder feature in task_reorder_nested.
//
// Both records take the object or the array form and drop unknown members (a `phase_id` sent
// to an update is dropped, so a task cannot change phase through it). `status` is free text
// here; the task operations judge it and every other value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records/task_reorder_nested.hpp"
#include "util/json/record.hpp"

namespace kestrune::api::records {

// Every array position is present; null stands for an optional member not given.
struct CreateTaskRequest {
    static constexpr std::string_view kRecordName = "CreateTaskRequest";
    std::string phase_id;
    std::string name;
    std::optional<std::string> status;
    std::optional<std::string> spec;
    std::optional<std::string> constraints;
    std::optional<std::string> acceptance_criteria;
    std::optional<std::string> context_dependencies;
    static util::json::RecordRead<CreateTaskRequest> read_json(util::json::Parser& parser, const std::string& path);
};

// The first seven members treat null as absence. `assignee_user_id` keeps three states for the
// operation: empty (not sent: leave the assignee alone), an empty inner value (sent as null),
// or the text. Being defaulted it alone may be left off the end of the array form.
struct UpdateTaskRequest {
    static constexpr std::string_view kRecordName = "UpdateTaskRequest";
    std::optional<std::string> name;
    std::optional<std::string> status;
    std::optional<std::string> spec;
    std::optional<std::string> constraints;
    std::optional<std::string> acceptance_criteria;
    std::optional<std::string> context_dependencies;
    std::optional<std::int64_t> task_order;
    std::optional<std::optional<std::string>> assignee_user_id;
    static util::json::RecordRead<UpdateTaskRequest> read_json(util::json::Parser& parser, const std::string& path);
};

// The body of PUT /phase/:phase_id/tasks/reorder: the new order of a phase's tasks. Unknown
// members are refused, as in each entry.
struct ReorderTasksRequest {
    static constexpr std::string_view kRecordName = "ReorderTasksRequest";
    std::vector<ReorderTaskUpdate> updates;
    static util::json::RecordRead<ReorderTasksRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
