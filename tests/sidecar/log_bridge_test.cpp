/*
 * Feeds single lines of sidecar output to log_sidecar_line and checks the one log record that each
 * becomes. Most tests are tables: expect_cases passes each row to log_line, which captures the
 * record, and then compares level, message and rendered fields. A probe installed as an extra
 * output of the logging pipeline notes, at the moment of writing, the crash-report grouping in
 * force, since that grouping is gone once the call returns. The probe is shared by the whole
 * fixture and so is emptied before each line.
 */
#include "sidecar/log_bridge.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "logging/pipeline.hpp"
#include "logging/report_fingerprint.hpp"

namespace kestrune::sidecar {
namespace {

using logging::Level;
using LogBridgeGroup = std::optional<std::vector<std::string>>;

// `key="text"` for texts and `key=123` for numbers, joined by " | ", in record order.
std::string log_bridge_render(const logging::Record& record) {
    // Quotes inside a text are not escaped, so a JSON field reads as fields="{"duration_ms":-3}"
    // in the tables. A value that is neither a text nor an unsigned 64-bit number becomes "?", so
    // that a field of the wrong type shows up as a mismatch.
    std::string out;
    for (const auto& [key, value] : record.fields) {
        if (!out.empty()) out += " | ";
        out += key + "=";
        if (const auto* text = std::get_if<std::string>(&value)) out += "\"" + *text + "\"";
        else if (const auto* number = std::get_if<std::uint64_t>(&value)) out += std::to_string(*number);
        else out += "?";
    }
    return out;
}

// Stands where the crash reporter does: it sees each WARN and ERROR record on the emitting thread,
// together with the grouping in force for it.
class LogBridgeReportProbe final : public logging::ExtraOutput {
public:
    void on_record(const logging::Record& record) override {
        // Has to be read here, while the record is being written. The grouping is copied into the
        // entry, because the pointer is not to be relied on once the record is done; a null
        // pointer means that none was set.
        const auto* fingerprint = logging::current_report_fingerprint();
        seen.push_back({record.message, fingerprint ? LogBridgeGroup(*fingerprint) : std::nullopt});
    }
    struct Seen {
        std::string message;
        // Empty when the record was written without a grouping, which differs from a grouping that
        // has empty parts.
        LogBridgeGroup group;
    };
    std::vector<Seen> seen;
};

constexpr auto kOut = OutputStream::Stdout;
constexpr auto kErr = OutputStream::Stderr;

// One row of a table. The grouping comes last and has a default, so rows for Info and Debug
// records, where it is not compared, can leave it out.
struct LogBridgeCase {
    const char* name;
    OutputStream stream;
    std::string line;
    Level level;
    std::string message;
    std::string fields;
    // For WARN and ERROR records: the crash-report grouping the record was written under.
    LogBridgeGroup group = std::nullopt;
};

class LogBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto pipeline = std::make_unique<logging::detail::Pipeline>();
        // The pipeline and the fixture share the probe, so the tests can still read it after the
        // pipeline has been handed over.
        pipeline->extra_outputs = {probe_};
        logging::detail::install_pipeline(std::move(pipeline));
    }
    // Takes the pipeline away again, so that records of later tests do not end up in this test's
    // probe.
    void TearDown() override { logging::detail::install_pipeline(nullptr); }

    // The grouping is an optional inside an optional: the outer one is empty when the probe saw no
    // record, the inner one when it saw a record without a grouping.
    struct Logged {
        logging::Record record;
        // What the crash reporter saw: nothing for levels it ignores, else the record's grouping.
        std::optional<LogBridgeGroup> reported;
    };

    // The one record the line became.
    std::optional<Logged> log_line(std::string_view line, OutputStream stream) {
        // Earlier lines of the same test have left their entries here; without this, front() below
        // would return the grouping of the first of them.
        probe_->seen.clear();
        logging::Capture capture;
        log_sidecar_line(line, stream);
        // Checked after the call on the same thread: a grouping that stayed in force would also be
        // attached to unrelated records that follow.
        EXPECT_EQ(logging::current_report_fingerprint(), nullptr) << "the grouping ends with its record";
        auto records = capture.records();
        // ADD_FAILURE with a return, because the ASSERT macros only work in functions that return
        // void. Both no record and more than one are failures.
        if (records.size() != 1) {
            ADD_FAILURE() << "expected one record, got " << records.size();
            return std::nullopt;
        }
        Logged logged{std::move(records[0]), std::nullopt};
        EXPECT_EQ(logged.record.target, "kestrune::sidecar");
        if (!probe_->seen.empty()) logged.reported = probe_->seen.front().group;
        return logged;
    }

