/*
 * Checks the exact JSON text written for plan pages, lists and the active ticket. Rows are given
 * as ready-made JSON and must appear as objects, not as quoted strings. Comparing whole strings
 * also fixes member order and the form of empty values.
 */
#include "api/records/plan_responses.hpp"

#include <gtest/gtest.h>

namespace kestrune::api::records {
namespace {

TEST(PlanResponsesTest, PageShape) {
    // An empty page still writes all three members, with null for the missing cursor.
    const struct {
        PlanPage page;
        const char* json;
    } cases[] = {
        {{}, R"({"data":[],"next_cursor":null,"has_more":false})"},
        {{{EmbeddedJson{R"({"id":"h1"})"}, EmbeddedJson{R"({"id":"h2"})"}}, "h2", true},
         R"({"data":[{"id":"h1"},{"id":"h2"}],"next_cursor":"h2","has_more":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(c.page), c.json);
}

TEST(PlanResponsesTest, ListsKeepTheirWrappingObject) {
    const std::vector<EmbeddedJson> two = {EmbeddedJson{R"({"id":"a"})"}, EmbeddedJson{R"({"id":"b"})"}};
    // With nothing to show, the lists write an empty array but the active ticket writes null.
    const struct {
        std::string written;
        const char* json;
    } cases[] = {
        {to_json(TaskReportList{}), R"({"reports":[]})"},
        {to_json(TaskCommentList{}), R"({"comments":[]})"},
        {to_json(ReceiptList{}), R"({"receipts":[]})"},
        {to_json(TaskReportList{two}), R"({"reports":[{"id":"a"},{"id":"b"}]})"},
        {to_json(TaskCommentList{two}), R"({"comments":[{"id":"a"},{"id":"b"}]})"},
        {to_json(ReceiptList{two}), R"({"receipts":[{"id":"a"},{"id":"b"}]})"},
        {to_json(ActiveTicketView{}), R"({"task":null})"},
        {to_json(ActiveTicketView{EmbeddedJson{R"({"id":"t1","name":"Ship"})"}}), R"({"task":{"id":"t1","name":"Ship"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.json);
}

}  // namespace
}  // namespace kestrune::api::records
