#include "util/json/page.hpp"

#include <gtest/gtest.h>

namespace kestrune::util::json {
namespace {

struct Item {
    std::string id;
    std::optional<std::string> note;
};

void write_item(Writer& w, const Item& item) {
    w.begin_object().member("id", item.id).key("note");
    if (item.note) w.value(*item.note);
    else w.null();
    w.end_object();
}

TEST(PageTest, AlwaysWritesAllThreeMembersInOrder) {
    Writer empty;
    write_page(empty, std::vector<Item>{}, std::nullopt, false, write_item);
    EXPECT_EQ(empty.str(), R"({"data":[],"next_cursor":null,"has_more":false})");

    Writer full;
    write_page(full, std::vector<Item>{{"a", std::nullopt}, {"b\n", "é"}}, std::optional<std::string>("c\"1"), true,
               write_item);
    EXPECT_EQ(full.str(),
              R"({"data":[{"id":"a","note":null},{"id":"b\n","note":"é"}],"next_cursor":"c\"1","has_more":true})");
}

}  // namespace
}  // namespace kestrune::util::json
