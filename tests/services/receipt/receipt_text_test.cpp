// Display text of a receipt: unsafe characters replaced, white space collapsed, items and whole
// texts capped, lists cut at 10 inline items and 50 bullets.
#include "services/receipt/receipt_text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/text.hpp"

namespace kestrune::services::receipt {
namespace {

using Strings = std::vector<std::string>;

// Checks the text helpers from the single string up to whole lists, with inputs placed just at and
// just past each limit. The two builders make long texts and numbered lists, so the last visible
// item tells where a list was cut. Lengths are tried with multi-byte letters, because the limits
// count characters and not bytes.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

// Counts from 1, so numbered(3) is p1, p2, p3 and the name of the last item equals the size.
Strings numbered(std::size_t count) {
    Strings items;
    for (std::size_t i = 1; i <= count; ++i) items.push_back("p" + std::to_string(i));
    return items;
}

TEST(SanitizeDisplayText, ReplacesControlAndDirectionCharacters) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // The explicit length 5 keeps the NUL and the x after it in the string. The fourth row has ten
    // characters and expects ten marks, one for each. The fifth holds neighbours just outside the
    // replaced ranges, which must stay.
    const Case cases[] = {
        {"a\tb\nc", "a\uFFFDb\uFFFDc"},
        {"evil\u202Etxt.exe", "evil\uFFFDtxt.exe"},
        {std::string("nul\0x", 5), "nul\uFFFDx"},
        {"\x7F\u0085\u061C\u200E\u200F\u2028\u2029\u202A\u2066\u2069", repeat("\uFFFD", 10)},
        {"\u2027\u202F\u2065\u206A keep", "\u2027\u202F\u2065\u206A keep"},
        {"bad \xC3 byte", "bad \uFFFD byte"},
        {"plain ü", "plain ü"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_display_text(c.input), c.expected) << c.input;
}

TEST(TextExcerpt, CollapsesWhiteSpaceThenCuts) {
    const std::string spaced = "  a \t b\n\nc  ";
    EXPECT_EQ(text_excerpt(spaced, 5), "a b c");
    EXPECT_EQ(text_excerpt(spaced, 100), "a b c");
    // The cut keeps two characters, "a" and the space, and the ellipsis is added on top of the
    // limit.
    EXPECT_EQ(text_excerpt(spaced, 2), "a \u2026");
    EXPECT_EQ(text_excerpt("\u00A0ü\u3000ß ", 3), "ü ß");  // Unicode white space and letters
    EXPECT_EQ(text_excerpt("ääää", 2), "ää\u2026");          // characters, not bytes
    // White space collapses to nothing before the cut, so there is nothing to shorten and no
    // ellipsis even at limit 0.
    EXPECT_EQ(text_excerpt("   ", 0), "");
    EXPECT_EQ(text_excerpt("ab", 0), "\u2026");
}

TEST(CapReceiptText, ExactlyTheCapOrTheMarker) {
    // Each é takes two bytes, so a cap measured in bytes would already cut this text.
    const std::string at_cap = repeat("é", kReceiptTextCap);
    EXPECT_EQ(cap_receipt_text(at_cap), at_cap);
    // One character too many costs more than one: the marker, with its line break, takes 14
    // characters, and the kept part shrinks so that the total is the cap again.
    const std::string capped = cap_receipt_text(at_cap + "x");
    EXPECT_EQ(util::text::count_chars(capped), kReceiptTextCap);
    EXPECT_EQ(capped, repeat("é", kReceiptTextKept) + "\n\u2026 (truncated)");
    EXPECT_EQ(cap_receipt_text(""), "");
}

TEST(EvidencePhrase, TenItemsThenTheCount) {
    struct Case {
        std::size_t items;
        std::string expected;
    };
    const Case cases[] = {
        {0, ""},
        {1, "p1"},
        {10, "p1, p2, p3, p4, p5, p6, p7, p8, p9, p10"},
        {11, "p1, p2, p3, p4, p5, p6, p7, p8, p9, p10 \u2026 and 1 more"},
        {12, "p1, p2, p3, p4, p5, p6, p7, p8, p9, p10 \u2026 and 2 more"},
    };
    for (const auto& c : cases) EXPECT_EQ(evidence_phrase(numbered(c.items)), c.expected) << c.items;
    // Items are cleaned one by one before they are joined: the direction mark is replaced and runs
    // of spaces collapse.
    EXPECT_EQ(evidence_phrase({"a\u202Eb", " x  y "}), "a\uFFFDb, x y");
    // A single item is also limited, and here the ellipsis comes on top: the phrase is one
    // character longer than the cap.
    const std::string huge = repeat("z", kReceiptTextCap + 5);
    EXPECT_EQ(evidence_phrase({huge}), repeat("z", kReceiptTextCap) + "\u2026");
}

TEST(BulletLines, FiftyItemsThenTheOverflowLine) {
    EXPECT_EQ(bullet_lines({}), Strings{});
    // The line break inside an item turns into the replacement mark and not into a space, so one
    // item stays one line.
    EXPECT_EQ(bullet_lines({"a\nb", "  c "}), (Strings{"- a\uFFFDb", "- c"}));
    const auto fifty = bullet_lines(numbered(50));
    ASSERT_EQ(fifty.size(), 50u);
    EXPECT_EQ(fifty.back(), "- p50");
    const auto many = bullet_lines(numbered(51));
    // Stops the test when the size is wrong, because the next lines index up to 50.
    ASSERT_EQ(many.size(), 51u);
    EXPECT_EQ(many[49], "- p50");
    EXPECT_EQ(many[50], "- \u2026 and 1 more");
    EXPECT_EQ(bullet_lines(numbered(10000)).size(), 51u);
}

TEST(FactLines, StructuralFactsWithTheirEvidence) {
    // A fact without evidence is written without a colon, and twelve paths are shortened as
    // evidence_phrase does it.
    const std::vector<ReceiptFact> facts = {
        {"manifest or lockfile changed", {"Cargo.toml", "Cargo.lock"}, std::nullopt},
        {"file reattributed to another ticket", {"src/a.rs"}, std::nullopt},  // explains a file: no line
        {"new top-level directory: web", {}, std::nullopt},
        {"file over 300 lines in the working tree", numbered(12), std::nullopt},
    };
    EXPECT_EQ(fact_lines(facts),
              (Strings{"manifest or lockfile changed: Cargo.toml, Cargo.lock", "new top-level directory: web",
                       "file over 300 lines in the working tree: p1, p2, p3, p4, p5, p6, p7, p8, p9, p10 \u2026 and 2 more"}));
}

TEST(LabelLines, LabelBeforeEveryText) {
    // The label is repeated on each line, and a label with no texts gives no line at all.
    EXPECT_EQ(label_lines({{"claimed", {"a.rs", "b.rs"}}, {"hubs", {}}, {"directory", {"c.rs"}}}),
              (Strings{"claimed: a.rs", "claimed: b.rs", "directory: c.rs"}));
}

}  // namespace
}  // namespace kestrune::services::receipt