    void expect_cases(std::span<const LogBridgeCase> cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto logged = log_line(c.line, c.stream);
            // log_line has already recorded the failure, so the remaining rows can still run.
            if (!logged) continue;
            EXPECT_EQ(logged->record.level, c.level);
            EXPECT_EQ(logged->record.message, c.message);
            EXPECT_EQ(log_bridge_render(logged->record), c.fields);
            if (c.level == Level::Error || c.level == Level::Warn) {
                // The ASSERT also guards the dereference below. When it fails it leaves the whole
                // function, so the rows after this one are not run.
                ASSERT_TRUE(logged->reported.has_value()) << "the crash reporter sees every WARN and ERROR";
                EXPECT_EQ(*logged->reported, c.group);
            }
        }
    }

    // Created with the fixture object, before SetUp hands it to the pipeline.
    std::shared_ptr<LogBridgeReportProbe> probe_ = std::make_shared<LogBridgeReportProbe>();
};

TEST_F(LogBridgeTest, LinesBecomeRecordsOfTheChildsLevelOrPlainDebugText) {
    // A valid entry, which the rows below wrap, repeat or send to the other stream to find out
    // what stops it from being one.
    const std::string info = R"({"message":"listening","level":"info"})";
    // A line counts as an entry only if it comes from standard error and is, apart from blanks
    // around it, exactly one JSON object whose message and level are texts. Anything else becomes
    // a Debug record with the text as received, blanks included, and a stream field. A known
    // member given twice spoils the entry even if both values agree. Invalid bytes are replaced,
    // not rejected: in "a\xC3(b" just the \xC3 turns into U+FFFD and the "(" stays.
    const LogBridgeCase cases[] = {
        {"an entry with blanks around it", kErr, "  " + info + " \t", Level::Info, "listening", R"(js_target="")"},
        {"a line end after the entry", kErr, info + "\r\n", Level::Info, "listening", R"(js_target="")"},
        {"the same entry on standard output", kOut, "  " + info + " ", Level::Debug, "  " + info + " ",
         R"(stream="stdout")"},
        {"plain text", kErr, "server starting on :3131", Level::Debug, "server starting on :3131", R"(stream="stderr")"},
        {"an object without level", kErr, R"({"message":"m"})", Level::Debug, R"({"message":"m"})", R"(stream="stderr")"},
        {"an array", kErr, R"([{"message":"m","level":"info"}])", Level::Debug, R"([{"message":"m","level":"info"}])",
         R"(stream="stderr")"},
        {"an object and more text", kErr, info + " and more", Level::Debug, info + " and more", R"(stream="stderr")"},
        {"two objects", kErr, info + info, Level::Debug, info + info, R"(stream="stderr")"},
        {"a numeric message", kErr, R"({"message":1,"level":"info"})", Level::Debug, R"({"message":1,"level":"info"})",
         R"(stream="stderr")"},
        {"a numeric target", kErr, R"({"message":"m","level":"info","target":7})", Level::Debug,
         R"({"message":"m","level":"info","target":7})", R"(stream="stderr")"},
        {"a message given twice", kErr, R"({"message":"a","level":"info","message":"b"})", Level::Debug,
         R"({"message":"a","level":"info","message":"b"})", R"(stream="stderr")"},
        {"a level given twice", kErr, R"({"message":"a","level":"info","level":"info"})", Level::Debug,
         R"({"message":"a","level":"info","level":"info"})", R"(stream="stderr")"},
        {"a target given twice", kErr, R"({"message":"a","level":"info","target":"x","target":"x"})", Level::Debug,
         R"({"message":"a","level":"info","target":"x","target":"x"})", R"(stream="stderr")"},
        {"an empty line", kErr, "", Level::Debug, "", R"(stream="stderr")"},
        {"invalid UTF-8 in plain text", kErr, "bad \xFF byte", Level::Debug, "bad \xEF\xBF\xBD byte",
         R"(stream="stderr")"},
        {"invalid UTF-8 inside an entry", kErr, "{\"message\":\"a\xC3(b\",\"level\":\"info\"}", Level::Info,
         "a\xEF\xBF\xBD(b", R"(js_target="")"},
        {"the child's target", kErr, R"({"message":"m","level":"warn","target":"mcp::http"})", Level::Warn, "m",
         R"(js_target="mcp::http")"},
        {"level error", kErr, R"({"message":"crashed","level":"error"})", Level::Error, "crashed", R"(js_target="")"},
        {"level ERROR", kErr, R"({"message":"m","level":"ERROR"})", Level::Debug, "m", R"(js_target="")"},
        {"level warning", kErr, R"({"message":"m","level":"warning"})", Level::Debug, "m", R"(js_target="")"},
        {"level trace", kErr, R"({"message":"m","level":"trace"})", Level::Debug, "m", R"(js_target="")"},
    };
    // The level rows at the end tell two things apart: "ERROR", "warning" and "trace" are not
    // known levels and give Debug, but the line is still an entry, so it has its own message and a
    // js_target instead of a stream.
    expect_cases(cases);
}

