/*
 * Checks the record reader that turns JSON text into structs through lists of member rules, where
 * a rule binds a name to a target, a presence and a value reader. Small readers are built from
 * those rules, fed literal JSON, and compared with the values or the exact failure they must give:
 * kind, path, message, line and column. The order of the rules matters, since it sets the
 * positions of the array form and the order of names in messages. Bound targets are caller-owned
 * variables filled during the read, so a reader looks at the result before it hands its struct on.
 */
#include "util/json/record.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune::util::json {
namespace {

struct Claims {
    std::string who;
};

struct Sample {
    std::string name;
    std::string kind;
    // Kept in 64 bits, though `read_u32` bounds what may be stored here to 4294967295.
    std::uint64_t count = 0;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    std::optional<Claims> claims;
    // A default-built nlohmann value is null, so a record without this member ends with `extra`
    // null rather than an empty object.
    nlohmann::json extra;
};

// Reads the nested object strictly whatever the outer record allows: with `Refuse` here,
// `"claims":{"who":"w","extra":1}` fails at `claims.extra` even when `read_sample` ignores its own
// unknown members.
RecordRead<Claims> read_claims(Parser& parser, const std::string& path) {
    Claims claims;
    auto r = read_record(parser, path, "Claims", {bind_member("who", Presence::Required, claims.who, read_text)},
                         UnknownMembers::Refuse);
    if (!r) return std::unexpected(r.error());
    return claims;
}

// The bound is inclusive, so 4294967295 is the largest count taken and 4294967296 is refused. The
// last argument is the type name that messages show, as in "expected u32".
RecordRead<std::uint64_t> read_u32(Parser& parser, const std::string& path) {
    return read_unsigned(parser, path, UINT32_MAX, "u32");
}

// The list reader adds the index to the path it passes on, so a wrong second tag is reported under
// `tags[1]`.
RecordRead<std::vector<std::string>> read_tags(Parser& parser, const std::string& path) {
    return read_list<std::string>(parser, path, read_text);
}

RecordRead<Sample> read_sample(std::string_view text, UnknownMembers unknown = UnknownMembers::Ignore) {
    Sample s;
    // The rules follow the order name, kind, count, note, tags, claims, extra. Moving one changes
    // which array element fills which member, as well as the name list of the unknown field
    // message.
    auto r = read_record_text(text, "Sample",
                              {bind_member("name", Presence::Required, s.name, read_text),
                               bind_member("kind", Presence::Required, s.kind, read_text),
                               bind_member("count", Presence::Defaulted, s.count, read_u32),
                               bind_optional("note", s.note, read_text),
                               bind_member("tags", Presence::Defaulted, s.tags, read_tags),
                               bind_optional("claims", s.claims, read_claims),
                               bind_member("extra", Presence::Defaulted, s.extra, read_free_form)},
                              unknown);
    if (!r) return std::unexpected(r.error());
    return s;
}

// Member names are matched by case, so `Name` is an unknown member and no duplicate of `name`. A
// repeated declared member is refused, but a repeated key inside the free-form `extra` is not: the
// later `"b":2` wins, and the dump shows `a` before `b` because nlohmann::json sorts its keys.
TEST(RecordTest, ReadsObjectFormWithDefaultsAndSkipsUnknownMembers) {
    const auto s = read_sample(R"({"Name":"x","name":"a","kind":"k","unknown":{"deep":[[1,{"z":null}]]},)"
                               R"("note":null,"tags":["x","y"],"claims":{"who":"me"},"extra":{"b":1,"a":[1.5],"b":2}})");
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ(s->name, "a");
    EXPECT_EQ(s->count, 0u);
    EXPECT_FALSE(s->note.has_value());
    EXPECT_EQ(s->tags, (std::vector<std::string>{"x", "y"}));
    ASSERT_TRUE(s->claims.has_value());
    EXPECT_EQ(s->claims->who, "me");
    EXPECT_EQ(s->extra.dump(), R"({"a":[1.5],"b":2})");
}

// Six values are given for seven members. The sixth, null, leaves `claims` empty, and `extra` may
// be left off because it is last and defaulted.
TEST(RecordTest, ReadsArrayFormInDeclarationOrder) {
    const auto s = read_sample(R"(["a","k",7,"n",["t"],null])");
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ(s->count, 7u);
    EXPECT_EQ(s->note, "n");
    EXPECT_TRUE(s->extra.is_null());
}

struct Failure {
    std::string input;
    ReadFailure::Kind kind;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `Failure`. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Failure& c, std::ostream* os) { *os << c.message; }

class RecordFailureTest : public ::testing::TestWithParam<Failure> {};

// Every input goes through `read_sample` with unknown members ignored, so a failure inside an
// unknown member comes from its syntax and not from its name.
TEST_P(RecordFailureTest, NamesPathMessageAndPosition) {
    const auto& c = GetParam();
    const auto s = read_sample(c.input);
    ASSERT_FALSE(s.has_value()) << c.input;
    EXPECT_EQ(s.error().message, c.message) << c.input;
    EXPECT_EQ(s.error().kind, c.kind) << c.input;
}

// Shape stands for well-formed JSON that does not fit the record; Syntax for text the parser
// itself cannot go on with, which takes in surplus array elements and nesting that is too deep.
constexpr auto kShape = ReadFailure::Kind::Shape;
constexpr auto kSyntax = ReadFailure::Kind::Syntax;

// Columns count from 1 and name the last character read when the failure is found. In
// `{"name":"a","name":"b","kind":"k"}` the second key ends at column 18, so the duplicate is
// reported there, before its value. A missing member is known only at the closing brace, hence
// column 2 for `{}`. A sequence in place of text is refused before its bracket is taken:
// `{"name":["a"]}` gives column 8, the colon. Empty input gives column 0.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RecordFailureTest,
    ::testing::Values(
        Failure{"", kSyntax, "EOF while parsing a value at line 1 column 0"},
        Failure{"{}", kShape, "missing field `name` at line 1 column 2"},
        Failure{R"({"kind":"k"})", kShape, "missing field `name` at line 1 column 12"},
        Failure{R"({"name":"a","name":"b","kind":"k"})", kShape, "duplicate field `name` at line 1 column 18"},
        Failure{"null", kShape, "invalid type: null, expected struct Sample at line 1 column 4"},
        Failure{R"("text")", kShape, "invalid type: string \"text\", expected struct Sample at line 1 column 6"},
        Failure{"5", kShape, "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        Failure{R"({"name":"a","kind":"k","count":-1})", kShape,
                "count: invalid value: integer `-1`, expected u32 at line 1 column 33"},
        Failure{R"({"name":"a","kind":"k","count":4294967296})", kShape,
                "count: invalid value: integer `4294967296`, expected u32 at line 1 column 41"},
        Failure{R"({"name":"a","kind":"k","count":1.5})", kShape,
                "count: invalid type: floating point `1.5`, expected u32 at line 1 column 34"},
        Failure{R"({"name":true})", kShape, "name: invalid type: boolean `true`, expected a string at line 1 column 12"},
        Failure{R"({"name":["a"]})", kShape, "name: invalid type: sequence, expected a string at line 1 column 8"},
        Failure{R"({"name":"a","kind":"k","tags":["x",2]})", kShape,
                "tags[1]: invalid type: integer `2`, expected a string at line 1 column 36"},
        Failure{R"({"name":"a","kind":"k","tags":"x"})", kShape,
                "tags: invalid type: string \"x\", expected a sequence at line 1 column 33"},
        Failure{R"({"name":"a","kind":"k","claims":{"who":"w","extra":1}})", kShape,
                "claims.extra: unknown field `extra`, expected `who` at line 1 column 50"},
        Failure{R"({"name":"a","kind":"k","claims":{}})", kShape, "claims: missing field `who` at line 1 column 34"},
        Failure{R"({"name":"a","kind":"k","unknown":[1,}]})", kSyntax,
                "unknown: expected value at line 1 column 37"},
        Failure{R"({"name":"a","kind":"k","extra":{"a":}})", kSyntax, "extra: expected value at line 1 column 37"},
        Failure{R"({"name":"a","kind":"k"} x)", kSyntax, "trailing characters at line 1 column 25"},
        Failure{R"({"name":"a","kind":"k",})", kSyntax, "trailing comma at line 1 column 24"},
        Failure{R"({1:"a"})", kSyntax, "key must be a string at line 1 column 2"},
        Failure{R"(["a"])", kShape, "invalid length 1, expected struct Sample with 7 elements at line 1 column 5"},
        // An optional member may not be left off the end of the array form; a defaulted one may.
        Failure{R"(["a","k"])", kShape, "invalid length 3, expected struct Sample with 7 elements at line 1 column 9"},
        Failure{R"(["a","k",1,null,[],null,{},8])", kSyntax, "trailing characters at line 1 column 28"},
        Failure{R"(["a",5])", kShape, "[1]: invalid type: integer `5`, expected a string at line 1 column 6"}));

