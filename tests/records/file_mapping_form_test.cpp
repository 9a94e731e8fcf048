// A file mapping as the mapping routes answer it: five strings in their order, escaped.
#include "api/records/file_mapping_form.hpp"

#include <gtest/gtest.h>

#include "util/json/writer.hpp"

namespace kestrune::api::records {
namespace {

TEST(FileMappingForm, FiveStringsInTheirOrder) {
    util::json::Writer writer;
    serialize_file_mapping(writer, {"m1", "p1", "docs/\"a\"", "n2", "c1"});
    EXPECT_EQ(writer.take(),
              R"({"id":"m1","project_id":"p1","glob_pattern":"docs/\"a\"","context_node_id":"n2","created_at":"c1"})");
}

}  // namespace
}  // namespace kestrune::api::records