TEST_F(LogBridgeTest, KnownMembersBecomeFieldsAndTheRestTravelsAsSortedJson) {
    // A known member becomes a field of its own only if its type fits; otherwise it stays in the
    // JSON text under "fields", which is missing when nothing is left over. Durations become whole
    // unsigned numbers: 12.5 gives 13, 1e30 is held at 18446744073709551615, and -3 stays in the
    // JSON. Keys are sorted in nested objects too, so {"b": 1, "a": [true, null]} comes out with
    // "a" first. The ts member is dropped whether it is a text or a number.
    const LogBridgeCase cases[] = {
        {"every known member", kErr,
         R"({"message":"tool call","level":"info","target":"mcp::tools","tool_name":"get_task","error":"e",)"
         R"("error_code":"X","duration_ms":41,"ts":"2026-01-01T00:00:00Z"})",
         Level::Info, "tool call",
         R"(js_target="mcp::tools" | tool_name="get_task" | error="e" | error_code="X" | duration_ms=41)"},
        {"a fraction of a millisecond rounds half away from zero", kErr,
         R"({"message":"m","level":"info","duration_ms":12.5})", Level::Info, "m", R"(js_target="" | duration_ms=13)"},
        {"a duration beyond the unsigned range", kErr, R"({"message":"m","level":"info","duration_ms":1e30})",
         Level::Info, "m", R"(js_target="" | duration_ms=18446744073709551615)"},
        {"a negative duration stays", kErr, R"({"message":"m","level":"info","duration_ms":-3})", Level::Info, "m",
         R"(js_target="" | fields="{"duration_ms":-3}")"},
        {"a duration written as text stays", kErr, R"({"message":"m","level":"info","duration_ms":"12"})",
         Level::Info, "m", R"(js_target="" | fields="{"duration_ms":"12"}")"},
        {"a numeric tool name stays", kErr, R"({"message":"m","level":"info","tool_name":5})", Level::Info, "m",
         R"(js_target="" | fields="{"tool_name":5}")"},
        {"only ts: no fields", kErr, R"({"ts":"2026-01-01T00:00:00Z","message":"m","level":"info"})", Level::Info,
         "m", R"(js_target="")"},
        {"other members sorted and compact, ts dropped", kErr,
         R"({"message":"m","level":"info","zeta":{"b": 1, "a": [true, null]},"ts":1,"alpha":"x"})", Level::Info, "m",
         R"(js_target="" | fields="{"alpha":"x","zeta":{"a":[true,null],"b":1}}")"},
    };
    expect_cases(cases);
}