// A short array form names either the first member it may not leave off (defaulted members before
// it take their defaults) or, when the record asks, the count of values it held.
TEST(RecordTest, ShortArrayFormNamesTheMissingPositionOrTheValuesPresent) {
    std::string a;
    std::uint64_t n = 0;
    std::string b;
    // The defaulted `n` stands between two required members, which makes the two ways of counting
    // a short array differ.
    const std::vector<MemberRule> rules{bind_member("a", Presence::Required, a, read_text),
                                        bind_member("n", Presence::Defaulted, n, read_u32),
                                        bind_member("b", Presence::Required, b, read_text)};
    // `["x"]` fills `a` at position 0. Position 1 may take its default, so the first position that
    // cannot be left off is 2, that of `b`, giving "invalid length 2". Counting the values present
    // gives 1.
    for (const auto& [length, expected] :
         {std::pair{ShortLength::MissingPosition, "invalid length 2, expected struct Short with 3 elements at line 1 column 5"},
          std::pair{ShortLength::ValuesPresent, "invalid length 1, expected struct Short with 3 elements at line 1 column 5"}}) {
        // The parser is made anew for each pass while the rules are shared, so the `a` filled in
        // the first pass must not count as a duplicate in the second.
        Parser parser(R"(["x"])");
        // The choice for extra elements has to be written out here to reach the length parameter
        // that follows it.
        const auto read = read_record(parser, "", "Short", rules, UnknownMembers::Ignore,
                                      ExtraElements::TrailingCharacters, length);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message, expected);
    }
}

