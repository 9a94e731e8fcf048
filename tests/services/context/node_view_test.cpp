// The form of a node's answer to an agent: whole, page, outline or chosen sections.
#include "services/context/node_reads.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::context {
namespace {

db::queries::ContextNode with_content(std::string content) {
    db::queries::ContextNode node;
    node.id = "n";
    node.content = std::move(content);
    return node;
}

// Each euro sign is one character and three bytes, so a limit counted in bytes gives a different
// result from one counted in characters.
std::string euros(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "\xE2\x82\xAC";
    return out;
}

TEST(BuildNodeView, SizeRuleCountsBytes) {
    // 2731 three-byte characters are 8193 bytes: not whole, one page of all of them.
    auto paged = build_node_view(with_content(euros(2731)), {});
    ASSERT_TRUE(paged) << paged.error();
    EXPECT_TRUE(paged->truncated);
    EXPECT_EQ(paged->chunk, 0u);
    EXPECT_EQ(paged->chunk_count, 1u);
    EXPECT_EQ(paged->node.content, euros(2731));

    // Exactly 8192 bytes still goes out whole, and the requested sections and chunk are then
    // ignored.
    auto whole = build_node_view(with_content(std::string(8192, 'a')), {.sections = "x", .full = false, .chunk = 4});
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_FALSE(whole->truncated);
    EXPECT_FALSE(whole->chunk || whole->outline || whole->sections_returned);
}

// The size rule counts bytes but the cut counts characters: 9000 signs are 27000 bytes, and 8192
// signs are kept. Cutting by bytes could split a sign in the middle.
TEST(BuildNodeView, LongPreambleIsCutToOnePage) {
    auto view = build_node_view(with_content(euros(9000) + "\n## A\nbody"), {});
    ASSERT_TRUE(view) << view.error();
    ASSERT_TRUE(view->outline);
    EXPECT_EQ(view->node.content, euros(8192));
    EXPECT_EQ(view->outline->size(), 1u);
}

TEST(BuildNodeView, EmptyIdRequestedWhereAHeadingGivesIt) {
    // Over 8192 bytes, so the choice of sections applies. The returned section keeps its heading
    // line and ends before the line break that precedes "## B".
    const std::string content = "## !!!\n" + std::string(9000, 'a') + "\n## B\nb";
    auto view = build_node_view(with_content(content), {.sections = "", .full = false, .chunk = std::nullopt});
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->sections_returned, std::vector<std::string>{""});
    EXPECT_EQ(view->node.content, "## !!!\n" + std::string(9000, 'a'));
}

}  // namespace
}  // namespace kestrune::services::context
