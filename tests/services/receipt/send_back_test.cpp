// The send-back comment and split-out description texts: the exact wording agents and the
// receipt build read, the 50-entry cap, the command cut by characters, and the first-line test.
#include "services/receipt/send_back.hpp"
#include "services/receipt/split_out.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrune::services::receipt::send_back_test {

// Most expectations here are whole strings, since the wording itself is what is being pinned. The
// lists come from numbered, which ends each entry with its position counted from 1, so the text
// shows exactly where a list was cut. The same cap of fifty is checked in the send-back text, in
// the bare bullet list and in the split-out description.
std::vector<std::string> numbered(std::size_t count, std::string_view prefix) {
    std::vector<std::string> list;
    for (std::size_t i = 1; i <= count; ++i) list.push_back(std::string(prefix) + std::to_string(i));
    return list;
}

TEST(SendBackText, SectionsAppearOnlyForWhatIsGiven) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> commands;
        std::string expected;
    };
    // Files come before commands, a section without entries loses its heading too, and the text
    // ends without a line break. Backslashes in paths stay as given.
    const Case cases[] = {
        {{}, {}, "Sent back by drift review."},
        {{"src/a.rs", "b\\c.rs"},
         {},
         "Sent back by drift review.\nUndo the changes to these files; they are outside this ticket:\n- src/a.rs\n- "
         "b\\c.rs"},
        {{},
         {"rm -rf build"},
         "Sent back by drift review.\nUndo the effects of these commands; they are outside this ticket:\n- rm -rf "
         "build"},
        {{"x"},
         {"y"},
         "Sent back by drift review.\nUndo the changes to these files; they are outside this ticket:\n- x\nUndo the "
         "effects of these commands; they are outside this ticket:\n- y"},
    };
    for (const Case& c : cases) EXPECT_EQ(send_back_text(c.files, c.commands), c.expected);
}

TEST(SendBackText, ListsStopAtFiftyAndCommandsAreCutByCharacters) {
    // Of 52 entries f50 is the last one shown and the rest is 52 - 50 = 2. Exactly 50 entries get
    // no closing line.
    const std::string text = send_back_text(numbered(52, "f"), {});
    EXPECT_NE(text.find("\n- f50\n- and 2 more"), std::string::npos);
    EXPECT_EQ(text.find("f51"), std::string::npos);
    EXPECT_EQ(capped_bullet_list(numbered(50, "e")).find("more"), std::string::npos);
    EXPECT_EQ(capped_bullet_list({}), "");

    // Two-byte characters: the cut counts characters, not bytes, and never splits one.
    std::string long_command;
    // 201 characters take 402 bytes in UTF-8. The first 200 are kept and the ellipsis follows,
    // while a command of exactly 200 stays whole.
    for (int i = 0; i < 201; ++i) long_command += "é";
    std::string kept;
    for (int i = 0; i < 200; ++i) kept += "é";
    const std::string exact(200, 'a');
    const std::string cut = send_back_text({}, {long_command, exact});
    EXPECT_NE(cut.find("\n- " + kept + "…\n"), std::string::npos);
    EXPECT_TRUE(cut.ends_with("\n- " + exact));
}

TEST(SendBackComment, RecognisedByItsFirstLineOnly) {
    struct Case {
        std::string_view text;
        bool expected;
    };
    // The first line must equal the marker exactly: added words or a leading space break it. A
    // carriage return is ignored only as part of a line end, so a lone one at the end of the text
    // fails.
    const Case cases[] = {
        {"Sent back by drift review.", true},
        {"Sent back by drift review.\r\nUndo the changes", true},
        {"Sent back by drift review.\nmore", true},
        {"Sent back by drift review. Please undo", false},
        {"Sent back by drift review.\r", false},
        {" Sent back by drift review.", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_send_back_comment(c.text), c.expected) << c.text;
}

TEST(SplitOutDescription, NamesTheSourceDateAndLikelihoods) {
    const std::string text =
        split_out_description("Login page", "2026-03-04", {{"src/a.rs", 0.8}, {"b.rs", 0.65}, {"c.rs", 0.6499},
                                                           {"d.rs", std::nan("")}});
    EXPECT_EQ(text,
              "Split out of \"Login page\" on 2026-03-04. The agent changed these files while working on that ticket "
              "and they were outside its scope.\n\n- src/a.rs (Very likely off plan)\n- b.rs (Likely off plan)\n- "
              "c.rs (Possibly off plan)\n- d.rs (Possibly off plan)");

    std::vector<SplitOutFile> many;
    for (const std::string& path : numbered(51, "p")) many.push_back({path, 0.9});
    const std::string capped = split_out_description("T", "", many);
    // An empty date is inserted as it is, which leaves "on ." in the sentence.
    EXPECT_TRUE(capped.starts_with("Split out of \"T\" on . The agent"));
    EXPECT_TRUE(capped.ends_with("\n- p50 (Very likely off plan)\n- and 1 more"));
}

}  // namespace kestrune::services::receipt::send_back_test