TEST(RecordTest, UnknownMembersNeedOnlyBeWellFormed) {
    const auto s = read_sample(R"({"name":"a","kind":"k","big":1e400,"lone":"\uDC00","deep":{"n":[-1e999]}})");
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ(s->name, "a");
}

// Members of update bodies: absent keeps, null clears, a value sets; an optional member may be
// declared defaulted so that the array form may leave it off.
struct Update {
    std::string id;
    // The outer optional tells whether the member was there and the inner one whether it held a
    // value. Absent leaves the outer empty, null sets the outer around an empty inner, and "" sets
    // both.
    std::optional<std::optional<std::string>> title;
    std::optional<std::optional<std::uint64_t>> rank;
    // With a single optional, an absent `note` and a null one end up the same.
    std::optional<std::string> note;
};

RecordRead<Update> read_update(std::string_view text) {
    Update u;
    // `Presence::Defaulted` on `note` is what lets `["x",null]` pass. The optional members of
    // `Sample` are bound without it, and there a short array is refused at `note`.
    auto r = read_record_text(text, "Update",
                              {bind_member("id", Presence::Required, u.id, read_text),
                               bind_three_state("title", u.title, read_text),
                               bind_three_state("rank", u.rank, read_u32),
                               bind_optional("note", u.note, read_text, Presence::Defaulted)});
    if (!r) return std::unexpected(r.error());
    return u;
}

TEST(RecordTest, ThreeStateMembersTellAbsentFromNull) {
    const auto absent = read_update(R"({"id":"x"})");
    ASSERT_TRUE(absent.has_value()) << absent.error().message;
    EXPECT_FALSE(absent->title.has_value());
    EXPECT_FALSE(absent->rank.has_value());

    const auto cleared = read_update(R"({"id":"x","title":null,"rank":null})");
    ASSERT_TRUE(cleared.has_value()) << cleared.error().message;
    ASSERT_TRUE(cleared->title.has_value());
    EXPECT_FALSE(cleared->title->has_value());
    ASSERT_TRUE(cleared->rank.has_value());
    EXPECT_FALSE(cleared->rank->has_value());

    // An empty string is a value and must not be taken for a clear.
    const auto set = read_update(R"({"id":"x","title":"","rank":3})");
    ASSERT_TRUE(set.has_value()) << set.error().message;
    EXPECT_EQ(set->title, std::optional<std::string>(""));
    EXPECT_EQ(set->rank, std::optional<std::uint64_t>(3));

    // The null at position 1 clears `title`, while `rank` and `note`, past the end of the array,
    // stay absent. A null element and a missing one are thus told apart in the array form too.
    const auto short_array = read_update(R"(["x",null])");
    ASSERT_TRUE(short_array.has_value()) << short_array.error().message;
    ASSERT_TRUE(short_array->title.has_value());
    EXPECT_FALSE(short_array->title->has_value());
    EXPECT_FALSE(short_array->rank.has_value());
    EXPECT_FALSE(short_array->note.has_value());

    // A number in quotes is not converted; the column is that of the closing quote of `"3"`.
    const auto wrong = read_update(R"({"id":"x","rank":"3"})");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind, kShape);
    EXPECT_EQ(wrong.error().message, "rank: invalid type: string \"3\", expected u32 at line 1 column 20");
}

