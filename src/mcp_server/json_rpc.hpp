// JSON-RPC 2.0 as MCP uses it: reading a message (or a batch of them) from a body or a line, and
// writing the answers.
//
// A request has a string or number `id` and a `method`; a notification has a `method` and no
// `id`; a message with `result` or `error` and no `method` is a response (a client answering the
// server, which this server never asks anything, so responses are accepted and dropped). Anything
// else is an invalid request, answered with the id when one could be read and null otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::mcp_server::rpc {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

struct Error {
    int code = kInternalError;
    std::string message;
};

struct Message {
    enum class Kind { Request, Notification, Response };
    Kind kind = Kind::Request;
    nlohmann::json id;       // requests only
    std::string method;      // requests and notifications
    nlohmann::json params;   // null when absent
};

// One element of what arrived: a message to handle, or the answer already due for a malformed one.
struct Item {
    std::optional<Message> message;
    std::optional<std::string> reply;
};

struct Incoming {
    std::vector<Item> items;
    bool batch = false;  // the body was a JSON array: the answers go back as one array
};

// Reads a body holding one message or a batch. Text that is not JSON, and an empty batch, give
// a single item whose reply is the parse error or invalid request.
Incoming read_incoming(std::string_view text);

// {"jsonrpc":"2.0","id":<id>,"result":<result_json>}; `result_json` must be JSON text.
std::string result_reply(const nlohmann::json& id, std::string_view result_json);
// {"jsonrpc":"2.0","id":<id>,"error":{"code":…,"message":…}}.
std::string error_reply(const nlohmann::json& id, const Error& error);
// Answers of a batch as one JSON array.
std::string batch_reply(const std::vector<std::string>& replies);

}  // namespace kestrune::mcp_server::rpc
