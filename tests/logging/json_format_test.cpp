/*
 * Compares the text that format_json_line gives for hand-built records with exact JSON, or with
 * the fragment of it that matters. The tests start from the record of make_record and change the
 * parts they examine, so its fixed time, level and target recur in the expected strings. Member
 * order counts as part of the format: timestamp, level, fields, target, then span and spans if the
 * record has spans. The test with invalid UTF-8 also parses the line back, because its
 * expectations concern decoded values rather than escapes.
 */
#include "logging/json_format.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/json/reader.hpp"
#include "util/text.hpp"

namespace kestrune::logging {
namespace {

using namespace std::chrono;

// 2024-03-01T09:05:07.000123Z
const system_clock::time_point kWhen = system_clock::time_point(seconds(1709283907) + microseconds(123));

Record make_record() {
    Record r;
    r.level = Level::Warn;
    r.target = "kestrune_lib::db";
    r.message = "slow lock";
    // One field for each kind of value: signed, unsigned, floating, bool and string. The unsigned
    // one is 2^64 - 1, which a detour through a signed 64-bit integer or a double would change.
    r.fields = {{"ms", std::int64_t{-5}}, {"rows", std::uint64_t{18446744073709551615ull}}, {"ratio", 0.5}, {"ok", true},
                {"path", std::string("/tmp/a")}};
    r.timestamp = kWhen;
    return r;
}

TEST(JsonFormatTest, LineWithoutSpansHasMembersInOrder) {
    EXPECT_EQ(format_json_line(make_record()),
              R"({"timestamp":"2024-03-01T09:05:07.000123Z","level":"WARN","fields":{"message":"slow lock","ms":-5,)"
              R"("rows":18446744073709551615,"ratio":0.5,"ok":true,"path":"/tmp/a"},"target":"kestrune_lib::db"})");
}

TEST(JsonFormatTest, SpansGiveInnermostAndAllOutermostFirst) {
    Record r = make_record();
    r.fields.clear();
    // Outermost first: "span" must repeat the last entry, query, while "spans" lists both. A
    // span's fields stand beside its name, not in an object of their own.
    r.spans = {{"request", {{"method", std::string("GET")}}}, {"query", {{"table", std::string("tasks")}, {"n", std::int64_t{2}}}}};
    EXPECT_EQ(format_json_line(r),
              R"({"timestamp":"2024-03-01T09:05:07.000123Z","level":"WARN","fields":{"message":"slow lock"},)"
              R"("target":"kestrune_lib::db","span":{"name":"query","table":"tasks","n":2},)"
              R"("spans":[{"name":"request","method":"GET"},{"name":"query","table":"tasks","n":2}]})");
}

TEST(JsonFormatTest, ARecordWithoutAMessageHasOnlyItsFields) {
    Record r = make_record();
    r.message.clear();
    // The field called "message" is dropped even though the record has no message, so that a
    // reader cannot take it for the record's own text.
    r.fields = {{"event", std::string("manifest.written")}, {"port", std::uint64_t{4242}}, {"message", std::string("shadow")}};
    EXPECT_EQ(format_json_line(r),
              R"({"timestamp":"2024-03-01T09:05:07.000123Z","level":"WARN","fields":{"event":"manifest.written",)"
              R"("port":4242},"target":"kestrune_lib::db"})");
}

TEST(JsonFormatTest, TextIsEscapedSoOneRecordIsOneLine) {
    Record r = make_record();
    r.message = "line1\nline2 \"quoted\" back\\slash \t\x01";
    r.fields = {};
    std::string line = format_json_line(r);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find(R"("message":"line1\nline2 \"quoted\" back\\slash \t\u0001")"), std::string::npos) << line;
}

// The file is read by JSON tools: bytes that are not UTF-8 must not make a line unreadable.
TEST(JsonFormatTest, InvalidUtf8StillGivesValidJson) {
    const std::string bad = "a\xFF\xC3(\xED\xA0\x80z\x1b";
    Record r = make_record();
    r.target = bad;
    r.message = bad;
    // Keys that differ only in bytes shown as U+FFFD would repeat a member: the first one stays.
    r.fields = {{bad, bad}, {"a\xFE\xC3(\xED\xA0\x80z\x1b", std::string("second")}};
    r.spans = {{bad, {{"k", bad}}}};
    const std::string line = format_json_line(r);
    EXPECT_TRUE(util::text::is_valid_utf8(line)) << line;
    auto parsed = util::json::parse_ordered(line);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message << ": " << line;
    // One U+FFFD for each bad byte: FF, then C3 because "(" cannot continue it, then ED, A0 and
    // 80, which together would encode a surrogate. That makes five, with "(" kept between the
    // second and third.
    const std::string shown = "a\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\x1b";
    EXPECT_EQ((*parsed)["target"], shown);
    EXPECT_EQ((*parsed)["fields"]["message"], shown);
    EXPECT_EQ((*parsed)["fields"][shown], shown);
    EXPECT_EQ((*parsed)["span"]["name"], shown);
    EXPECT_EQ((*parsed)["spans"][0]["k"], shown);
}

TEST(JsonFormatTest, RepeatedKeysKeepTheFirstValue) {
    Record r = make_record();
    // The record's message and a span's name count as the first value of their keys, so the two
    // "shadow" fields vanish; of the two "a" fields, 1 stays and 2 goes.
    r.fields = {{"message", std::string("shadow")}, {"a", std::int64_t{1}}, {"a", std::int64_t{2}}};
    r.spans = {{"s", {{"name", std::string("shadow")}}}};
    std::string line = format_json_line(r);
    EXPECT_NE(line.find(R"("fields":{"message":"slow lock","a":1},)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("span":{"name":"s"})"), std::string::npos) << line;
}

TEST(JsonFormatTest, DoublesKeepAFractionOrExponent) {
    Record r = make_record();
    // 2.0 must not shrink to 2, which a reader would take for an integer; 1e20 needs no added
    // fraction, since the exponent already marks it as floating.
    r.fields = {{"whole", 2.0}, {"big", 1e20}};
    std::string line = format_json_line(r);
    EXPECT_NE(line.find(R"("whole":2.0,"big":1e20})"), std::string::npos) << line;
}

TEST(JsonFormatTest, TimestampsAreUtcWithSixDigits) {
    struct Case {
        system_clock::time_point when;
        const char* text;
    };
    // The third case has 999 ns beyond its last microsecond: the digits must be cut, since
    // rounding up would carry all the way to 2024-03-02T00:00:00. The last case is the leap day of
    // a year divisible by 400.
    const Case cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00.000000Z"},
        {system_clock::time_point(seconds(1709283907)), "2024-03-01T09:05:07.000000Z"},
        {system_clock::time_point(seconds(1709337599) + microseconds(999999) + nanoseconds(999)), "2024-03-01T23:59:59.999999Z"},
        {system_clock::time_point(seconds(951782400)), "2000-02-29T00:00:00.000000Z"},
    };
    for (const auto& c : cases) {
        Record r = make_record();
        r.timestamp = c.when;
        EXPECT_TRUE(format_json_line(r).starts_with(std::string(R"({"timestamp":")") + c.text + "\",")) << c.text;
    }
}

}  // namespace
}  // namespace kestrune::logging
