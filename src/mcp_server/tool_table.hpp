// The tools the server offers: for each, its name, a one-line description an agent can act on,
// its parameters (from which both the input's JSON Schema and the check of a call's arguments are
// made, so the two cannot disagree) and what running it does.
//
// Most tools are one route of the local API (`RouteSpec`): their arguments fill the route's path,
// query or body, and the route's JSON answer is the tool's text. The others run several steps
// (tool_steps.cpp). Tools whose routes the program opens to related projects take a `project`
// argument, sent as the related-project header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp_server/route_client.hpp"
#include "mcp_server/tool_failure.hpp"

namespace kestrune::mcp_server {

inline constexpr std::string_view kProjectArgument = "project";

enum class ParamType { String, Integer, Boolean, Object, Array };

struct Param {
    std::string_view name;
    ParamType type = ParamType::String;
    bool required = false;
    std::string_view description;
    std::vector<std::string_view> choices = {};  // a string's allowed values; empty: any
    std::optional<std::int64_t> minimum = std::nullopt;
    std::optional<std::int64_t> maximum = std::nullopt;
    // Extra JSON Schema members for an object or array value (its shape), as JSON object text. A
    // string within it is bounded by its "maxLength", else by `kDefaultTextChars`.
    std::string_view shape = {};
    // A string's longest value in characters (its schema's maxLength); none: `kDefaultTextChars`.
    std::optional<std::size_t> max_chars = std::nullopt;
    // A string that must not be empty.
    bool non_empty = false;
};

// The most bytes one character takes in UTF-8. A text the app bounds in bytes is stated, and
// checked, in characters (all a JSON Schema's maxLength can say): as many as fit in the app's bytes
// when every one is this long, so that text in any script within the stated bound is taken.
inline constexpr std::size_t kMostBytesPerChar = 4;
constexpr std::size_t chars_in_any_script(std::size_t app_bytes) { return app_bytes / kMostBytesPerChar; }

// The bytes the app takes of one argument in a request line (tool_route.cpp).
inline constexpr std::size_t kMaxUrlArgumentBytes = 8192;

// The bound of a text argument that names none of its own: as many characters as fit, in any
// script, in one argument of a request line. A value is refused past its bound before the tool
// runs, in words that name it and the bound, so that no part of a call acts on it and no answer
// echoes it.
inline constexpr std::size_t kDefaultTextChars = chars_in_any_script(kMaxUrlArgumentBytes);

// What one call of a tool works with. `arguments` has been checked against the parameters: every
// required one is present, and each present one has its type (null counts as absent and is gone).
struct ToolContext {
    const RouteClient& routes;
    // The project the call acts on: the related project it names, else the bearer's own.
    std::string project_id;
    const nlohmann::json& arguments;

    const nlohmann::json* argument(std::string_view name) const;
};

struct ToolOutcome {
    std::string text;  // the result's text content: JSON of the answer, or the failure's message
    // Shown to the agent as a failed call (the result's isError).
    bool is_error = false;
    // What went wrong, for the log; also set on an answer that succeeded in part.
    std::optional<ToolFailure> failure;

    static ToolOutcome success(std::string json_text) { return ToolOutcome{std::move(json_text), false, std::nullopt}; }
    static ToolOutcome failed(ToolFailure failure) {
        std::string text = failure.message;
        return ToolOutcome{std::move(text), true, std::move(failure)};
    }
};

// A route argument and the member name it travels under (most are the same).
struct RouteMember {
    std::string_view argument;
    std::string_view wire;
    RouteMember(const char* both) : argument(both), wire(both) {}
    RouteMember(std::string_view argument_name, std::string_view wire_name) : argument(argument_name), wire(wire_name) {}
};

// One route: `path` below /api/v1/mcp with `{argument}` placeholders for path segments.
struct RouteSpec {
    std::string_view method;
    std::string_view path;
    std::vector<RouteMember> query = {};
    std::vector<RouteMember> body = {};
    // Routes that name the project in their input as well as by the token.
    enum class ProjectId { None, Query, Body } project_id = ProjectId::None;
    // POST and PUT routes take a JSON object even when no argument goes into it.
    bool sends_body = false;
};

// Hands a tool's outcome on, from whichever thread has it.
using ToolDone = std::function<void(ToolOutcome)>;

struct ToolSpec {
    std::string_view name;
    std::string_view description;
    std::vector<Param> params;
    // Takes the `project` argument: the routes it calls are open to related-project calls.
    bool related = false;
    std::function<ToolOutcome(const ToolContext&)> run;
    // Set for a tool that mostly waits (a long poll): starts it without holding the calling
    // thread; the context is used only during the call, and `done` gets the outcome later.
    std::function<void(const ToolContext&, ToolDone done)> start_later = {};
};

using ToolTable = std::vector<ToolSpec>;

// Every tool, in the order tools/list shows them.
const ToolTable& tool_table();

// A tool that calls one route and answers its JSON.
std::function<ToolOutcome(const ToolContext&)> forward_to(RouteSpec route);
// Calls `route` with the call's arguments; the answer, or the failure (the exchange's or the
// route's refusal) as a ToolFailure.
std::expected<RouteAnswer, ToolFailure> call_route(const ToolContext& context, const RouteSpec& route);

// The multi-step tools (tool_steps.cpp).
ToolOutcome run_get_project_context(const ToolContext& context);
ToolOutcome run_list_decisions(const ToolContext& context);
ToolOutcome run_declare_intent(const ToolContext& context);
ToolOutcome run_check_constraint(const ToolContext& context);
ToolOutcome run_get_active_ticket(const ToolContext& context);
void start_watch_topology(const ToolContext& context, ToolDone done);
// `start` run to its end on the calling thread (a transport that has no use for waiting elsewhere).
std::function<ToolOutcome(const ToolContext&)> waiting_for(std::function<void(const ToolContext&, ToolDone)> start);

// The JSON Schema of a tool's input (tool_schema.cpp).
nlohmann::json input_schema(const ToolSpec& tool);
// The arguments of a call checked against the tool's parameters: the object with nulls removed,
// or a message naming the first problem ("missing argument `task_id`", …).
std::expected<nlohmann::json, std::string> check_arguments(const ToolSpec& tool, const nlohmann::json& arguments);
// The parameters a tool takes, `project` included for a related tool.
std::vector<Param> effective_params(const ToolSpec& tool);

}  // namespace kestrune::mcp_server
