#include "mcp_server/json_rpc.hpp"

#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::mcp_server::rpc {
namespace {

bool usable_id(const nlohmann::json& id) { return id.is_string() || id.is_number(); }

Item invalid(const nlohmann::json& id, std::string message) {
    return Item{std::nullopt, error_reply(id, Error{kInvalidRequest, std::move(message)})};
}

Item read_item(const nlohmann::json& value) {
    if (!value.is_object()) return invalid(nullptr, "a JSON-RPC message must be an object");
    const auto id = value.find("id");
    const nlohmann::json reply_id = (id != value.end() && usable_id(*id)) ? *id : nlohmann::json(nullptr);
    const auto version = value.find("jsonrpc");
    if (version == value.end() || *version != "2.0") return invalid(reply_id, "\"jsonrpc\" must be \"2.0\"");
    const auto method = value.find("method");
    if (method == value.end()) {
        if (value.contains("result") || value.contains("error")) {
            return Item{Message{Message::Kind::Response, reply_id, {}, nullptr}, std::nullopt};
        }
        return invalid(reply_id, "a JSON-RPC message needs a \"method\"");
    }
    if (!method->is_string()) return invalid(reply_id, "\"method\" must be a string");
    Message message;
    message.method = method->get<std::string>();
    if (const auto params = value.find("params"); params != value.end()) message.params = *params;
    if (id == value.end()) {
        message.kind = Message::Kind::Notification;
    } else if (!usable_id(*id)) {
        return invalid(nullptr, "\"id\" must be a string or a number");
    } else {
        message.kind = Message::Kind::Request;
        message.id = *id;
    }
    return Item{std::move(message), std::nullopt};
}

}  // namespace

Incoming read_incoming(std::string_view text) {
    Incoming incoming;
    auto value = util::json::parse(text);
    if (!value) {
        incoming.items.push_back(Item{std::nullopt, error_reply(nullptr, Error{kParseError, "Parse error: " + value.error().message})});
        return incoming;
    }
    if (!value->is_array()) {
        incoming.items.push_back(read_item(*value));
        return incoming;
    }
    if (value->empty()) {
        incoming.items.push_back(invalid(nullptr, "an empty batch holds no message"));
        return incoming;
    }
    incoming.batch = true;
    for (const auto& element : *value) incoming.items.push_back(read_item(element));
    return incoming;
}

std::string result_reply(const nlohmann::json& id, std::string_view result_json) {
    util::json::Writer out;
    out.reserve(result_json.size() + 48);
    out.begin_object().member("jsonrpc", "2.0").key("id").value(id).key("result").raw(result_json).end_object();
    return out.take();
}

std::string error_reply(const nlohmann::json& id, const Error& error) {
    util::json::Writer out;
    out.begin_object().member("jsonrpc", "2.0").key("id").value(id);
    out.key("error").begin_object().member("code", error.code).member("message", error.message).end_object();
    out.end_object();
    return out.take();
}

std::string batch_reply(const std::vector<std::string>& replies) {
    util::json::Writer out;
    out.begin_array();
    for (const auto& reply : replies) out.raw(reply);
    out.end_array();
    return out.take();
}

}  // namespace kestrune::mcp_server::rpc
