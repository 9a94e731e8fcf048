#include "api/unseen_answer.hpp"

#include <nlohmann/json.hpp>

#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/unseen_chars.hpp"

namespace kestrune::api {

namespace {

// Whether a text (an answer's JSON, or a string of it) may spell a character a reader cannot see:
// one beyond ASCII, a control other than tab and LF, or an escape of one (\u, \r, \b, \f). Most
// answers are plain ASCII whose only escapes are line feeds, and are sent unread.
bool may_hold_unseen(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x7F || (byte < 0x20 && text[i] != '\t' && text[i] != '\n')) return true;
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'u' || text[i + 1] == 'r' || text[i + 1] == 'b' ||
                                                      text[i + 1] == 'f')) {
            return true;
        }
    }
    return false;
}

// A string that is itself a JSON document (a tech stack, a list of constraints) is read decoded
// by the agent too, and an escape in it may spell any character.
bool holds_json_document(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\n\r");
    return first != std::string_view::npos && (text[first] == '{' || text[first] == '[') &&
           text.find('\\') != std::string_view::npos;
}

// Whether a string changed.
bool clean(nlohmann::ordered_json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        if (!may_hold_unseen(text)) return false;
        std::string kept = util::without_unseen_chars(text);
        if (holds_json_document(kept)) kept = without_unseen_json_strings(kept);
        if (kept == text) return false;
        text = std::move(kept);
        return true;
    }
    bool changed = false;
    if (value.is_array()) {
        for (auto& item : value) changed = clean(item) || changed;
    } else if (value.is_object()) {
        bool renamed = false;
        for (auto& [key, member] : value.items()) {
            changed = clean(member) || changed;
            renamed = renamed || (may_hold_unseen(key) && util::without_unseen_chars(key) != key);
        }
        if (renamed) {
            nlohmann::ordered_json rebuilt = nlohmann::ordered_json::object();
            for (auto& [key, member] : value.items()) rebuilt[util::without_unseen_chars(key)] = std::move(member);
            value = std::move(rebuilt);
        }
        changed = changed || renamed;
    }
    return changed;
}

bool is_json_answer(const Response& response) {
    const std::string* type = response.http.headers.find("content-type");
    return !response.http.stream && type && type->starts_with("application/json");
}

}  // namespace

std::string without_unseen_json_strings(std::string_view json_text) {
    if (!may_hold_unseen(json_text)) return std::string(json_text);
    auto tree = util::json::parse_ordered(json_text);
    if (!tree || !clean(*tree)) return std::string(json_text);
    return util::json::write(*tree);
}

Outcome leave_out_unseen_chars(Request& request, const Next& next) {
    return on_response(next(request), [](Response& response) {
        if (is_json_answer(response)) response.http.body = without_unseen_json_strings(response.http.body);
    });
}

}  // namespace kestrune::api
