// The hook install body: `approved_commands` is a plain defaulted list, absent giving no
// commands and null refused, and its element may be left off the array form.
#include "api/records/hook_install_bodies.hpp"

#include "records/body_cases.hpp"

namespace kestrune::api::records::hooks {
namespace {

namespace cases = records::testing;

// Covers what the reader lets through: unknown members such as `dry_run`, any member order, and
// both forms of the body.
TEST(HookInstallRequestTest, Reads) {
    // A missing list, an empty one and a two-element array all give the same empty
    // `approved_commands`, so the record cannot tell them apart afterwards.
    cases::expect_reads<InstallRequest>({
        {R"({"project_id":"P","agent_id":"claude-code"})", {"P", "claude-code", {}}},
        {R"({"approved_commands":["node a.js","node b.js"],"agent_id":"x","project_id":"P","dry_run":true})",
         {"P", "x", {"node a.js", "node b.js"}}},
        {R"({"project_id":"P","agent_id":"x","approved_commands":[]})", {"P", "x", {}}},
        {R"(["P","x"])", {"P", "x", {}}},
        {R"(["P","x",["c"]])", {"P", "x", {"c"}}},
    });
}

TEST(HookInstallRequestTest, Refusals) {
    // Only the third element may be left out: `["P"]` is still refused, and its message counts 3
    // elements although two are enough. The path in front of a message follows the form of the
    // body, `approved_commands[1]` for an object and `[2][0]` for an array, both counted from
    // zero. A repeated `agent_id` is refused when its name is met again, so neither value wins.
    cases::expect_refused<InstallRequest>({
        {R"({"approved_commands":[]})", 422, "missing field `project_id` at line 1 column 24"},
        {R"({"project_id":"P","agent_id":"x","approved_commands":null})", 422,
         "approved_commands: invalid type: null, expected a sequence at line 1 column 57"},
        {R"({"project_id":"P","agent_id":"x","approved_commands":["a",1]})", 422,
         "approved_commands[1]: invalid type: integer `1`, expected a string at line 1 column 59"},
        {R"(["P","x",[1]])", 422, "[2][0]: invalid type: integer `1`, expected a string at line 1 column 11"},
        {R"(["P"])", 422, "invalid length 1, expected struct InstallRequest with 3 elements at line 1 column 5"},
        {R"({"project_id":"P","agent_id":"x","agent_id":"y"})", 422, "duplicate field `agent_id` at line 1 column 43"},
    });
}

}  // namespace
}  // namespace kestrune::api::records::hooks
