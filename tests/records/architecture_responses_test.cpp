/*
 * Checks the JSON text of an architecture document, with and without a change time.
 */
#include "api/records/architecture_responses.hpp"

#include <gtest/gtest.h>

namespace kestrune::api::records {
namespace {

TEST(ArchitectureResponsesTest, ContentBesideItsChangeTime) {
    const struct {
        ArchitectureDoc doc;
        std::string json;
    } cases[] = {
        {{"", std::nullopt}, R"({"content":"","updated_at":null})"},
        {{"# Layers\n\n- api \xE2\x86\x92 services", "2024-05-01T10:00:00.000Z"},
         "{\"content\":\"# Layers\\n\\n- api \xE2\x86\x92 services\",\"updated_at\":\"2024-05-01T10:00:00.000Z\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(c.doc), c.json);
}

}  // namespace
}  // namespace kestrune::api::records
