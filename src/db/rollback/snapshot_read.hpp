// Reading a stored spec snapshot body back into its records, before a rollback changes anything.
//
// The body is the text `serialize_spec_snapshot_body` writes, or any text of the same shape: one
// `ProjectState` as an object (members by name, in any order) or as an array of its eight lists in
// order. Each record inside is likewise an object or an array of its member values. The reading is
// strict about shape and kind (no value is converted from one JSON kind to another, null is taken
// only by optional members, a member given twice is refused) and lenient about content: unknown
// members are skipped, and ids, statuses, time stamps and the JSON held in text members pass
// unchecked.
//
// The text is read once, straight into the records (no JSON tree). A refusal is a Serialization
// `AppError` whose text is the reason followed by " at line L column C", without a member path,
// such as "missing field `file_mappings` at line 1 column 212". The first refusal ends the read;
// nothing partial is returned. Holds no state and takes no lock.
#pragma once

#include <string_view>

#include "core/app_error.hpp"
#include "db/queries/spec_snapshot_state.hpp"

namespace kestrune::db::rollback {

Result<queries::ProjectState> read_snapshot_state(std::string_view body);

}  // namespace kestrune::db::rollback
