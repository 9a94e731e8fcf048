/*
 * Takes one tools/call from its raw arguments to the JSON text of its result. prepare() yields
 * either checked arguments, a project id and a route client, or a ToolFailure; call() and
 * call_later() run the tool on the former and hand both kinds of outcome to finish(), which
 * shortens quoted values, logs, reports activity and serialises. The runner keeps references to
 * the tool table and the token book and a plain pointer to the reporter, so all three must outlive
 * it.
 */
#include "mcp_server/tool_runner.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "manifest/manifest.hpp"
#include "mcp_server/activity_reporter.hpp"
#include "mcp_server/token_book.hpp"
#include "util/json/writer.hpp"

namespace kestrune::mcp_server {
namespace {

std::string call_result(const ToolOutcome& outcome) {
    util::json::Writer out;
    // The wrapper's fixed keys and punctuation take about 55 bytes; the rest is slack for
    // characters that grow when escaped.
    out.reserve(outcome.text.size() + 96);
    out.begin_object();
    out.key("content").begin_array();
    out.begin_object().member("type", "text").member("text", outcome.text).end_object();
    out.end_array();
    out.member("isError", outcome.is_error);
    out.end_object();
    return out.take();
}

void log_failure(std::string_view tool, const ToolFailure& failure, std::chrono::steady_clock::duration took) {
    // A negative count cast to unsigned would be logged as an enormous duration, hence the clamp
    // to 0 below.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    logging::error(kToolsLogTarget, "tool error",
                   {{"tool_name", tool},
                    {"error_code", failure.code},
                    {"error", failure.message},
                    {"duration_ms", static_cast<std::uint64_t>(millis < 0 ? 0 : millis)}});
}

// The form of a project id the related-project header carries.
bool is_project_id(std::string_view text) {
    constexpr std::size_t kMaxIdChars = 64;
    if (text.empty() || text.size() > kMaxIdChars) return false;
    for (char c : text) {
        // The ASCII ranges are spelled out so that the locale has no say: "my-app_2" passes, while
        // a space, a slash, a line break or a byte of "é" is refused.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

std::string tools_list_result(const ToolTable& tools) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& tool : tools) {
        // An ordered_json keeps the members as inserted, name first; a plain json object would
        // sort them by key.
        nlohmann::ordered_json entry;
        entry["name"] = tool.name;
        entry["description"] = tool.description;
        entry["inputSchema"] = input_schema(tool);
        list.push_back(std::move(entry));
    }
    nlohmann::ordered_json result;
    result["tools"] = std::move(list);
    return util::json::write(result);
}

// The list text is built here, once, while find() reads the table at each call: a table changed
// afterwards would no longer match what list_result() tells the agent.
ToolRunner::ToolRunner(const ToolTable& tools, TokenBook& book, ActivityReporter* reporter,
                       std::chrono::milliseconds route_timeout)
    : tools_(tools), book_(book), reporter_(reporter), route_timeout_(route_timeout), list_result_(tools_list_result(tools)) {}

// Null for an unknown name. The pointer leads into the tool table, so it lasts as long as the
// table's elements stay where they are.
const ToolSpec* ToolRunner::find(std::string_view name) const {
    for (const auto& tool : tools_) {
        if (tool.name == name) return &tool;
    }
    return nullptr;
}

struct ToolRunner::Prepared {
    nlohmann::json arguments;
    std::string project_id;
    RouteClient routes;
};

std::string ToolRunner::call(const ToolSpec& tool, const nlohmann::json& arguments, const CallScope& scope) {
    // Started before the checks, so the logged duration of a refused call covers prepare() too.
    const auto started = std::chrono::steady_clock::now();
    auto prepared = prepare(tool, arguments, scope);
    if (!prepared) return finish(tool, ToolOutcome::failed(std::move(prepared.error())), arguments, scope, started);
    const ToolContext context{prepared->routes, std::move(prepared->project_id), prepared->arguments};
    return finish(tool, tool.run(context), arguments, scope, started);
}

void ToolRunner::call_later(const ToolSpec& tool, const nlohmann::json& arguments, const CallScope& scope,
                            std::function<void(std::string result)> done) {
    const auto started = std::chrono::steady_clock::now();
    auto prepared = prepare(tool, arguments, scope);
    if (!prepared) return done(finish(tool, ToolOutcome::failed(std::move(prepared.error())), arguments, scope, started));
    const ToolContext context{prepared->routes, std::move(prepared->project_id), prepared->arguments};
    // The callback may run after this method has returned, so it owns copies of the arguments and
    // the scope. It holds only `this` and a reference for the runner and the tool: both must live
    // until it has run.
    tool.start_later(context, [this, &tool, arguments, scope, started, done = std::move(done)](ToolOutcome outcome) {
        done(finish(tool, std::move(outcome), arguments, scope, started));
    });
}

std::string ToolRunner::finish(const ToolSpec& tool, ToolOutcome outcome, const nlohmann::json& arguments,
                               const CallScope& scope, std::chrono::steady_clock::time_point started) {
    // The text goes to the agent and the failure's message to the log, so each is cut on its own.
    // The caller's original arguments are used because a refused call has no checked ones, and an
    // unknown argument appears nowhere else.
    if (outcome.is_error) outcome.text = cut_quoted_values(std::move(outcome.text), arguments);
    if (outcome.failure) outcome.failure->message = cut_quoted_values(std::move(outcome.failure->message), arguments);
    // Tested before the failure, so that an exchange broken off by the stop is not logged as a
    // tool error. A call that succeeded just as the agent left is logged as abandoned too.
    if (scope.stop.stop_requested()) {
        logging::info(kToolsLogTarget, "tool call abandoned: the client went away", {{"tool_name", tool.name}});
    } else if (outcome.failure) {
        log_failure(tool.name, *outcome.failure, std::chrono::steady_clock::now() - started);
    }
    if (reporter_) reporter_->report(scope.bearer, scope.client, false);
    return call_result(outcome);
}

std::expected<ToolRunner::Prepared, ToolFailure> ToolRunner::prepare(const ToolSpec& tool, const nlohmann::json& arguments,
                                                                     const CallScope& scope) {
    // The arguments come first: a malformed call is refused without asking the token book
    // anything, and with several things wrong the agent reads about its arguments first.
    auto checked = check_arguments(tool, arguments);
    if (!checked) return std::unexpected(argument_failure(std::move(checked.error())));
    std::optional<std::string> related = scope.related_project;
    // A null `project` was dropped by check_arguments(), so it leaves the project from the request
    // headers in force.
    if (auto named = checked->find(kProjectArgument); named != checked->end()) {
        related = named->get<std::string>();
        if (!is_project_id(*related)) {
            return std::unexpected(argument_failure("argument `project` must be a project id: 1 to 64 letters, digits, '-' or '_'"));
        }
    }

    if (scope.bearer.empty()) {
        return std::unexpected(ToolFailure{std::string(failure_code::kForbidden),
                                           "no project token: start the server with KESTRUNE_PROJECT_TOKEN set to the "
                                           "project's MCP token"});
    }
    auto own_project = book_.project_for(scope.bearer);
    if (!own_project && !book_.manifest_found()) {
        // No program to ask (it is not running, or runs for another home): the token is not to blame.
        const auto& path = book_.manifest_path();
        return std::unexpected(ToolFailure{
            std::string(failure_code::kForbidden),
            path ? fmt::format("the Kestrune app's manifest was not found at {}: start Kestrune, or set {} to the manifest "
                               "of the running app",
                               path->string(), manifest::kManifestPathVariable)
                 : fmt::format("the Kestrune app's manifest could not be looked for: neither {} nor HOME is set",
                               manifest::kManifestPathVariable)});
    }
    if (!own_project) {
        return std::unexpected(ToolFailure{std::string(failure_code::kForbidden),
                                           "this MCP token no longer opens a Kestrune project (it may have been rotated): "
                                           "reconnect with the token in the project's MCP configuration"});
    }
    const auto port = book_.api_port();
    if (!port) {
        // `internal`, unlike the refusals above, because nothing the caller sent is at fault.
        return std::unexpected(ToolFailure{std::string(failure_code::kInternal),
                                           "the Kestrune app is not running (its manifest names no local API)"});
    }
    // Copied out before `related` is moved into the client below. With a token for "alpha" and a
    // related "beta" the call acts on "beta"; with none related it acts on "alpha" and the client
    // gets an empty optional.
    std::string project_id = related.value_or(*own_project);
    return Prepared{std::move(*checked), std::move(project_id),
                    RouteClient(*port, scope.bearer, std::move(related), route_timeout_, scope.stop)};
}

}  // namespace kestrune::mcp_server
