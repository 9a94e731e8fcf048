/*
 * Reads the list of new task positions, handing each array element to the strict reader of a
 * single entry.
 */
#include "api/records/task_reorder_nested.hpp"

#include "api/records/body_read.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<ReorderTaskUpdate> ReorderTaskUpdate::read_json(Parser& parser, const std::string& path) {
    ReorderTaskUpdate update;
    return read_into(update, parser, path,
                     {bind_member("id", Presence::Required, update.id, read_text),
                      bind_member("task_order", Presence::Required, update.task_order, read_i64)},
                     UnknownMembers::Refuse);
}

// The list is not sorted by `task_order`: entries a=2, b=1 come back as a, b. The entry reader
// sees one element at a time, so it cannot compare ids.
RecordRead<std::vector<ReorderTaskUpdate>> deserialize_reorder_task_update(Parser& parser, const std::string& path) {
    return read_list<ReorderTaskUpdate>(parser, path, ReorderTaskUpdate::read_json);
}

}  // namespace kestrune::api::records
