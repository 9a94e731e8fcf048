// The JSON form of a task, as every task route and the active ticket answer it: twelve members
// in field order. The JSON-array columns stay strings holding the stored text.
#pragma once

#include "db/queries/tasks.hpp"

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

// The stored row is the record.
using Task = db::queries::Task;

void serialize_task(util::json::Writer& writer, const Task& task);

}  // namespace kestrune::api::records