// The text also lacks `kind`, but the unknown name is refused as soon as its key is read, at
// column 19, before missing members are looked for.
TEST(RecordTest, RefusingRecordNamesAllMembers) {
    const auto s = read_sample(R"({"name":"a","bogus":1})", UnknownMembers::Refuse);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind, kShape);
    EXPECT_EQ(s.error().message,
              "bogus: unknown field `bogus`, expected one of `name`, `kind`, `count`, `note`, `tags`, `claims`, "
              "`extra` at line 1 column 19");
    // Two names are joined with "or" and no "one of"; the seven names above take the longer form,
    // and the single name of `Claims` stands alone.
    EXPECT_EQ(expected_names({"a", "b"}), "`a` or `b`");
}

// The braces of the record count as a level, so the brackets inside `extra` have one level less
// than the parser's limit.
TEST(RecordTest, NestingLimitCountsRecordLevels) {
    std::string deep = R"({"name":"a","kind":"k","extra":)";
    // One object and 126 arrays make 127 levels, which still pass.
    deep += std::string(126, '[') + std::string(126, ']') + "}";
    EXPECT_TRUE(read_sample(deep).has_value());
    // One more array makes 128 levels. The text before the brackets is 31 characters long, so the
    // 127th bracket, the one refused, is at column 31 + 127 = 158.
    std::string deeper = R"({"name":"a","kind":"k","extra":)";
    deeper += std::string(127, '[') + std::string(127, ']') + "}";
    const auto refused = read_sample(deeper);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, kSyntax);
    EXPECT_EQ(refused.error().message, "extra: recursion limit exceeded at line 1 column 158");
}

// A record that gathers `g` from its remaining members, nested under `inner`.
struct Gathering {
    std::optional<bool> named;
    // Read by `kept_double`, which takes whole numbers too: `-4` becomes -4.0.
    std::optional<double> g;
};

// Puts the gathering record one level down, under a required member of an outer record, so that
// its failures have a path to show.
RecordRead<Gathering> read_gathering(std::string_view text) {
    Gathering out;
    // Fills `out` through the captured reference. The returned bool carries no data: it gives the
    // outer `bind_member` a value to store in `seen`, since the rule needs a target.
    auto inner = [&out](Parser& parser, const std::string& path) -> RecordRead<bool> {
        // `named` is read as it is met, while `g` is picked from the members no rule claimed, once
        // the object has ended.
        auto r = read_record_gathering(parser, path, "Gathering", {bind_optional("named", out.named, read_boolean)},
                                       {gather_optional("g", out.g, kept_double)});
        if (!r) return std::unexpected(r.error());
        return true;
    };
    bool seen = false;
    auto r = read_record_text(text, "Outer", {bind_member("inner", Presence::Required, seen, inner)});
    if (!r) return std::unexpected(r.error());
    return out;
}

// `z` belongs to neither list and comes twice, which is accepted: a repeat counts as a duplicate
// just for names that a rule claims.
TEST(RecordTest, GatheredMembersAreReadAtTheObjectsEndUnderItsPath) {
    const auto read = read_gathering(R"({"inner":{"z":1,"g":-4,"z":[2],"named":false}})");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->g, -4.0);
    EXPECT_EQ(read->named, false);

    // The value of `g` is wrong at column 17, but the failure is found at the inner closing brace,
    // column 31, after `named` was read. Its path is therefore `inner`, not `inner.g`.
    const auto wrong = read_gathering(R"({"inner":{"g":"x","named":true}})");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind, kShape);
    EXPECT_EQ(wrong.error().message, R"(inner: invalid type: string "x", expected f64 at line 1 column 31)");

    // A gathering record has no array form, as elements carry no names to gather by.
    const auto array = read_gathering(R"({"inner":[true]})");
    ASSERT_FALSE(array.has_value());
    EXPECT_EQ(array.error().message, "inner: invalid type: sequence, expected struct Gathering at line 1 column 9");
}

