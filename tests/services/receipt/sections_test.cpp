// The sections of a receipt as stored: the written form (maps only when not empty, a hub flag only
// when set) reads back equal, and the reader refuses what other readers of the sections could not
// rely on, with the JSON reader's own message.
#include "services/receipt/sections.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::receipt::sections_test {
namespace {

// Sections go through serialize_sections to text and back through parse_sections. The first test
// pins the exact text and the round trip. The two tables after it exercise only the reader, which
// takes more forms than the writer produces and otherwise returns an error with a position.
TEST(ReceiptSectionsTest, TheWrittenFormIsCompactAndReadsBackEqual) {
    Sections empty;
    // The four fixed fields are written even when empty; labels and grades are left out.
    EXPECT_EQ(serialize_sections(empty), R"({"this_ticket":[],"vcs_count":0,"other":[],"unverified":[]})");

    Sections full;
    full.this_ticket = {"src\\App.tsx", "b.rs"};
    full.vcs_count = 3;
    // other is a list of pairs, so the same path may occur twice and keeps its order; a missing
    // ticket is written as null.
    full.other = {{"x.rs", std::string("T9")}, {"x.rs", std::nullopt}};
    full.unverified = {"u.txt"};
    full.labels = {{"src\\App.tsx", "ticket_named"}, {"b.rs", "unnarrated"}};
    full.grades = {{"b.rs", Grade{"lockfile", false}}, {"src\\App.tsx", Grade{"config", true}}};
    const std::string text = serialize_sections(full);
    EXPECT_EQ(text,
              R"({"this_ticket":["src\\App.tsx","b.rs"],"vcs_count":3,"other":[["x.rs","T9"],["x.rs",null]],)"
              R"("unverified":["u.txt"],"labels":{"b.rs":"unnarrated","src\\App.tsx":"ticket_named"},)"
              R"("grades":{"b.rs":{"grade":"lockfile"},"src\\App.tsx":{"grade":"config","hub":true}}})");
    auto read = parse_sections(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, full);
}

TEST(ReceiptSectionsTest, TheReaderAcceptsTheOtherFormsItPromises) {
    struct Case {
        const char* text;
        Sections expected;
    };
    Sections graded;
    graded.grades = {{"a", Grade{"ci", true}}, {"b", Grade{"new", false}}};
    Sections positional;
    positional.this_ticket = {"a"};
    positional.vcs_count = 2;
    // Unknown fields are skipped. A path repeated inside grades is allowed and the last one wins,
    // so b ends as "new", not "old". A grade may be a pair such as ["ci",true], and the whole
    // object may be an array in field order, where absent trailing fields keep their defaults.
    const Case cases[] = {
        {" {} ", Sections{}},
        {R"({"labels":{},"grades":{},"extra":[1,{"x":2}]})", Sections{}},
        {R"({"grades":{"b":{"grade":"old"},"a":["ci",true],"b":{"grade":"new","hub":false,"why":[1]}}})", graded},
        {R"([["a"],2])", positional},
    };
    for (const auto& c : cases) {
        auto read = parse_sections(c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        EXPECT_EQ(*read, c.expected) << c.text;
    }
}

TEST(ReceiptSectionsTest, TheReaderRefusesWhatItCannotVouchFor) {
    // Unlike repeated paths in a map, repeated fields of a fixed structure are refused. Six
    // positions exist in the array form, so a seventh value is an error. Text after the closing
    // brace is refused too.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"this_ticket":[],"this_ticket":[]})", "duplicate field `this_ticket`"},
        {R"({"grades":{"a":{"hub":true}}})", "missing field `grade`"},
        {R"({"grades":{"a":{"grade":"x","grade":"y"}}})", "duplicate field `grade`"},
        {R"({"grades":{"a":{"grade":"x","hub":true,"hub":false}}})", "duplicate field `hub`"},
        {R"({"grades":{"a":[]}})", "invalid length 0, expected struct Grade with 2 elements"},
        {R"({"grades":{"a":"x"}})", "expected struct Grade"},
        {R"({"grades":[]})", "expected a map"},
        {R"({"other":null})", "expected a sequence"},
        {R"({"other":[["a"]]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"other":[[]]})", "invalid length 0, expected a tuple of size 2"},
        {R"({"other":[["a","T",1]]})", "trailing characters"},
        {R"({"other":["a"]})", "expected a tuple of size 2"},
        {R"({"vcs_count":-1})", "u64"},
        {R"({"vcs_count":1.5})", "u64"},
        {R"({"labels":{"a":1}})", "expected a string"},
        {R"([[],0,[],[],{},{},7])", "invalid length 7"},
        {R"({} x)", "trailing characters"},
        {R"(not json)", "expected ident"},
        {R"(#)", "expected value"},
        {"", "EOF while parsing a value"},
    };
    for (const auto& [text, words] : refused) {
        auto read = parse_sections(text);
        ASSERT_FALSE(read) << text;
        const std::string message = read.error().to_string();
        // Only a part of each message is compared, so "u64" is enough for both the negative and
        // the fractional count.
        EXPECT_NE(message.find(words), std::string::npos) << text << " gave: " << message;
        EXPECT_NE(message.find(" at line "), std::string::npos) << "the refusal names its position: " << message;
    }
}

}  // namespace
}  // namespace kestrune::services::receipt::sections_test
