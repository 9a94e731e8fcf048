// A losing value kept as text goes back into its column as the column would hold it: integer and
// other non-text columns take it as JSON when it is JSON, text columns keep it as written.
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/sharing/conflict_actions.hpp"

namespace kestrune::services::sharing {
namespace {

using nlohmann::json;

TEST(ConflictValueAffinityTest, TheDeclaredTypeDecidesHowTheTextReturns) {
    struct Case {
        std::optional<std::string> type;
        std::optional<std::string> value;
        json expected;
    };
    const Case cases[] = {
        {"INTEGER", "42", 42},
        {"integer", "42", 42},
        {"TEXT", "42", "42"},
        {"VARCHAR(20)", "42", "42"},
        {"CLOB", "42", "42"},
        {"REAL", "42", 42},
        {std::nullopt, "42", 42},
        {"INTEGER", "abc", "abc"},
        {"TEXT", "null", "null"},
        {std::nullopt, "null", nullptr},
        {"TEXT", std::nullopt, nullptr},
        {"INTEGER", std::nullopt, nullptr},
        // "INT" is looked for first, so a type naming both is an integer column.
        {"CHARINT", "42", 42},
        {std::nullopt, "[1,2]", json::array({1, 2})},
        {std::nullopt, "true", true},
        {std::nullopt, "42 \n\t", 42},
        {std::nullopt, "42 x", "42 x"},
        {std::nullopt, "{\"a\":1} {}", "{\"a\":1} {}"},
        {"BLOB", "\"quoted\"", "quoted"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(coerce_to_column_affinity(c.type, c.value), c.expected)
            << c.type.value_or("(none)") << " / " << c.value.value_or("(NULL)");
    }
}

}  // namespace
}  // namespace kestrune::services::sharing