// The result is the index into `names`, so the order of that list is part of the meaning: "low"
// gives 2. Spaces around the tokens of the object form are allowed.
TEST(RecordTest, UnitVariantsReadAsTextOrAsANullMemberObject) {
    const std::vector<std::string_view> names{"high", "medium", "low"};
    const std::pair<std::string_view, std::size_t> accepted[] = {{R"("low")", 2}, {R"( {"medium" : null} )", 1}};
    for (const auto& [text, index] : accepted) {
        Parser parser(text);
        auto read = read_unit_variant(parser, "s", names);
        ASSERT_TRUE(read) << text << " " << read.error().message;
        EXPECT_EQ(*read, index);
    }
    // Names are compared by case. The object form must hold exactly one member with a null value:
    // after `{"high":null` a comma is refused at column 12, the end of the null, and `{}` fails
    // for want of a name.
    const std::pair<std::string_view, std::string_view> refused[] = {
        {R"("High")", "unknown variant `High`, expected one of `high`, `medium`, `low` at line 1 column 6"},
        {R"({"HIGH":null})", "unknown variant `HIGH`, expected one of `high`, `medium`, `low` at line 1 column 7"},
        {R"({"high":true})", "invalid type: boolean `true`, expected unit at line 1 column 12"},
        {R"({"high":null, "low":null})", "expected value at line 1 column 12"},
        {R"({})", "expected value at line 1 column 2"},
        {R"(2)", "expected value at line 1 column 1"},
    };
    for (const auto& [text, message] : refused) {
        Parser parser(text);
        auto read = read_unit_variant(parser, "", names);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().message, message) << text;
    }
}

TEST(RecordTest, KeptMembersReadAsARecordOfRequiredMembers) {
    std::string path;
    std::uint64_t line = 0;
    // A rule converts one kept value and writes its target after the conversion succeeded, passing
    // the converter's error on otherwise. The lambdas capture by reference, so `path` and `line`
    // must outlive the rules.
    const std::vector<GatheredRule> rules{
        {"path", [&](const nlohmann::json& v) -> Result<void> {
             auto t = kept_text(v);
             if (!t) return fail(t.error());
             path = *t;
             return {};
         }},
        {"line", [&](const nlohmann::json& v) -> Result<void> {
             auto n = kept_unsigned(v);
             if (!n) return fail(n.error());
             line = *n;
             return {};
         }},
    };
    // The kept members may come in another order than the rules, and the unclaimed `x` is passed
    // over.
    ASSERT_TRUE(read_kept_record({{"x", nullptr}, {"line", 7}, {"path", "a"}}, rules));
    EXPECT_EQ(path, "a");
    EXPECT_EQ(line, 7u);

    // These values were parsed earlier, so the messages carry no line or column. A repeated `line`
    // is refused outright, with neither the first nor the last value taken.
    const std::pair<KeptMembers, std::string_view> refused[] = {
        {{{"path", "a"}}, "missing field `line`"},
        {{{"line", 1}, {"path", "a"}, {"line", 2}}, "duplicate field `line`"},
        {{{"path", "a"}, {"line", -1}}, "invalid value: integer `-1`, expected u64"},
        {{{"path", "a"}, {"line", 1.5}}, "invalid type: floating point `1.5`, expected u64"},
        {{{"path", nullptr}, {"line", 1}}, "invalid type: null, expected a string"},
    };
    for (const auto& [kept, message] : refused) {
        auto read = read_kept_record(kept, rules);
        ASSERT_FALSE(read) << message;
        EXPECT_EQ(read.error().payload_text(), message);
    }
}

TEST(RecordTest, WithoutPathLeavesTheMessageAndPosition) {
    Parser parser(R"({"a":{"b":1}})");
    std::string b;
    // The rule is built by hand because the inner record writes straight into `b`, so the outer
    // member needs no target of its own. Passing `at` on is what makes the path grow to `a.b`.
    auto read = read_record(parser, "", "Outer", {MemberRule{"a", Presence::Required, [&b](Parser& p, const std::string& at) {
        return read_record(p, at, "Inner", {bind_member("b", Presence::Required, b, read_text)});
    }}});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "a.b: invalid type: integer `1`, expected a string at line 1 column 11");
    // The message holds a second colon, after "invalid type"; just the leading `a.b: ` may go.
    EXPECT_EQ(without_path(read.error()), "invalid type: integer `1`, expected a string at line 1 column 11");
}

}  // namespace
}  // namespace kestrune::util::json
