// The last member of a snapshot body: written after the members before it, [] when empty.
#include "api/records/file_mapping_form.hpp"

#include <gtest/gtest.h>

#include "util/json/writer.hpp"

namespace kestrune::api::records {
namespace {

std::string snapshot_tail(const std::vector<FileMapping>& mappings) {
    util::json::Writer writer;
    writer.begin_object().key("hooks").begin_array().end_array();
    serialize_file_mappings_field(writer, mappings);
    writer.end_object();
    return writer.take();
}

TEST(FileMappingForm, EmptyListIsWrittenAsEmptyArray) {
    EXPECT_EQ(snapshot_tail({}), R"({"hooks":[],"file_mappings":[]})");
}

TEST(FileMappingForm, MappingsKeepListAndMemberOrder) {
    EXPECT_EQ(snapshot_tail({{"m2", "p1", "src/**/*.rs", "n1", "c2"}, {"m1", "p1", "docs/\"a\"", "n2", "c1"}}),
              R"({"hooks":[],"file_mappings":[)"
              R"({"id":"m2","project_id":"p1","glob_pattern":"src/**/*.rs","context_node_id":"n1","created_at":"c2"},)"
              R"({"id":"m1","project_id":"p1","glob_pattern":"docs/\"a\"","context_node_id":"n2","created_at":"c1"}]})");
}

}  // namespace
}  // namespace kestrune::api::records
