// The phase answer: thirteen members in field order, the JSON-array columns as strings.
#include "api/records/phase_form.hpp"

#include <gtest/gtest.h>

#include "util/json/writer.hpp"

namespace kestrune::api::records {
namespace {

TEST(PhaseForm, WritesEveryMemberInOrder) {
    const Phase phase{"ph1", "p1", "Alpha", 9007199254740993, "active", "d", "ac", "b",
                      R"(["x"])", "[]", "c", "u", R"(["src/**"])"};
    util::json::Writer writer;
    serialize_phase(writer, phase);
    // 2^53 + 1 shows the order is written as an integer, not through a double.
    EXPECT_EQ(writer.str(),
              R"({"id":"ph1","project_id":"p1","name":"Alpha","phase_order":9007199254740993,"status":"active",)"
              R"("description":"d","acceptance_criteria":"ac","boundary":"b","deliverables":"[\"x\"]",)"
              R"("dependencies":"[]","created_at":"c","updated_at":"u","path_globs":"[\"src/**\"]"})");
}

}  // namespace
}  // namespace kestrune::api::records
