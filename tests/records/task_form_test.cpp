// The task answer: twelve members in field order, JSON-array columns as strings, the order a
// signed integer, the assignee null when none.
#include "api/records/task_form.hpp"

#include <gtest/gtest.h>

#include "util/json/writer.hpp"

namespace kestrune::api::records {
namespace {

// Each call uses its own writer, so the text holds a single task.
std::string written(const Task& task) {
    util::json::Writer writer;
    serialize_task(writer, task);
    return writer.take();
}

Task sample() {
    // Positional, in the order of the JSON members. The constraints value is itself JSON text and
    // must come out as an escaped string, "[\"a\"]", not as an array.
    return Task{"t1", "ph1", "Write \"docs\"", "in_progress", "spec\n", R"(["a"])", "ac", "[]", "c", "u", 3, "user_9"};
}

TEST(TaskForm, WritesEveryMemberInOrder) {
    EXPECT_EQ(written(sample()),
              R"({"id":"t1","phase_id":"ph1","name":"Write \"docs\"","status":"in_progress","spec":"spec\n",)"
              R"("constraints":"[\"a\"]","acceptance_criteria":"ac","context_dependencies":"[]","created_at":"c",)"
              R"("updated_at":"u","task_order":3,"assignee_user_id":"user_9"})");
}

TEST(TaskForm, UnassignedTaskKeepsTheMemberAsNull) {
    // Starts from the sample so that only the last two members of the expected text differ.
    Task task = sample();
    task.assignee_user_id.reset();
    // A negative order must keep its sign.
    task.task_order = -1;
    EXPECT_EQ(written(task),
              R"({"id":"t1","phase_id":"ph1","name":"Write \"docs\"","status":"in_progress","spec":"spec\n",)"
              R"("constraints":"[\"a\"]","acceptance_criteria":"ac","context_dependencies":"[]","created_at":"c",)"
              R"("updated_at":"u","task_order":-1,"assignee_user_id":null})");
}

}  // namespace
}  // namespace kestrune::api::records
