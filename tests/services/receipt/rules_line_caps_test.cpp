// Line caps read from a project's constraints, and the files over them.
#include "services/receipt/rules_line_caps.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/receipt/path_rules.hpp"

namespace kestrune::services::receipt {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;
using Caps = std::vector<std::uint64_t>;

// The rows pin the accepted number length: 300 and 50000 are read, while the single digit 9 and
// the six digits of 123456 give no hit. "lineshift" shows that the word must end after "line" or
// "lines".
TEST(LineCaps, PatternHitsOfOneClause) {
    struct Case {
        std::string_view clause;
        Caps hits;
    };
    const Case cases[] = {
        {"Keep files under 400 lines", {400}},
        {"a 300-line cap", {300}},
        {"max 50000 lines", {50000}},
        {"at most 9 lines", {}},
        {"no more than 123456 lines", {}},
        {"under 500 lines and an 800-line limit", {500, 800}},
        {"an 800-line limit and under 500 lines", {500, 800}},  // the comparative form first
        {"files <= 250 lines", {250}},
        {"NOT EXCEEDING 120 LINES", {120}},
        {"a 200 line maximum", {200}},
        {"under 300 lineshift", {}},
        {"under ٣٠٠ lines", {}},  // digits outside ASCII match but are not read
    };
    for (const auto& c : cases) EXPECT_EQ(collect_pattern_hits(c.clause), c.hits) << c.clause;
}

// A comma splits clauses unless it separates thousands, which takes exactly three digits after it.
// Without the join, "1,000 lines" would be cut in the middle of its number. "1,000,000" joins at
// its first comma and splits at the second, giving "1000" and "000"; "12,3456" has four digits
// after the comma and splits.
TEST(LineCaps, ClausesKeepNumbersWithThousandsSeparators) {
    EXPECT_EQ(split_into_clauses("Keep functions under 1,000 lines"), Strings{"Keep functions under 1000 lines"});
    EXPECT_EQ(split_into_clauses("1,000,000"), (Strings{"1000", "000"}));
    EXPECT_EQ(split_into_clauses("12,3456"), (Strings{"12", "3456"}));
    EXPECT_EQ(split_into_clauses("a. b;c\nd"), (Strings{"a", " b", "c", "d"}));
}

// Caps from all clauses and entries compete and the smallest wins: 300 against 1000 gives 300, and
// 900 against 90 gives 90. Entries that are neither a string nor an object with a string
// "constraint", such as 7 or {"constraint": 5}, are passed over.
TEST(LineCaps, SmallestCapOfTheConstraints) {
    struct Case {
        json constraints;
        std::optional<std::uint64_t> cap;
    };
    const Case cases[] = {
        {json::array({"Keep files under 300 lines; the 1,000-line cap applies to tests"}), 300},
        {json::array({"keep every file under 300 lines"}), 300},
        {json::array({"max 40 lines"}), 40},
        {json::array({"under 5 lines"}), std::nullopt},
        {json::array({"Keep docs short", json{{"constraint", "200-line max"}}}), 200},
        {json::array({"under 900 lines", json{{"constraint", "under 90 lines"}}, 7, json{{"constraint", 5}}}), 90},
        {json{{"constraint", "under 90 lines"}}, std::nullopt},  // not an array
        {json(nullptr), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(constraint_line_cap(c.constraints), c.cap) << c.constraints.dump();
}

TEST(LineCaps, ConstraintTextsAndDocs) {
    // The braces around a key and value build a JSON object. The last one has no "constraint" key
    // and so yields no text.
    const json constraints = json::array({"Keep docs short", json{{"constraint", "200-line max"}}, json{{"x", "y"}}});
    EXPECT_EQ(constraint_texts(constraints), (Strings{"Keep docs short", "200-line max"}));
    EXPECT_FALSE(constraints_silent_on_docs(constraints));
    EXPECT_FALSE(constraints_silent_on_docs(json::array({"Write Markdown"})));
    // "doctor" begins with "doc" but does not count as a mention of docs.
    EXPECT_TRUE(constraints_silent_on_docs(json::array({"Keep the doctor happy"})));
    EXPECT_TRUE(constraints_silent_on_docs(json::object()));

    for (const std::string_view path : {"docs/guide.md", "Docs/Guide.MD", "docs\\a\\b.md"}) {
        EXPECT_TRUE(is_docs_markdown(path)) << path;
    }
    // The path must begin with the folder "docs" and end in the Markdown extension; a docs folder
    // further down does not qualify.
    for (const std::string_view path : {"src/docs/a.md", "docs/a.txt", "docsx/a.md", "docs.md"}) {
        EXPECT_FALSE(is_docs_markdown(path)) << path;
    }
}

TEST(LineCaps, FilesOverTheCap) {
    // The map iterates in key order, so the file list built from it is already sorted.
    const std::map<std::string, std::optional<std::uint64_t>> lines = {
        {"src/big.rs", 301},          {"src/exact.rs", 300},        {"src/unknown.rs", std::nullopt},
        {"src/huge.bin.rs", std::numeric_limits<std::uint64_t>::max()},  // too large to read
        {"Cargo.lock", 5000},         {"web/package-lock.json", 9000}, {"src/mod.rs", 900},
        {"docs/guide.md", 400},       {"vendor/listed.rs", 800},     {"src/App.TSX", 700},
    };
    // at() throws for a path outside the table, so a lookup of an altered path would fail the
    // test.
    const LineCounter counter = [&](const std::string& path) { return lines.at(path); };
    Strings files;
    for (const auto& [path, count] : lines) files.push_back(path);
    const auto hubs = hub_file_set({"vendor/listed.rs"});

    // With a cap of 300, 301 is over and 300 is not, and an unknown count raises nothing. The lock
    // files, mod.rs and App.TSX stay out by their names despite large counts, docs/guide.md
    // through the docs exemption and vendor/listed.rs through the hub set.
    EXPECT_EQ(files_over_cap(files, 300, true, hubs, counter), (Strings{"src/big.rs", "src/huge.bin.rs"}));
    // Constraints that speak of docs put docs Markdown under the cap too.
    EXPECT_EQ(files_over_cap(files, 300, false, hubs, counter), (Strings{"docs/guide.md", "src/big.rs", "src/huge.bin.rs"}));
    // With an empty hub set only vendor/listed.rs comes in; the files known by name stay out.
    EXPECT_EQ(files_over_cap(files, 300, true, {}, counter), (Strings{"src/big.rs", "src/huge.bin.rs", "vendor/listed.rs"}));
}

}  // namespace
}  // namespace kestrune::services::receipt
