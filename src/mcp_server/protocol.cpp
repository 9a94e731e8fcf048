/*
 * Handles the handshake that opens a session and answers the messages that follow. For the
 * handshake, read_initialize checks the parameters and settles the version, and initialize_result
 * writes the outcome back. A later message can be offered to answer_later first, which takes only
 * a well-formed call of a tool that can be started and left to finish; when it returns false,
 * answer takes the message and gives the reply at once. Both paths look the tool up in the same
 * runner and wrap its result with the request's id.
 */
#include "mcp_server/protocol.hpp"

#include <nlohmann/json.hpp>

#include "util/json/writer.hpp"

#ifndef KESTRUNE_VERSION
// Used when the build defines no version; serverInfo then reports 0.0.0.
#define KESTRUNE_VERSION "0.0.0"
#endif

namespace kestrune::mcp_server {
namespace {

// The tool names are written out here, not taken from the tool table, so renaming a tool means
// changing this text as well.
constexpr std::string_view kInstructions =
    "Kestrune keeps this project's plan: its goal and constraints, binding decisions, tickets, specs and the code's "
    "topology. Call kestrune_get_project_context at the start, kestrune_declare_intent for each new request, "
    "kestrune_check_constraint before shell commands, and move your ticket with kestrune_update_task_status.";

// A missing member and one that is not a string both read as empty, so an odd client name does not
// fail the handshake.
std::string string_member(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

bool is_supported_version(std::string_view version) {
    for (std::string_view supported : kSupportedVersions) {
        if (supported == version) return true;
    }
    return false;
}

std::string_view negotiate_version(std::string_view requested) {
    for (std::string_view supported : kSupportedVersions) {
        // Returns the list's own entry and not the argument, so the view stays valid after the
        // requested text is gone.
        if (supported == requested) return supported;
    }
    return kSupportedVersions.front();
}

std::expected<Handshake, rpc::Error> read_initialize(const nlohmann::json& params) {
    if (!params.is_object()) return std::unexpected(rpc::Error{rpc::kInvalidParams, "initialize takes an object of parameters"});
    const auto version = params.find("protocolVersion");
    if (version == params.end() || !version->is_string()) {
        return std::unexpected(rpc::Error{rpc::kInvalidParams, "initialize needs a string \"protocolVersion\""});
    }
    Handshake handshake;
    handshake.protocol_version = std::string(negotiate_version(version->get<std::string>()));
    if (const auto info = params.find("clientInfo"); info != params.end()) {
        // A "clientInfo" of null is refused here because it is present; leaving the member out
        // keeps the default client.
        if (!info->is_object()) return std::unexpected(rpc::Error{rpc::kInvalidParams, "\"clientInfo\" must be an object"});
        handshake.client = ClientInfo{string_member(*info, "name"), string_member(*info, "version")};
    }
    return handshake;
}

std::string initialize_result(const Handshake& handshake) {
    util::json::Writer out;
    out.begin_object();
    out.member("protocolVersion", handshake.protocol_version);
    out.key("capabilities").begin_object().key("tools").begin_object().member("listChanged", false).end_object().end_object();
    out.key("serverInfo").begin_object().member("name", kServerName).member("version", KESTRUNE_VERSION).end_object();
    out.member("instructions", kInstructions);
    out.end_object();
    return out.take();
}

std::optional<std::string> Protocol::answer(const rpc::Message& message, const CallScope& scope) {
    // Has to come before the methods are compared: a "tools/call" sent without an id is dropped
    // here and its tool does not run.
    if (message.kind != rpc::Message::Kind::Request) return std::nullopt;
    const std::string& method = message.method;
    if (method == "tools/call") return call_tool(message, scope);
    if (method == "tools/list") {
        // Null stands for params left out. An object is accepted, but its members are not read.
        if (!message.params.is_null() && !message.params.is_object()) {
            return rpc::error_reply(message.id, {rpc::kInvalidParams, "tools/list takes an object of parameters"});
        }
        return rpc::result_reply(message.id, tools_.list_result());
    }
    if (method == "ping") return rpc::result_reply(message.id, "{}");
    if (method == "initialize") {
        return rpc::error_reply(message.id, {rpc::kInvalidRequest, "this session is already initialized"});
    }
    return rpc::error_reply(message.id, {rpc::kMethodNotFound, "Method not found: " + method});
}

// Makes the same checks as call_tool, but only to decline. False means that nothing was started
// and `done` will not be called, so the caller can still pass the message to `answer`, which words
// the error for a missing name or an unknown tool.
bool Protocol::answer_later(const rpc::Message& message, const CallScope& scope, std::function<void(std::string)> done) {
    if (message.kind != rpc::Message::Kind::Request || message.method != "tools/call" || !message.params.is_object()) return false;
    const auto name = message.params.find("name");
    const auto arguments = message.params.find("arguments");
    if (name == message.params.end() || !name->is_string()) return false;
    if (arguments != message.params.end() && !arguments->is_object() && !arguments->is_null()) return false;
    const ToolSpec* tool = tools_.find(name->get_ref<const std::string&>());
    if (tool == nullptr || !tool->start_later) return false;
    // A named object, so that both sides of the choice below are lvalues and `given` can refer to
    // the client's arguments without copying them.
    static const nlohmann::json kNoArguments = nlohmann::json::object();
    const nlohmann::json& given = arguments == message.params.end() || arguments->is_null() ? kNoArguments : *arguments;
    // The callback holds its own copy of the id, since it may run on another thread after the
    // caller's message is gone.
    tools_.call_later(*tool, given, scope, [id = message.id, done = std::move(done)](std::string result) {
        done(rpc::result_reply(id, result));
    });
    return true;
}

std::string Protocol::call_tool(const rpc::Message& message, const CallScope& scope) {
    const nlohmann::json& params = message.params;
    if (!params.is_object()) return rpc::error_reply(message.id, {rpc::kInvalidParams, "tools/call takes an object of parameters"});
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string()) {
        return rpc::error_reply(message.id, {rpc::kInvalidParams, "tools/call needs a string \"name\""});
    }
    static const nlohmann::json kNoArguments = nlohmann::json::object();
    const auto arguments = params.find("arguments");
    if (arguments != params.end() && !arguments->is_object() && !arguments->is_null()) {
        return rpc::error_reply(message.id, {rpc::kInvalidParams, "\"arguments\" must be an object"});
    }
    // Looked up only after the shape checks, so a call with both bad arguments and an unknown name
    // is answered for its arguments.
    const ToolSpec* tool = tools_.find(name->get_ref<const std::string&>());
    if (tool == nullptr) {
        return rpc::error_reply(message.id, {rpc::kInvalidParams, "Unknown tool: " + name->get<std::string>()});
    }
    // The tool is handed an object in each case: left out and null both become {}.
    const nlohmann::json& given = arguments == params.end() || arguments->is_null() ? kNoArguments : *arguments;
    // Whatever the runner returns goes out as a result, so a failure it reports in that text
    // reaches the client inside a result and not as a JSON-RPC error.
    return rpc::result_reply(message.id, tools_.call(*tool, given, scope));
}

}  // namespace kestrune::mcp_server
