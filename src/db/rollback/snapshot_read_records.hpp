// The readers of the eight lists inside a snapshot body, one per member of `ProjectState`, and of
// one project and one decision. Each takes the parser just before its value and consumes exactly
// that value; failures carry the member path (`read_snapshot_state` reports them without it).
//
// Array-form length errors: a project or decision names the number of values the array held; the
// other records name the position of the first member the array may not leave off (a hook of 10
// values names 12, since the two members after them take their defaults).
#pragma once

#include <string>
#include <vector>

#include "db/queries/spec_snapshot_state.hpp"
#include "util/json/record.hpp"

namespace kestrune::db::rollback {

template <typename T>
using SnapshotRead = util::json::RecordRead<T>;
using util::json::Parser;

SnapshotRead<queries::SnapshotProject> read_project_record(Parser& parser, const std::string& path);
SnapshotRead<std::vector<queries::SnapshotProject>> read_snapshot_projects(Parser& parser, const std::string& path);
SnapshotRead<std::vector<queries::Phase>> read_snapshot_phases(Parser& parser, const std::string& path);
SnapshotRead<std::vector<queries::SnapshotTask>> read_snapshot_tasks(Parser& parser, const std::string& path);
SnapshotRead<queries::Decision> read_decision_record(Parser& parser, const std::string& path);
SnapshotRead<std::vector<queries::Decision>> read_decision_list(Parser& parser, const std::string& path);
SnapshotRead<std::vector<queries::Hook>> read_snapshot_hooks(Parser& parser, const std::string& path);

SnapshotRead<std::vector<queries::SnapshotContextNode>> read_snapshot_context_nodes(Parser& parser,
                                                                                    const std::string& path);
SnapshotRead<std::vector<queries::SnapshotContextEdge>> read_snapshot_context_edges(Parser& parser,
                                                                                    const std::string& path);
SnapshotRead<std::vector<queries::SnapshotFileMapping>> read_snapshot_file_mappings(Parser& parser,
                                                                                    const std::string& path);

}  // namespace kestrune::db::rollback
