// The MCP methods this server answers, whatever carries them: `initialize` with protocol-version
// negotiation, `ping`, `tools/list`, `tools/call`, and the notifications (accepted, nothing to
// answer). Other methods are "method not found"; parameters of the wrong shape "invalid params";
// a call of a tool the server does not have is a protocol error too (invalid params, naming it).
//
// Sessions belong to the transports: they hand `answer` the scope of the session the message
// arrived in. Thread-safe.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mcp_server/json_rpc.hpp"
#include "mcp_server/sessions.hpp"
#include "mcp_server/tool_runner.hpp"

namespace kestrune::mcp_server {

// Newest first: a client asking for a version not listed is answered with the first.
inline constexpr std::array<std::string_view, 4> kSupportedVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                         "2024-11-05"};
// What a request without an MCP-Protocol-Version header is taken to speak.
inline constexpr std::string_view kAssumedVersion = "2025-03-26";
inline constexpr std::string_view kServerName = "kestrune-mcp-server";

bool is_supported_version(std::string_view version);
// The client's version when supported, else the newest supported.
std::string_view negotiate_version(std::string_view requested);

struct Handshake {
    std::string protocol_version;  // negotiated
    ClientInfo client;
};

// The parameters of `initialize`: an object with a string `protocolVersion` and, when given, a
// `clientInfo` object (its `name` and `version` strings are kept).
std::expected<Handshake, rpc::Error> read_initialize(const nlohmann::json& params);
// {"protocolVersion","capabilities":{"tools":{"listChanged":false}},"serverInfo","instructions"}.
std::string initialize_result(const Handshake& handshake);

class Protocol {
public:
    explicit Protocol(ToolRunner& tools) : tools_(tools) {}

    // The answer to one message of an open session (`initialize` is the transports' to handle);
    // none for notifications and for responses.
    std::optional<std::string> answer(const rpc::Message& message, const CallScope& scope);
    // For a request whose answer mostly waits (a call of a tool with `start_later`): starts it and
    // true, `done` getting the answer later from another thread; false for anything else, which
    // `answer` answers.
    bool answer_later(const rpc::Message& message, const CallScope& scope, std::function<void(std::string)> done);

private:
    std::string call_tool(const rpc::Message& message, const CallScope& scope);
    ToolRunner& tools_;
};

}  // namespace kestrune::mcp_server
