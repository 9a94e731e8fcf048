// Pages, sections, outline and section selection of a node's markdown content.
#include "services/context/node_outline.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::context {
namespace {

std::vector<std::string> ids_of(const NodeSections& parsed) {
    std::vector<std::string> ids;
    for (const auto& section : parsed.sections) ids.push_back(section.section_id);
    return ids;
}

TEST(NodeContentPages, PageCountsAndLastPage) {
    struct Case {
        std::size_t chars;
        std::uint64_t index;
        std::optional<std::size_t> page_chars;  // nullopt: no such page
        std::size_t page_count;
    };
    // A page holds 8192 characters. 20000 characters make two full pages and a third of 20000 -
    // 16384 = 3616, so index 3 does not exist. An exact multiple such as 16384 gets no empty extra
    // page, while empty content still has one page, of length 0.
    const Case cases[] = {
        {0, 0, 0, 1},          {0, 1, std::nullopt, 1},    {8192, 0, 8192, 1},   {8193, 1, 1, 2},
        {16384, 1, 8192, 2},   {16385, 2, 1, 3},           {20000, 0, 8192, 3},  {20000, 2, 3616, 3},
        {20000, 3, std::nullopt, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.chars) + " chars, page " + std::to_string(c.index));
        const std::string content(c.chars, 'a');
        const auto page = page_node_content(content, c.index);
        ASSERT_EQ(page.has_value(), c.page_chars.has_value());
        // Past the assertion both optionals agree, so a missing page ends the case here and
        // c.page_chars can be dereferenced below.
        if (!page) continue;
        EXPECT_EQ(page->text.size(), *c.page_chars);
        EXPECT_EQ(page->page_count, c.page_count);
    }
}

TEST(NodeContentPages, NeverSplitsAMultiByteCharacter) {
    // 8193 characters of three bytes each: the second page is exactly the last character.
    std::string content;
    // Cutting at 8192 bytes would fall inside a character, since 8192 is not a multiple of 3. The
    // first page has to be 24576 bytes long.
    for (int i = 0; i < 8193; ++i) content += "\xE2\x82\xAC";
    const auto first = page_node_content(content, 0);
    const auto second = page_node_content(content, 1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->text.size(), 8192u * 3);
    EXPECT_EQ(second->text, "\xE2\x82\xAC");
    EXPECT_EQ(second->page_count, 2u);
}

