// Known paths mentioned by a free text, and the sentences of a free text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/utterance_scan/path_mentions.hpp"

namespace kestrune::services::utterance_scan {
namespace {

using Texts = std::vector<std::string>;

TEST(PathMentionsTest, FindsKnownPathsByTheirParts) {
    const Texts known = {"src/services/foo.rs", "docs/readme.md", "web/index.ts", "src\\win\\Bar.ts", "lib/util.hpp"};
    const std::vector<std::pair<std::string, Texts>> cases = {
        {"please fix foo.rs, then run tests", {"src/services/foo.rs"}},
        {"Update SRC/Services/Foo.RS.", {"src/services/foo.rs"}},
        {"see (docs/readme.md) and `bar.ts`", {"docs/readme.md", "src\\win\\Bar.ts"}},
        // A common stem or folder counts only as written in a file name or path.
        {"index", {}},
        {"web/index", {"web/index.ts"}},
        {"index.ts", {"web/index.ts"}},
        {"the src folder", {}},
        {"in ./src", {"src/services/foo.rs", "src\\win\\Bar.ts"}},
        // A folder that is not common is a word on its own.
        {"the services layer", {"src/services/foo.rs"}},
        {"readme!", {"docs/readme.md"}},
        {"my-util", {}},
        {"", {}},
        {" \n\t", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(find_path_mentions(text, known), expected) << text;
}

TEST(PathMentionsTest, YieldsEachPathOnceInListOrder) {
    EXPECT_EQ(find_path_mentions("b.ts and a.ts and b.ts", {"x/b.ts", "y/a.ts", "x/b.ts"}), (Texts{"x/b.ts", "y/a.ts"}));
    EXPECT_TRUE(find_path_mentions("a.ts", {}).empty());
}

TEST(SplitSentencesTest, EndsAtMarksBeforeBlanksAndAtLineFeeds) {
    const std::vector<std::pair<std::string, Texts>> cases = {
        {"Fix it. Then deploy! ok?", {"Fix it.", "Then deploy!", "ok?"}},
        {"version 1.2 is out", {"version 1.2 is out"}},
        {"wait... done.", {"wait...", "done."}},
        {"a\nb", {"a", "b"}},
        {"  \n \n\t", {}},
        {"", {}},
        {"one.\u00a0two", {"one.", "two"}},
        {"Ünïcode ends here.\n\nnext", {"Ünïcode ends here.", "next"}},
    };
    for (const auto& [text, expected] : cases) {
        Texts got;
        for (const auto sentence : split_sentences(text)) got.emplace_back(sentence);
        EXPECT_EQ(got, expected) << text;
    }
}

}  // namespace
}  // namespace kestrune::services::utterance_scan
