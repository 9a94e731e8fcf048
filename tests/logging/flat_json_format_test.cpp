#include "logging/flat_json_format.hpp"

#include <gtest/gtest.h>

namespace kestrune::logging {
namespace {

using namespace std::chrono;

// 2024-03-01T09:05:07.000123Z
const system_clock::time_point kFlatWhen = system_clock::time_point(seconds(1709283907) + microseconds(123));

TEST(FlatJsonFormatTest, FixedMembersFirstThenFieldsAtTheTopLevel) {
    Record r{Level::Error, "kestrune_mcp::tools", "tool error",
             {{"tool_name", std::string("kestrune_get_task")}, {"error_code", std::string("not_found")},
              {"duration_ms", std::uint64_t{12}}},
             {{"request", {{"ignored", true}}}},
             kFlatWhen};
    EXPECT_EQ(format_flat_json_line(r),
              R"({"level":"error","message":"tool error","target":"kestrune_mcp::tools","ts":"2024-03-01T09:05:07.000123Z",)"
              R"("tool_name":"kestrune_get_task","error_code":"not_found","duration_ms":12})");
}

// A reader that refuses a repeated member would drop the whole line, so none is ever repeated.
TEST(FlatJsonFormatTest, FieldsNamedLikeFixedMembersOrRepeatedAreLeftOut) {
    Record r{Level::Warn, "t", "m",
             {{"message", std::string("x")}, {"level", std::string("y")}, {"ts", std::int64_t{1}}, {"target", false},
              {"a", std::int64_t{1}}, {"a", std::int64_t{2}}},
             {},
             kFlatWhen};
    EXPECT_EQ(format_flat_json_line(r), R"({"level":"warn","message":"m","target":"t","ts":"2024-03-01T09:05:07.000123Z","a":1})");
}

TEST(FlatJsonFormatTest, LevelsAreLowerCase) {
    const std::pair<Level, std::string_view> cases[] = {
        {Level::Error, "error"}, {Level::Warn, "warn"}, {Level::Info, "info"}, {Level::Debug, "debug"}, {Level::Trace, "trace"}};
    for (const auto& [level, name] : cases) EXPECT_EQ(lower_level_name(level), name);
}

}  // namespace
}  // namespace kestrune::logging