TEST(NodeContentSections, HeadingsAndIds) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> ids;
    };
    // An id is the lowercased title with white space turned into dashes and other characters
    // dropped: "code & Stuff!" keeps the dashes of both spaces and gives code--stuff. Repeats are
    // counted per slug, so Intro, Intro-1, Intro ends with intro-1 twice; ids are not guaranteed
    // to be unique. Some literals are split in two because a hex escape would otherwise swallow a
    // following letter such as c or b.
    const Case cases[] = {
        {"levels one and two", "# Intro\n## Setup\n## Use\n", {"intro", "setup", "use"}},
        {"deeper levels open nothing", "## A\n### B\n#### C\n####### D\n", {"a"}},
        {"hash without space, tab, only hashes", "#A\n#\tB\n##\n# \n", {""}},
        {"indented heading counts", "   ## Indented\n", {"indented"}},
        {"fence hides headings", "## A\n```\n## Hidden\n```\n## B\n", {"a", "b"}},
        {"indented fence", "## A\n  ```cpp\n## Hidden\n  ```\n", {"a"}},
        {"unclosed fence hides the rest", "## A\n```\n## B\n## C\n", {"a"}},
        {"repeated titles", "## Setup\n## Setup\n## Setup\n", {"setup", "setup-1", "setup-2"}},
        {"counter per slug only", "## Intro\n## Intro-1\n## Intro\n", {"intro", "intro-1", "intro-1"}},
        {"non-ascii and punctuation dropped", "## \xC3\x9Cn\xC3\xAF" "code & Stuff!\n", {"ncode--stuff"}},
        {"dashes trimmed at the ends", "## -- Hello World --\n", {"hello-world"}},
        {"empty ids repeat with counters", "## !!!\n## ???\n", {"", "-1"}},
        {"unicode white space becomes a dash", "## a\xE2\x80\x83" "b\n", {"a-b"}},
        {"crlf lines", "## A\r\n## B\r\n", {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Order and number of ids are compared too, so a heading wrongly opened inside a fence
        // would show up as an extra entry.
        EXPECT_EQ(ids_of(parse_node_sections(c.content)), c.ids);
    }
}

TEST(NodeContentSections, BodiesEndWhereTheLevelsSay) {
    // One level-1 heading ends at the next heading of either level.
    const auto single = parse_node_sections("pre\n# Intro\nintro text\n## Setup\nsetup text\n## Use\nuse text");
    EXPECT_EQ(single.preamble, "pre");
    // The size is asserted before the indexing below, which would otherwise read past the end.
    ASSERT_EQ(single.sections.size(), 3u);
    // Were the only level-1 heading to run to the next of its own level, it would swallow the
    // whole document; here it stops before ## Setup.
    EXPECT_EQ(single.sections[0].body, "# Intro\nintro text");
    EXPECT_EQ(single.sections[0].level, 1);
    EXPECT_EQ(single.sections[0].heading, "Intro");
    EXPECT_EQ(single.sections[1].body, "## Setup\nsetup text");
    EXPECT_EQ(single.sections[2].body, "## Use\nuse text");

    // With a second level-1 heading the first one runs up to it, its level-2 sections inside.
    const auto several = parse_node_sections("# Intro\nx\n## Setup\ny\n### deep\n## Use\nz\n# Next\nw\n");
    ASSERT_EQ(several.sections.size(), 4u);
    EXPECT_EQ(several.preamble, "");
    // The text of Setup and Use now appears twice, once inside Intro and once in their own
    // sections, so the bodies joined together do not give back the content. The level-3 heading is
    // plain body text in both.
    EXPECT_EQ(several.sections[0].body, "# Intro\nx\n## Setup\ny\n### deep\n## Use\nz");
    EXPECT_EQ(several.sections[1].body, "## Setup\ny\n### deep");
    EXPECT_EQ(several.sections[3].body, "# Next\nw");

    // No heading: everything is preamble; a stray "\r" inside a line stays.
    const auto none = parse_node_sections("a\r\nb\rc\n");
    EXPECT_TRUE(none.sections.empty());
    // The "\r\n" line end becomes "\n" and the final line break is dropped.
    EXPECT_EQ(none.preamble, "a\nb\rc");
}

TEST(NodeContentOutline, EntriesWithSizeEstimates) {
    EXPECT_FALSE(outline_node_content("").has_value());
    // A level-3 heading and a fenced one open no section, and without sections there is no outline
    // at all, even though the content is not empty.
    EXPECT_FALSE(outline_node_content("### deep only\n```\n# fenced\n```").has_value());

    const auto outline = outline_node_content("intro\n## Ab\n12345\n## \xC3\xA9t\xC3\xA9 x\n");
    ASSERT_TRUE(outline.has_value());
    EXPECT_EQ(outline->preamble, "intro");
    ASSERT_EQ(outline->entries.size(), 2u);
    EXPECT_EQ(outline->entries[0].section_id, "ab");
    // The estimates fit four characters to a token, rounded up: 11 / 4 gives 3.
    EXPECT_EQ(outline->entries[0].approx_tokens, 3u);  // "## Ab\n12345" is 11 characters
    EXPECT_EQ(outline->entries[1].section_id, "t-x");
    EXPECT_EQ(outline->entries[1].heading, "\xC3\xA9t\xC3\xA9 x");
    // Counting bytes would show here: 10 / 4 rounds up to 3, while 8 / 4 is 2. The line break
    // after the heading is not counted.
    EXPECT_EQ(outline->entries[1].approx_tokens, 2u);  // 8 characters, not 10 bytes
}

TEST(NodeContentSelection, ChosenSectionsAndRefusals) {
    const std::string content = "pre\n## A\na text\n## B\nb text\n## C\nc text";
    using Ids = std::vector<std::string>;
    struct Case {
        const char* name;
        Ids request;
        // Holds either the joined text or, on refusal, the ids that could have been asked for.
        std::expected<std::string, Ids> expected;
    };
    // Chosen bodies are joined by a blank line and the preamble is left out. An empty request is a
    // success with empty text, not the whole content. One unknown id refuses the request even when
    // the others exist, as with a and nope.
    const Case cases[] = {
        {"empty request", {}, std::string()},
        {"document order, not request order", {"c", "a"}, std::string("## A\na text\n\n## C\nc text")},
        {"each section once", {"b", "b"}, std::string("## B\nb text")},
        {"unknown id lists every id", {"a", "nope"}, std::unexpected(Ids{"a", "b", "c"})},
        {"letter case matters", {"A"}, std::unexpected(Ids{"a", "b", "c"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(select_node_sections(content, c.request), c.expected);
    }
    const Ids one{"a"};
    // Content without sections has no ids to offer, so the refusal carries an empty list; it must
    // still be a refusal and not an empty text.
    EXPECT_EQ(select_node_sections("", one), std::unexpected(Ids{}));
}

}  // namespace
}  // namespace kestrune::services::context