TEST_F(LogBridgeTest, ToolErrorsAreWarningsWhenExpectedAndGroupedErrorsOtherwise) {
    // A tool error as the child writes it, with the members that vary.
    auto tool_error = [](std::string level, std::string members) {
        // The members go straight after the target, so a non-empty string has to begin with its
        // own comma. With an empty one the result is still a complete object.
        return R"({"message":"tool error","level":")" + level + R"(","target":"mcp::tools")" + members + "}";
    };
    // At level error, the message "tool error" is extended by tool name and code, and both also go
    // into the grouping. A part that does not qualify is not copied there: a tool name is left out
    // of the message and is empty in the grouping, a code becomes "internal". So "getTask" with
    // "db_locked" gives "tool error db_locked" and the parts sidecar, mcp::tools, empty,
    // db_locked. The fields keep the child's own values. An expected code such as not_found lowers
    // the record to Warn, with no grouping.
    const LogBridgeCase cases[] = {
        {"an expected refusal", kErr, tool_error("error", R"(,"tool_name":"get_task","error":"no task t1","error_code":"not_found")"),
         Level::Warn, "tool error get_task not_found",
         R"(js_target="mcp::tools" | tool_name="get_task" | error="no task t1" | error_code="not_found")", std::nullopt},
        {"each expected code", kErr, tool_error("error", R"(,"tool_name":"t","error_code":"maintainer_only")"),
         Level::Warn, "tool error t maintainer_only",
         R"(js_target="mcp::tools" | tool_name="t" | error_code="maintainer_only")", std::nullopt},
        {"an upper-case letter in the code", kErr,
         tool_error("error", R"(,"tool_name":"get_task","error":"boom","error_code":"Not_found")"), Level::Error,
         "tool error get_task internal",
         R"(js_target="mcp::tools" | tool_name="get_task" | error="boom" | error_code="Not_found")",
         LogBridgeGroup({"sidecar", "mcp::tools", "get_task", "internal"})},
        {"an unexpected plain code", kErr, tool_error("error", R"(,"tool_name":"get_task","error_code":"db_locked")"),
         Level::Error, "tool error get_task db_locked",
         R"(js_target="mcp::tools" | tool_name="get_task" | error_code="db_locked")",
         LogBridgeGroup({"sidecar", "mcp::tools", "get_task", "db_locked"})},
        {"an upper-case letter in the tool name", kErr, tool_error("error", R"(,"tool_name":"getTask","error_code":"db_locked")"),
         Level::Error, "tool error db_locked",
         R"(js_target="mcp::tools" | tool_name="getTask" | error_code="db_locked")",
         LogBridgeGroup({"sidecar", "mcp::tools", "", "db_locked"})},
        {"no code, no tool", kErr, tool_error("error", ""), Level::Error, "tool error internal",
         R"(js_target="mcp::tools")", LogBridgeGroup({"sidecar", "mcp::tools", "", "internal"})},
        {"a code of 33 characters", kErr, tool_error("error", R"(,"error_code":")" + std::string(33, 'a') + "\""),
         Level::Error, "tool error internal", R"(js_target="mcp::tools" | error_code=")" + std::string(33, 'a') + "\"",
         LogBridgeGroup({"sidecar", "mcp::tools", "", "internal"})},
        {"a code of 32 characters", kErr, tool_error("error", R"(,"error_code":")" + std::string(32, 'a') + "\""),
         Level::Error, "tool error " + std::string(32, 'a'),
         R"(js_target="mcp::tools" | error_code=")" + std::string(32, 'a') + "\"",
         LogBridgeGroup({"sidecar", "mcp::tools", "", std::string(32, 'a')})},
        {"a numeric code stays among the members", kErr, tool_error("error", R"(,"error_code":404)"), Level::Error,
         "tool error internal", R"(js_target="mcp::tools" | fields="{"error_code":404}")",
         LogBridgeGroup({"sidecar", "mcp::tools", "", "internal"})},
        {"a target that does not qualify", kErr,
         R"({"message":"tool error","level":"error","target":"Mcp.Tools","tool_name":"t","error_code":"boom"})",
         Level::Error, "tool error t boom", R"(js_target="Mcp.Tools" | tool_name="t" | error_code="boom")",
         LogBridgeGroup({"sidecar", "", "t", "boom"})},
        {"tool error at level warn is written as it is", kErr, tool_error("warn", R"(,"tool_name":"t","error_code":"boom")"),
         Level::Warn, "tool error", R"(js_target="mcp::tools" | tool_name="t" | error_code="boom")", std::nullopt},
        {"another message at level error is written as it is", kErr,
         R"({"message":"tool failed","level":"error","tool_name":"t","error_code":"boom"})", Level::Error, "tool failed",
         R"(js_target="" | tool_name="t" | error_code="boom")", std::nullopt},
        {"tool error at level ERROR is chatter", kErr, tool_error("ERROR", R"(,"error_code":"boom")"), Level::Debug,
         "tool error", R"(js_target="mcp::tools" | error_code="boom")"},
    };
    // The rows of 32 and 33 characters fix the longest code that is taken over. The last three
    // rows show that the rewriting needs both the exact message "tool error" and the exact level
    // "error"; with either one different, the message stays as the child wrote it and an Error or
    // Warn record has no grouping.
    expect_cases(cases);
}

TEST_F(LogBridgeTest, LongTextsAreCutAt300CharactersNotBytes) {
    // One character in two bytes, so a limit counted in bytes would already cut after 150 of them.
    const std::string e_acute = "\xC3\xA9";
    // The string constructor can repeat a single char only, and the unit here is two bytes long.
    auto repeat = [](const std::string& unit, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += unit;
        return out;
    };
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string exact = repeat(e_acute, 300);
    const std::string over = repeat(e_acute, 301);

    // Exactly 300 characters, 600 bytes, is the longest text that stays whole.
    auto whole = log_line(R"({"message":")" + exact + R"(","level":"info"})", kErr);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->record.message, exact);

    // The same 301 characters go through three paths: as the message, as a known member, and as an
    // unknown member that ends up in the JSON under "fields".
    auto cut = log_line(R"({"message":")" + over + R"(","level":"info","error":")" + over + R"(","note":")" + over +
                            R"("})",
                        kErr);
    ASSERT_TRUE(cut);
    // The ellipsis is added after the 300 characters that are kept, so a cut text is 301
    // characters long.
    EXPECT_EQ(cut->record.message, exact + ellipsis);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(cut->record, "error")), exact + ellipsis);
    // Here the limit applies to the finished JSON text, not to the member's value: {"note":" takes
    // 9 characters, which leaves 300 - 9 = 291 for the value. The closing quote and brace are cut
    // off as well, so a shortened "fields" can no longer be parsed as JSON.
    EXPECT_EQ(std::get<std::string>(*logging::find_field(cut->record, "fields")),
              R"({"note":")" + repeat(e_acute, 291) + ellipsis);
}

}  // namespace
}  // namespace kestrune::sidecar
