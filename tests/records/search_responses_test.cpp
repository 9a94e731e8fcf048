/*
 * Writes search hits through a JSON writer and compares the text: an empty list gives [], and hits
 * stay in the order given.
 */
#include "api/records/search_responses.hpp"

#include <gtest/gtest.h>

namespace kestrune::api::records {
namespace {

TEST(SearchResponsesTest, HitsAreABareArrayInRankOrder) {
    // Markup in content is kept as it is; its newline is escaped.
    const struct {
        std::vector<db::queries::SearchHit> hits;
        std::string json;
    } cases[] = {
        {{}, "[]"},
        {{{"context_node", "n2", "Auth", "uses <b>tokens</b>\n"}, {"decision", "d1", "DB", "sqlite"}},
         R"([{"entity_type":"context_node","entity_id":"n2","name":"Auth","content":"uses <b>tokens</b>\n"},)"
         R"({"entity_type":"decision","entity_id":"d1","name":"DB","content":"sqlite"}])"},
    };
    for (const auto& c : cases) {
        util::json::Writer writer;
        write_json(writer, c.hits);
        EXPECT_EQ(writer.take(), c.json);
    }
}

}  // namespace
}  // namespace kestrune::api::records
