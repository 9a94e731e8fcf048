// Line prints tell whether lines one content added to another are still in a later content, with
// no text kept: the discards a receipt names rest on it.
#include <gtest/gtest.h>

#include "util/line_prints.hpp"

namespace kestrune::util {
namespace {

TEST(LinePrintsTest, AnAddedLineIsMissingOnlyWhenTheLaterContentLacksIt) {
    struct Case {
        const char* name;
        std::string from, added_to, now;
        bool missing;
    };
    const std::string base = "line one\nline two\nown\n";
    const std::string typed = base + "by hand\n";
    const Case cases[] = {
        {"taken out beside an edit of another line", base, typed, "line one\nline two\nown changed\n", true},
        {"kept beside an edit of another line", base, typed, "line one\nline two\nown changed\nby hand\n", false},
        {"moved to another place", base, typed, "by hand\nline one\nline two\nown\n", false},
        {"changed in place", base, typed, base + "by hand, reworded\n", true},
        // Which copy went cannot be told: the line is still in the file, so nothing is said gone.
        {"a second copy of a line, one copy taken out", base, base + "own\n", "line one\nline two\nown\n", false},
        {"nothing added, lines taken out", typed, base, "line one\n", false},
        {"the last line without a line feed, taken out", base, base + "tail", base, true},
        {"the file made whole, emptied", "", "new\n", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto from = line_prints(c.from), added_to = line_prints(c.added_to), now = line_prints(c.now);
        ASSERT_TRUE(from && added_to && now);
        EXPECT_EQ(added_lines_missing(*from, *added_to, *now), c.missing);
    }
}

TEST(LinePrintsTest, BinaryAndOverlongTextsGetNone) {
    EXPECT_FALSE(line_prints(std::string("a\0b\n", 4)));
    std::string many;
    for (std::size_t i = 0; i <= kMaxPrintedLines; ++i) many += "x\n";
    EXPECT_FALSE(line_prints(many));
    many.resize(many.size() - 2);
    EXPECT_TRUE(line_prints(many));
    EXPECT_EQ(line_prints(""), "");
}

}  // namespace
}  // namespace kestrune::util
