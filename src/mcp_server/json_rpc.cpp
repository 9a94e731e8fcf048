/*
 * Turns the text of a body or line into items, each holding either a message to handle or a
 * finished error answer, and builds the answer texts. The text is parsed once as a whole: a
 * failure there gives a single error item, while a parsed array is read element by element, so a
 * malformed element costs only its own answer and the order is kept. Text the parser refused is
 * scanned once more by hand, to give a clearer reason where a cut character is the cause.
 */
#include "mcp_server/json_rpc.hpp"

#include <fmt/format.h>

#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::mcp_server::rpc {
namespace {

// Fractional numbers pass; null does not, so a message with a method and an id of null is refused
// instead of being read as a notification.
bool usable_id(const nlohmann::json& id) { return id.is_string() || id.is_number(); }

Item invalid(const nlohmann::json& id, std::string message) {
    return Item{std::nullopt, error_reply(id, Error{kInvalidRequest, std::move(message)})};
}

Item read_item(const nlohmann::json& value) {
    if (!value.is_object()) return invalid(nullptr, "a JSON-RPC message must be an object");
    const auto id = value.find("id");
    // Settled before the other checks so that a refusal over the version or the method can carry
    // the id. An unusable id only becomes null here and is not refused yet, because a response is
    // accepted whatever its id.
    const nlohmann::json reply_id = (id != value.end() && usable_id(*id)) ? *id : nlohmann::json(nullptr);
    const auto version = value.find("jsonrpc");
    if (version == value.end() || *version != "2.0") return invalid(reply_id, "\"jsonrpc\" must be \"2.0\"");
    const auto method = value.find("method");
    if (method == value.end()) {
        // Looked at only without a "method": a message holding both "method" and "result" is read
        // as a request or a notification.
        if (value.contains("result") || value.contains("error")) {
            return Item{Message{Message::Kind::Response, reply_id, {}, nullptr}, std::nullopt};
        }
        return invalid(reply_id, "a JSON-RPC message needs a \"method\"");
    }
    if (!method->is_string()) return invalid(reply_id, "\"method\" must be a string");
    Message message;
    message.method = method->get<std::string>();
    // Params of any type are kept as they came; their shape is for the code that handles the
    // method to check.
    if (const auto params = value.find("params"); params != value.end()) message.params = *params;
    // Tests whether the member is absent, not whether reply_id is null: an id of the wrong type is
    // null there too, and would pass for a notification that gets no answer.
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

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first \uXXXX escape of a surrogate without its partner, as "lone surrogate \uD83D in `query`
// at line L column C": what a client sends after cutting a text in the middle of an emoji, which
// the JSON reader can only call a broken escape. The member is named when the text is the value of
// one (an element of a list or a member name is placed by its line and column alone). None when
// there is none.
std::optional<std::string> lone_surrogate(std::string_view text) {
    constexpr std::size_t kLongestNamedMember = 64;
    const auto escape_at = [&](std::size_t at) -> std::optional<unsigned> {
        if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
        unsigned value = 0;
        for (std::size_t i = at + 2; i < at + 6; ++i) {
            const int digit = hex_value(text[i]);
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return value;
    };
    bool in_string = false;
    std::size_t string_start = 0;
    std::string_view last_string;  // the raw text of the string closed last
    std::string_view member;       // the member whose value is being read, once its ':' was seen
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (!in_string) {
            if (c == '"') {
                in_string = true;
                string_start = at + 1;
            } else if (c == ':') {
                member = last_string;
            } else if (c == ',' || c == '{' || c == '[') {
                // Without this, the next member's name or a later list element would be reported
                // under the name before it.
                member = {};
            }
            continue;
        }
        if (c == '"') {
            in_string = false;
            last_string = text.substr(string_start, at - string_start);
            continue;
        }
        if (c != '\\') continue;
        const auto unit = escape_at(at);
        if (!unit) {
            ++at;  // an escape of one character: skip what it escapes
            continue;
        }
        const bool leading = *unit >= 0xD800 && *unit <= 0xDBFF;
        const bool trailing = *unit >= 0xDC00 && *unit <= 0xDFFF;
        if (leading) {
            const auto next = escape_at(at + 6);
            if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
                at += 11;
                continue;
            }
        }
        // A trailing unit that gets here has no partner, since a paired one was skipped together
        // with its leading unit.
        if (leading || trailing) {
            std::size_t line = 1;
            std::size_t column = 1;
            for (std::size_t i = 0; i < at; ++i) {
                if (text[i] == '\n') {
                    ++line;
                    column = 1;
                } else {
                    ++column;
                }
            }
            // A name with escapes or of any length is not repeated back.
            const bool nameable = !member.empty() && member.size() <= kLongestNamedMember &&
                                  member.find('\\') == std::string_view::npos;
            const std::string where = nameable ? fmt::format(" in `{}`", member) : std::string();
            return fmt::format("lone surrogate \\u{:04X}{} at line {} column {}: a text was cut inside a character; "
                               "send whole characters",
                               *unit, where, line, column);
        }
        at += 5;
    }
    return std::nullopt;
}

}  // namespace

Incoming read_incoming(std::string_view text) {
    Incoming incoming;
    auto value = util::json::parse(text);
    if (!value) {
        const std::string why = lone_surrogate(text).value_or(value.error().message);
        incoming.items.push_back(Item{std::nullopt, error_reply(nullptr, Error{kParseError, "Parse error: " + why})});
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
    // An array of one element is a batch too. An empty array returned above with this still false,
    // so its error goes back as a plain object.
    incoming.batch = true;
    for (const auto& element : *value) incoming.items.push_back(read_item(element));
    return incoming;
}

std::string result_reply(const nlohmann::json& id, std::string_view result_json) {
    util::json::Writer out;
    // The fixed text around the result takes 33 characters, which leaves 15 for the id before the
    // buffer may have to grow.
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
    // Each reply is JSON text already, so it goes in raw and not as a string value. An empty list
    // gives [].
    for (const auto& reply : replies) out.raw(reply);
    out.end_array();
    return out.take();
}

}  // namespace kestrune::mcp_server::rpc
