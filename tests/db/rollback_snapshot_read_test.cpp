// Reading stored snapshot bodies back: object and array forms of every record, defaults that apply
// only to absent members, null and kind refusals, duplicate and unknown members, the length
// errors, and bodies the writer made from a captured database.
#include "db/rollback/snapshot_read.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/queries/spec_snapshot_state.hpp"
#include "services/snapshots/spec_snapshot_body.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "util/json/record.hpp"

// Own namespace: test files are compiled in batches, and the restore tests share the folder.
namespace kestrune::db::rollback::snapshot_read_cases {
namespace {

namespace q = queries;

// A record's members in declared order, as JSON texts, so that a case can drop, change or
// reorder one of them and write the object or array form.
using Members = std::vector<std::pair<std::string, std::string>>;

// Values must already be JSON texts and are copied unchanged, and names are not escaped. A length
// above 1 means that something follows the opening brace, so the comma goes before each member but
// the first: {{"a","1"},{"b","2"}} gives {"a":1,"b":2}, and no members give {}.
std::string object_of(const Members& members) {
    std::string out = "{";
    for (const auto& [name, value] : members) {
        if (out.size() > 1) out += ',';
        out += '"' + name + "\":" + value;
    }
    return out + "}";
}

// The first `count` values, in declared order.
std::string array_of(const Members& members, std::size_t count) {
    // Names are dropped, so a value's place alone says which member it is. The count must not
    // exceed the number of members; a smaller one makes a short array, as array_of(kMapping, 4)
    // leaves out created_at.
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        out += members[i].second;
    }
    return out + "]";
}

// Works on a copy, so the shared records below stay as they are. A known name gets its value
// replaced in place, which keeps the positions for array_of; an unknown one is added at the end.
// The name is compared exactly, so "ID" is added beside "id". A repeated member cannot be made
// this way, which is why the duplicate cases insert text instead.
Members with(Members members, const std::string& name, const std::string& value) {
    for (auto& member : members) {
        if (member.first == name) {
            member.second = value;
            return members;
        }
    }
    members.emplace_back(name, value);
    return members;
}

// Removes the named members from a copy and closes the gap, so in the array form the later values
// would move forward. That is why the cases pass its result to object_of, while short arrays come
// from a smaller count. A name that is not there is ignored.
Members without(Members members, std::initializer_list<std::string_view> names) {
    std::erase_if(members, [&](const auto& member) {
        for (auto name : names) {
            if (member.first == name) return true;
        }
        return false;
    });
    return members;
}

// The order is the one the array form is read in, so a new member has to go to the same place here
// as in the record. Fourteen members: mcp_token is the 13th and owner_id the last, which the
// counts 12 and 13 in the cases rely on. tech_stack, constraints and non_goals are strings that
// contain JSON, not objects or arrays.
const Members kProject{{"id", R"("p1")"},
                       {"name", R"("Project")"},
                       {"description", R"("")"},
                       {"goal_statement", R"("goal")"},
                       {"tech_stack", R"("{}")"},
                       {"constraints", R"("[]")"},
                       {"non_goals", R"("[]")"},
                       {"agent_adapter_id", R"("generic-mcp")"},
                       {"active_task_id", R"("t1")"},
                       {"report_hook_enabled", "true"},
                       {"created_at", R"("c")"},
                       {"updated_at", R"("u")"},
                       {"mcp_token", R"("tok")"},
                       {"owner_id", R"("owner")"}};
// Thirteen members with path_globs last, so 12 values stop just before it. Its value is a string
// holding the text of an array, hence the escaped quotes inside.
const Members kPhase{{"id", R"("ph1")"},           {"project_id", R"("p1")"},   {"name", R"("Phase")"},
                     {"phase_order", "2"},         {"status", R"("active")"},   {"description", R"("")"},
                     {"acceptance_criteria", R"("")"}, {"boundary", R"("")"},   {"deliverables", R"("[]")"},
                     {"dependencies", R"("[]")"},  {"created_at", R"("c")"},    {"updated_at", R"("u")"},
                     {"path_globs", R"("[\"src/**\"]")"}};
// Twelve members. task_order and assignee_user_id come after the timestamps, as the 11th and 12th,
// so 10 or 11 values leave out just these two.
const Members kTask{{"id", R"("t1")"},
                    {"phase_id", R"("ph1")"},
                    {"name", R"("Task")"},
                    {"status", R"("pending")"},
                    {"spec", R"("")"},
                    {"constraints", R"("[]")"},
                    {"acceptance_criteria", R"("")"},
                    {"context_dependencies", R"("[]")"},
                    {"created_at", R"("c")"},
                    {"updated_at", R"("u")"},
                    {"task_order", "3"},
                    {"assignee_user_id", R"("user")"}};
// Ten members with forbids last, so nine values are a complete decision without it. Like
// path_globs, it is a string containing an array.
const Members kDecision{{"id", R"("d1")"},       {"project_id", R"("p1")"},    {"task_id", R"("t1")"},
                        {"decision", R"("dec")"}, {"rationale", R"("why")"},   {"alternatives_considered", R"("")"},
                        {"made_by", R"("agent")"}, {"agent_name", R"("claude")"}, {"created_at", R"("c")"},
                        {"forbids", R"("[\"lodash\"]")"}};
// Thirteen members. install_targets is a real array of strings, unlike path_globs and forbids. The
// two members with defaults, system_origin and install_targets, stand before the required
// created_at, so a short array cannot make use of them.
const Members kHook{{"id", R"("h1")"},         {"project_id", R"("p1")"},      {"name", R"("Hook")"},
                    {"trigger_event", R"("stop")"}, {"tool_filter", R"("Bash")"}, {"action", R"("warn")"},
                    {"drift_threshold", R"("medium")"}, {"fail_mode", R"("open")"}, {"priority", "5"},
                    {"active", "true"},        {"system_origin", "true"},      {"install_targets", R"(["codex"])"},
                    {"created_at", R"("c")"}};
// Twelve members, of which phase_id and task_id may be null or absent.
const Members kNode{{"id", R"("n1")"},         {"project_id", R"("p1")"},   {"name", R"("Node")"},
                    {"type", R"("rule")"},     {"scope_level", R"("project")"}, {"scope_name", R"("")"},
                    {"content", R"("body")"},  {"active", "true"},          {"phase_id", R"("ph1")"},
                    {"task_id", R"("t1")"},    {"created_at", R"("c")"},    {"updated_at", R"("u")"}};
// Nine members. confidence and last_verified_at may be null or absent, but the required created_at
// comes last, so an array has to hold all nine values.
const Members kEdge{{"id", R"("e1")"},         {"source_node_id", R"("n1")"}, {"target_node_id", R"("n2")"},
                    {"relationship", R"("related_to")"}, {"origin", R"("auto")"}, {"confidence", "0.5"},
                    {"last_verified_at", R"("v")"}, {"signals_json", R"("{}")"}, {"created_at", R"("c")"}};
// Five members, all of them plain strings.
const Members kMapping{{"id", R"("m1")"},
                       {"project_id", R"("p1")"},
                       {"glob_pattern", R"("src/**")"},
                       {"context_node_id", R"("n1")"},
                       {"created_at", R"("c")"}};

// In the order of the state's own array form, where projects come first and file_mappings last.
constexpr std::string_view kListNames[] = {"projects", "phases",        "tasks",         "decisions",
                                           "hooks",    "context_nodes", "context_edges", "file_mappings"};

// A body whose eight lists are empty but those given.
std::string body_with(const Members& lists) {
    // Begins with the eight names and empty lists, then replaces those given. Their places do not
    // change, so the order of the body is the same in every case. A name outside the eight would
    // be added at the end as an unknown member.
    Members all;
    for (auto name : kListNames) all.emplace_back(std::string(name), "[]");
    for (const auto& [name, value] : lists) all = with(all, name, value);
    return object_of(all);
}

std::string list_of(const std::string& element) { return "[" + element + "]"; }

// ---- readings that succeed ----

struct Reading {
    // Says what the case shows, and is what GoogleTest prints for the parameter.
    std::string label;
    std::string body;
    // Runs after the body was read without an error. An ASSERT inside it ends the check and not
    // the test function, which has nothing left to do by then.
    std::function<void(const q::ProjectState&)> check;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay in the
// same namespace as Reading. Without it a failure would print the parameter as raw bytes.
void PrintTo(const Reading& c, std::ostream* os) { *os << c.label; }

class SnapshotReadingTest : public ::testing::TestWithParam<Reading> {};

TEST_P(SnapshotReadingTest, ReadsTheRecords) {
    const auto state = read_snapshot_state(GetParam().body);
    // Has to come before the state is dereferenced. The body is printed with the error, because a
    // case builds its text from helpers and does not show it whole.
    ASSERT_TRUE(state.has_value()) << GetParam().body << "\n" << state.error().to_string();
    GetParam().check(*state);
}

// Covers what a reader has to accept: both forms of a record, members absent or null where that is
// allowed, and values at the edge of their range. The records start from the full examples above,
// so a case shows just the member it changes.
INSTANTIATE_TEST_SUITE_P(
    Forms, SnapshotReadingTest,
    ::testing::Values(
        Reading{"eight empty lists, spaced", " {\n\t\"projects\": [ ],\"phases\":[],\"tasks\":[],\"decisions\":[],"
                                             "\"hooks\":[],\"context_nodes\":[],\"context_edges\":[],"
                                             "\"file_mappings\":[]}\r\n",
                [](const q::ProjectState& s) { EXPECT_EQ(s, q::ProjectState{}); }},
        Reading{"the state as an array of its lists",
                "[" + list_of(object_of(kProject)) + ",[],[],[],[],[],[]," + list_of(object_of(kMapping)) + "]",
                [](const q::ProjectState& s) {
                    // The sizes are asserted before an element is used, here and in the cases
                    // below, since indexing an empty vector is undefined behaviour.
                    ASSERT_EQ(s.projects.size(), 1u);
                    ASSERT_EQ(s.file_mappings.size(), 1u);
                    // The project list is the first of the eight values and the mapping list the
                    // last, with six empty lists between them. A mapping found here shows that the
                    // places were counted through to the end.
                    EXPECT_EQ(s.file_mappings[0].glob_pattern, "src/**");
                }},
        Reading{"lists in another order, unknown members skipped whatever their value or case",
                R"({"file_mappings":[],"Projects":null,"context_edges":[],"extra":{"a":[1,{"b":[]}]},)"
                R"("context_nodes":[],"hooks":[],"decisions":[],"tasks":[],"phases":[],"projects":)" +
                    list_of(object_of(with(with(kProject, "ID", R"({"x":[[],{}]})"), "Name", "7"))) + "}",
                [](const q::ProjectState& s) {
                    // "Projects" with null is not taken for "projects", and "ID" and "Name" are
                    // added beside the real members. The id is still p1 and the name still
                    // Project, so names match by exact case and a skipped value may have any
                    // shape.
                    ASSERT_EQ(s.projects.size(), 1u);
                    EXPECT_EQ(s.projects[0].id, "p1");
                    EXPECT_EQ(s.projects[0].name, "Project");
                }},
        Reading{"a project without report_hook_enabled reads false; absent options none",
                body_with({{"projects", list_of(object_of(without(kProject, {"report_hook_enabled", "active_task_id",
                                                                             "owner_id"})))}}),
                [](const q::ProjectState& s) {
                    ASSERT_EQ(s.projects.size(), 1u);
                    // kProject holds true here, so the false comes from the default for the absent
                    // member.
                    EXPECT_FALSE(s.projects[0].report_hook_enabled);
                    EXPECT_EQ(s.projects[0].active_task_id, std::nullopt);
                    EXPECT_EQ(s.projects[0].owner_id, std::nullopt);
                }},
        Reading{"a positional project may stop before owner_id",
                body_with({{"projects", list_of(array_of(kProject, 13))}}),
                [](const q::ProjectState& s) {
                    // Thirteen values end with mcp_token. The token and the flag before it keep
                    // their places, and the owner left out at the end reads as none.
                    ASSERT_EQ(s.projects.size(), 1u);
                    EXPECT_EQ(s.projects[0].mcp_token, "tok");
                    EXPECT_TRUE(s.projects[0].report_hook_enabled);
                    EXPECT_EQ(s.projects[0].owner_id, std::nullopt);
                }},
        Reading{"a decision without forbids reads \"[]\"; task_id absent or null reads none",
                body_with({{"decisions", "[" + object_of(without(kDecision, {"forbids", "task_id"})) + "," +
                                             object_of(with(kDecision, "task_id", "null")) + "]"}}),
                [](const q::ProjectState& s) {
                    // The first decision lacks both members, the second has a null task_id and
                    // keeps its forbids. The default therefore goes to the record that lacks the
                    // member and not to its neighbour.
                    ASSERT_EQ(s.decisions.size(), 2u);
                    EXPECT_EQ(s.decisions[0].forbids, "[]");
                    EXPECT_EQ(s.decisions[0].task_id, std::nullopt);
                    EXPECT_EQ(s.decisions[1].forbids, "[\"lodash\"]");
                    EXPECT_EQ(s.decisions[1].task_id, std::nullopt);
                }},
        Reading{"a positional decision of nine values reads forbids \"[]\"",
                body_with({{"decisions", list_of(array_of(kDecision, 9))}}),
                [](const q::ProjectState& s) {
                    // The ninth value is created_at, so the array ends right before forbids.
                    // agent_name, the eighth, shows that the values before the gap are in place.
                    ASSERT_EQ(s.decisions.size(), 1u);
                    EXPECT_EQ(s.decisions[0].agent_name, "claude");
                    EXPECT_EQ(s.decisions[0].forbids, "[]");
                }},
        Reading{"a task without task_order reads 0, without assignee none; a status outside the statuses is kept",
                body_with({{"tasks", "[" + object_of(without(with(kTask, "status", R"("someday")"),
                                                             {"task_order", "assignee_user_id"})) +
                                         "," + object_of(with(kTask, "assignee_user_id", "null")) + "]"}}),
                [](const q::ProjectState& s) {
                    // The reader does not compare a status with a list, so 'someday' passes here.
                    // The restore tests show the database refusing a phase status it does not
                    // know. The second task keeps its order 3, so a null assignee does not disturb
                    // the other member.
                    ASSERT_EQ(s.tasks.size(), 2u);
                    EXPECT_EQ(s.tasks[0].task_order, 0);
                    EXPECT_EQ(s.tasks[0].assignee_user_id, std::nullopt);
                    EXPECT_EQ(s.tasks[0].status, "someday");
                    EXPECT_EQ(s.tasks[1].task_order, 3);
                    EXPECT_EQ(s.tasks[1].assignee_user_id, std::nullopt);
                }},
        Reading{"a phase without path_globs, object or positional of 12, reads \"[]\"",
                body_with({{"phases", "[" + object_of(without(kPhase, {"path_globs"})) + "," + array_of(kPhase, 12) +
                                          "," + array_of(kPhase, 13) + "]"}}),
                [](const q::ProjectState& s) {
                    // Three phases in the order written: an object without path_globs, an array of
                    // 12 values and an array of 13. The first two get the default, the third its
                    // own value.
                    ASSERT_EQ(s.phases.size(), 3u);
                    EXPECT_EQ(s.phases[0].path_globs, "[]");
                    EXPECT_EQ(s.phases[1].path_globs, "[]");
                    EXPECT_EQ(s.phases[2].path_globs, "[\"src/**\"]");
                    // phase_order is the fourth value, read from the short array: leaving out the
                    // end does not shift what comes before.
                    EXPECT_EQ(s.phases[1].phase_order, 2);
                }},
        Reading{"a hook without system_origin and install_targets reads false and no targets",
                body_with({{"hooks", list_of(object_of(without(kHook, {"system_origin", "install_targets"})))}}),
                [](const q::ProjectState& s) {
                    // The example hook has true and one target, so the false and the empty list
                    // are defaults. tool_filter shows that an optional member which is present is
                    // still read.
                    ASSERT_EQ(s.hooks.size(), 1u);
                    EXPECT_FALSE(s.hooks[0].system_origin);
                    EXPECT_TRUE(s.hooks[0].install_targets.empty());
                    EXPECT_EQ(s.hooks[0].tool_filter, "Bash");
                }},
        Reading{"a hook's priority may be the smallest signed 64-bit value",
                body_with({{"hooks", list_of(object_of(with(kHook, "priority", "-9223372036854775808")))}}),
                [](const q::ProjectState& s) {
                    ASSERT_EQ(s.hooks.size(), 1u);
                    // The smallest value has a magnitude one above the largest, so a reader that
                    // took the digits first and the sign afterwards would overflow. The same
                    // digits without the sign are among the refusals.
                    EXPECT_EQ(s.hooks[0].priority, std::numeric_limits<std::int64_t>::min());
                    EXPECT_EQ(s.hooks[0].install_targets, std::vector<std::string>{"codex"});
                }},
        Reading{"an edge without confidence and last_verified_at reads none; integers read as doubles",
                body_with({{"context_edges", "[" + object_of(without(kEdge, {"confidence", "last_verified_at"})) +
                                                 "," + object_of(with(kEdge, "confidence", "1")) + "," +
                                                 object_of(with(kEdge, "confidence", "-2")) + "," +
                                                 object_of(with(kEdge, "confidence", "null")) + "]"}}),
                [](const q::ProjectState& s) {
                    // Four edges in the order written: without the two members, then with
                    // confidence 1, -2 and null. Both numbers are exact as doubles, so they can be
                    // compared with ==.
                    ASSERT_EQ(s.context_edges.size(), 4u);
                    EXPECT_EQ(s.context_edges[0].confidence, std::nullopt);
                    EXPECT_EQ(s.context_edges[0].last_verified_at, std::nullopt);
                    EXPECT_EQ(s.context_edges[1].confidence, 1.0);
                    EXPECT_EQ(s.context_edges[2].confidence, -2.0);
                    EXPECT_EQ(s.context_edges[3].confidence, std::nullopt);
                }},
        Reading{"a positional edge of nine values with nulls reads like the object form",
                body_with({{"context_edges",
                            list_of(array_of(with(with(kEdge, "confidence", "null"), "last_verified_at", "null"), 9))}}),
                [](const q::ProjectState& s) {
                    // A null still fills its place in the array. The nine values are complete, and
                    // created_at is found in the ninth place and not pulled forward.
                    ASSERT_EQ(s.context_edges.size(), 1u);
                    EXPECT_EQ(s.context_edges[0].confidence, std::nullopt);
                    EXPECT_EQ(s.context_edges[0].last_verified_at, std::nullopt);
                    EXPECT_EQ(s.context_edges[0].created_at, "c");
                }},
        Reading{"the same edge twice reads as two equal records, in order",
                body_with({{"context_edges", "[" + object_of(kEdge) + "," + object_of(kEdge) + "]"}}),
                [](const q::ProjectState& s) {
                    // The reader does not look for repeated records, so an equal id is no error
                    // here and the list keeps both.
                    ASSERT_EQ(s.context_edges.size(), 2u);
                    EXPECT_EQ(s.context_edges[0], s.context_edges[1]);
                }},
        Reading{"a node with phase_id null and no task_id reads none for both",
                body_with({{"context_nodes",
                            list_of(object_of(without(with(kNode, "phase_id", "null"), {"task_id"})))}}),
                [](const q::ProjectState& s) {
                    // One member is null and the other absent, and both read as none. active
                    // stands right before them and keeps its true.
                    ASSERT_EQ(s.context_nodes.size(), 1u);
                    EXPECT_EQ(s.context_nodes[0].phase_id, std::nullopt);
                    EXPECT_EQ(s.context_nodes[0].task_id, std::nullopt);
                    EXPECT_TRUE(s.context_nodes[0].active);
                }}));

// ---- refusals ----

struct Refusal {
    // Text that has to be refused as a whole, however many good records it holds.
    std::string body;
    std::string reason;  // the text before " at line L column C"
};

// Prints the expected reason as the name of the case. Like the overload for Reading, it has to
// stay in the namespace of its type.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.reason; }

class SnapshotRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(SnapshotRefusalTest, RefusesTheWholeBodyWithTheReasonAndItsPosition) {
    const auto state = read_snapshot_state(GetParam().body);
    ASSERT_FALSE(state.has_value()) << GetParam().body;
    // A failure of another kind has no serialization part, so this check has to come before the
    // message is read through the pointer.
    ASSERT_NE(state.error().serialization(), nullptr) << state.error().to_string();
    // Refers to the message inside the error that state holds, so it is valid as long as state is.
    const std::string& text = state.error().serialization()->message;
    EXPECT_EQ(std::string(util::json::without_position(text)), GetParam().reason) << GetParam().body;
    // The comparison above would also pass for a message without a position. That the stripped
    // text is shorter than the full one proves that there was a position to strip.
    EXPECT_LT(util::json::without_position(text).size(), text.size()) << "no position in: " << text;
}

// An array form with one more value than its record has members.
std::string with_extra_value(std::string array) { return array.insert(array.size() - 1, R"(,"x")"); }

// This helper and the six below put one element into its own list and leave the other seven empty,
// so a refusal can come from that element alone.
std::string edges_body(const std::string& element) { return body_with({{"context_edges", list_of(element)}}); }
std::string nodes_body(const std::string& element) { return body_with({{"context_nodes", list_of(element)}}); }
std::string tasks_body(const std::string& element) { return body_with({{"tasks", list_of(element)}}); }
std::string hooks_body(const std::string& element) { return body_with({{"hooks", list_of(element)}}); }
std::string phases_body(const std::string& element) { return body_with({{"phases", list_of(element)}}); }
std::string decisions_body(const std::string& element) { return body_with({{"decisions", list_of(element)}}); }
std::string projects_body(const std::string& element) { return body_with({{"projects", list_of(element)}}); }

// Errors of the body itself and of its eight lists. A repeated list is reported when it is met,
// before the lists that are absent: the duplicate case has no tasks either, yet names projects. In
// the case with three projects two are good, and the null token of the third still refuses the
// body. The last case cuts the text 9 characters into the match, which is the length of "tasks":[,
// so it ends right inside an open list.
INSTANTIATE_TEST_SUITE_P(
    TheBody, SnapshotRefusalTest,
    ::testing::Values(
        Refusal{"", "EOF while parsing a value"},
        Refusal{"null", "invalid type: null, expected struct ProjectState"},
        Refusal{object_of(without(Members{{"projects", "[]"}, {"phases", "[]"}, {"tasks", "[]"}, {"decisions", "[]"},
                                          {"hooks", "[]"}, {"context_nodes", "[]"}, {"context_edges", "[]"},
                                          {"file_mappings", "[]"}},
                                  {"file_mappings"})),
                "missing field `file_mappings`"},
        Refusal{"[[],[],[],[],[],[],[]]", "invalid length 7, expected struct ProjectState with 8 elements"},
        Refusal{R"({"projects":[],"projects":[],"phases":[]})", "duplicate field `projects`"},
        Refusal{body_with({}) + " x", "trailing characters"},
        Refusal{body_with({{"file_mappings", "null"}}), "invalid type: null, expected a sequence"},
        Refusal{body_with({{"file_mappings", "{}"}}), "invalid type: map, expected a sequence"},
        Refusal{body_with({{"hooks", "null"}}), "invalid type: null, expected a sequence"},
        Refusal{body_with({{"hooks", R"({"a":1})"}}), "invalid type: map, expected a sequence"},
        Refusal{body_with({{"projects", "[" + object_of(kProject) + "," + object_of(kProject) + "," +
                                            object_of(with(kProject, "mcp_token", "null")) + "]"}}),
                "invalid type: null, expected a string"},
        Refusal{body_with({}).substr(0, body_with({}).find("\"tasks\":[") + 9), "EOF while parsing a list"}));

// Duplicates are made by inserting a second copy at index 1, right after the brace. The null
// confidence put there shows that a null counts as given, so the number after it is a repeat. A
// short array is refused by length, while one value too many reads as trailing characters. With
// project_id and name both absent, the error names the one declared first.
INSTANTIATE_TEST_SUITE_P(
    ContextRecords, SnapshotRefusalTest,
    ::testing::Values(
        Refusal{edges_body(R"("e1")"), "invalid type: string \"e1\", expected struct ContextEdge"},
        Refusal{edges_body("5"), "invalid type: integer `5`, expected struct ContextEdge"},
        Refusal{edges_body(object_of(with(kEdge, "confidence", R"("0.5")"))),
                "invalid type: string \"0.5\", expected f64"},
        Refusal{edges_body(object_of(with(kEdge, "origin", "null"))), "invalid type: null, expected a string"},
        Refusal{edges_body(object_of(kEdge).insert(1, R"("origin":"auto",)")), "duplicate field `origin`"},
        Refusal{edges_body(object_of(kEdge).insert(1, R"("confidence":null,)")), "duplicate field `confidence`"},
        Refusal{edges_body(array_of(kEdge, 8)), "invalid length 8, expected struct ContextEdge with 9 elements"},
        Refusal{edges_body(array_of(kEdge, 5)), "invalid length 5, expected struct ContextEdge with 9 elements"},
        Refusal{edges_body(with_extra_value(array_of(kEdge, 9))), "trailing characters"},
        Refusal{nodes_body(object_of(with(kNode, "active", "1"))), "invalid type: integer `1`, expected a boolean"},
        Refusal{nodes_body(object_of(with(kNode, "active", R"("true")"))),
                "invalid type: string \"true\", expected a boolean"},
        Refusal{nodes_body(object_of(without(kNode, {"project_id", "name"}))), "missing field `project_id`"},
        Refusal{nodes_body(array_of(kNode, 9)), "invalid length 9, expected struct ContextNode with 12 elements"},
        Refusal{body_with({{"file_mappings", list_of(array_of(kMapping, 4))}}),
                "invalid length 4, expected struct FileMapping with 5 elements"}));

// The length in an error is the place where a value without a default was wanted, which can be
// more than the array held. Ten task values report 11: task_order takes its default, then the
// assignee is wanted after 11 places. Ten hook values report 12 in the same way, passing
// system_origin and install_targets and stopping at created_at. Eight hook values report 8,
// because priority has no default. For numbers the written form counts: 5.0 is refused for an
// integer, and a whole number one above the largest is an invalid value, not an invalid type.
INSTANTIATE_TEST_SUITE_P(
    PlanRecords, SnapshotRefusalTest,
    ::testing::Values(
        Refusal{tasks_body(R"("t1")"), "invalid type: string \"t1\", expected struct Task"},
        Refusal{tasks_body("7"), "invalid type: integer `7`, expected struct Task"},
        Refusal{tasks_body(object_of(with(kTask, "task_order", "null"))), "invalid type: null, expected i64"},
        Refusal{tasks_body(object_of(with(kTask, "task_order", R"("3")"))),
                "invalid type: string \"3\", expected i64"},
        Refusal{tasks_body(array_of(kTask, 11)), "invalid length 11, expected struct Task with 12 elements"},
        Refusal{tasks_body(array_of(kTask, 10)), "invalid length 11, expected struct Task with 12 elements"},
        Refusal{tasks_body(with_extra_value(array_of(kTask, 12))), "trailing characters"},
        Refusal{tasks_body(object_of(kTask).insert(1, R"("id":"t1",)")), "duplicate field `id`"},
        Refusal{phases_body(object_of(with(kPhase, "path_globs", "null"))), "invalid type: null, expected a string"},
        Refusal{phases_body(object_of(with(kPhase, "phase_order", "1.5"))),
                "invalid type: floating point `1.5`, expected i64"},
        Refusal{phases_body(array_of(kPhase, 11)), "invalid length 11, expected struct Phase with 13 elements"},
        Refusal{hooks_body(array_of(kHook, 10)), "invalid length 12, expected struct Hook with 13 elements"},
        Refusal{hooks_body(array_of(kHook, 8)), "invalid length 8, expected struct Hook with 13 elements"},
        Refusal{hooks_body(object_of(with(kHook, "active", "1"))), "invalid type: integer `1`, expected a boolean"},
        Refusal{hooks_body(object_of(with(kHook, "priority", R"("5")"))), "invalid type: string \"5\", expected i64"},
        Refusal{hooks_body(object_of(with(kHook, "priority", "5.0"))),
                "invalid type: floating point `5.0`, expected i64"},
        Refusal{hooks_body(object_of(with(kHook, "priority", "9223372036854775808"))),
                "invalid value: integer `9223372036854775808`, expected i64"},
        Refusal{hooks_body(object_of(with(kHook, "install_targets", R"(["codex",1])"))),
                "invalid type: integer `1`, expected a string"},
        Refusal{hooks_body(object_of(with(kHook, "install_targets", "null"))),
                "invalid type: null, expected a sequence"},
        Refusal{hooks_body(object_of(with(kHook, "system_origin", "null"))), "invalid type: null, expected a boolean"},
        Refusal{hooks_body(object_of(with(kHook, "tool_filter", "3"))), "invalid type: integer `3`, expected a string"},
        Refusal{hooks_body(object_of(without(kHook, {"active", "created_at"}))), "missing field `active`"},
        Refusal{decisions_body(object_of(with(kDecision, "forbids", "[]"))), "invalid type: sequence, expected a string"},
        Refusal{decisions_body(object_of(without(kDecision, {"made_by"}))), "missing field `made_by`"},
        Refusal{decisions_body(array_of(kDecision, 8)), "invalid length 8, expected struct Decision with 10 elements"},
        Refusal{decisions_body(object_of(kDecision).insert(1, R"("task_id":null,)")), "duplicate field `task_id`"},
        Refusal{projects_body(object_of(with(kProject, "report_hook_enabled", "1"))),
                "invalid type: integer `1`, expected a boolean"},
        Refusal{projects_body(object_of(with(kProject, "report_hook_enabled", "null"))),
                "invalid type: null, expected a boolean"},
        Refusal{projects_body(object_of(kProject).insert(1, R"("id":"p1",)")), "duplicate field `id`"},
        // A project's array form may stop early only before members with a positional default; the
        // error names the values it held.
        Refusal{projects_body(array_of(kProject, 8)), "invalid length 8, expected struct Project with 14 elements"},
        Refusal{projects_body(array_of(kProject, 12)), "invalid length 12, expected struct Project with 14 elements"},
        Refusal{projects_body(R"({"id":"p1"})"), "missing field `name`"}));

TEST(SnapshotReadTest, ErrorTextCarriesNoMemberPathAndThePositionWhereReadingStopped) {
    // The line breaks are part of the test: the short edge stands on the third line, so the error
    // has to count lines and start the column anew after each break.
    const std::string body = "{\"projects\":[],\n\"phases\":[],\"tasks\":[],\"decisions\":[],\"hooks\":[],"
                             "\"context_nodes\":[],\n\"context_edges\":[" +
                             array_of(kEdge, 8) + "],\"file_mappings\":[]}";
    const auto state = read_snapshot_state(body);
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().kind(), AppError::Kind::Serialization);
    // Column 66 is the bracket that closes the short array: "context_edges":[ takes 17 characters
    // and the array of eight values 49. The text does not say which list or element it was, so the
    // position is what leads to it.
    EXPECT_EQ(state.error().serialization()->message,
              "invalid length 8, expected struct ContextEdge with 9 elements at line 3 column 66");

    const auto missing = read_snapshot_state(R"({"projects":[],"phases":[],"tasks":[],"decisions":[],"hooks":[],)"
                                             R"("context_nodes":[],"context_edges":[]})");
    ASSERT_FALSE(missing.has_value());
    // Column 102 is the closing brace, the last character of the body. That a list is absent is
    // known when the object ends, not earlier.
    EXPECT_EQ(missing.error().serialization()->message, "missing field `file_mappings` at line 1 column 102");
}

// ---- bodies the writer made ----

void expect_round_trip(const q::ProjectState& state) {
    // Writes the state, reads the text back and compares the whole state, so a member that writer
    // and reader treat differently shows up without being named here. The function returns void
    // because ASSERT_TRUE needs it; a failure ends this call and not the calling test.
    std::string body;
    services::snapshots::serialize_spec_snapshot_body(state, body);
    const auto read = read_snapshot_state(body);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(*read, state);
}

TEST(SnapshotReadTest, ReadsBackWhatTheWriterWroteFromACapturedDatabase) {
    // Declared before the connection, so the database is closed before its folder goes.
    kestrune::testing::TempFolder dir("snapshot-read");
    auto conn = kestrune::testing::migrated_main_db(dir / "kestrune.db");
    // The values are picked for what can get lost in text: quotes, an accented letter, a line
    // break and a tab, the largest and the smallest 64-bit integer, negative orders, flags of both
    // values, and optional columns both set and NULL. The confidence 0.1 has no exact double, so
    // the text needs enough digits to give the same double back. One edge joins nodes of two
    // projects.
    ASSERT_TRUE(conn.execute_batch(R"SQL(
        INSERT INTO project (id, name, description, goal_statement, owner_id, report_hook_enabled)
            VALUES ('p1', 'Café "one"', 'line
break', 'goal', 'owner', 0),
                   ('p2', 'Two', '', 'g2', NULL, 1);
        INSERT INTO phase (id, project_id, name, phase_order, status, path_globs)
            VALUES ('ph1', 'p1', 'Build', -4, 'active', '["src/**"]'), ('ph2', 'p2', 'Other', 0, 'pending', '[]');
        INSERT INTO task (id, phase_id, name, status, spec, task_order, assignee_user_id)
            VALUES ('t1', 'ph1', 'First', 'in_progress', 'tab	and "quotes"', 9223372036854775807, 'u1'),
                   ('t2', 'ph1', 'Second', 'backlog', '', 0, NULL),
                   ('t3', 'ph2', 'Third', 'done', 'x', -1, NULL);
        UPDATE project SET active_task_id = 't1' WHERE id = 'p1';
        INSERT INTO decision_log (id, project_id, task_id, decision, made_by, agent_name, forbids)
            VALUES ('d1', 'p1', 't1', 'Use SQLite', 'agent', 'claude', '["mysql"]'),
                   ('d2', 'p2', NULL, 'Keep it small', 'user', NULL, '[]');
        INSERT INTO hook (id, project_id, name, trigger_event, tool_filter, priority, active, system_origin,
                          install_targets)
            VALUES ('h1', 'p1', 'Guard', 'pre_tool_use', 'Bash', -9223372036854775808, 0, 1, '["codex","claude"]'),
                   ('h2', 'p2', 'Plain', 'stop', NULL, 3, 1, 0, '[]');
        INSERT INTO context_node (id, project_id, name, type, scope_level, content, active, phase_id, task_id)
            VALUES ('n1', 'p1', 'Rule', 'rule', 'project', 'Never do X', 1, 'ph1', NULL),
                   ('n2', 'p1', 'Spec', 'spec', 'feature', '', 0, NULL, 't1'),
                   ('n3', 'p2', 'Std', 'standard', 'domain', 'std', 1, NULL, NULL);
        INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, origin, confidence,
                                  last_verified_at, signals_json)
            VALUES ('e1', 'n1', 'n2', 'depends_on', 'auto', 0.1, '2026-01-01T00:00:00.000Z', '{"a":1}'),
                   ('e2', 'n1', 'n3', 'related_to', 'manual', NULL, NULL, '{}'),
                   ('e3', 'n2', 'n1', 'supersedes', 'auto', 1.0, NULL, '{}');
        INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id)
            VALUES ('m1', 'p1', 'src/**/*.rs', 'n1'), ('m2', 'p2', '*.md', 'n3');
    )SQL"));
    const auto captured = q::capture_project_state(conn);
    ASSERT_TRUE(captured.has_value()) << captured.error().to_string();
    // The counts guard against an empty capture, which would pass the round trip without testing
    // anything.
    ASSERT_EQ(captured->projects.size(), 2u);
    ASSERT_EQ(captured->context_edges.size(), 3u);
    expect_round_trip(*captured);
    // The empty state takes the same road: eight empty lists, and equal again when read back.
    expect_round_trip(q::ProjectState{});
}

TEST(SnapshotReadTest, OneBadRecordAmongManyRefusesTheWholeBody) {
    q::ProjectState state;
    for (int i = 0; i < 200; ++i) {
        // The fields are given by position, so this line depends on their order in the struct. The
        // loop counter is both the end of the id and the task_order, which lets the text below
        // pick out one task.
        state.tasks.push_back(q::SnapshotTask{"t" + std::to_string(i), "ph", "Task", "pending", "", "[]", "", "[]",
                                              "c", "u", i, std::nullopt});
    }
    std::string body;
    services::snapshots::serialize_spec_snapshot_body(state, body);
    // The orders run from 0 to 199, so this text occurs once, in the task t150. It also expects
    // the writer to put no space after the colon.
    const std::string needle = R"("task_order":150)";
    const auto at = body.find(needle);
    ASSERT_NE(at, std::string::npos);
    // The number becomes a string with the same digits. The body is still well-formed JSON, so the
    // reader gets as far as this record and has to refuse it by the type of one member.
    body.replace(at, needle.size(), R"("task_order":"150")");
    const auto read = read_snapshot_state(body);
    ASSERT_FALSE(read.has_value());
    // The 150 good tasks before it and the 49 after it do not help: the caller gets the error and
    // no partial state.
    EXPECT_EQ(util::json::without_position(read.error().serialization()->message),
              "invalid type: string \"150\", expected i64");
}

}  // namespace
}  // namespace kestrune::db::rollback::snapshot_read_cases
