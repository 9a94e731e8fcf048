#include "services/utterance_scan/agent_text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "services/utterance_scan/utterance_redact.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::services::utterance_scan {

namespace {

bool disallowed(char32_t c) {
    return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string normalize_line_endings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != '\r') out.push_back(c);  // a CR before LF and a lone CR both go
    }
    return out;
}

Result<void> check_agent_text(std::string_view member, std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = util::text::decode_at(text, pos);
        if (decoded.valid && disallowed(decoded.value)) {
            return fail(AppError::invalid(fmt::format("{} contains a disallowed character U+{:04X}", member,
                                                      static_cast<std::uint32_t>(decoded.value))));
        }
        pos += decoded.length;
    }
    return {};
}

std::string redact_agent_text(std::string_view text) { return redact_utterance(text); }

Result<void> take_agent_text(std::string_view member, std::string& text) {
    std::string normalized = normalize_line_endings(text);
    if (auto ok = check_agent_text(member, normalized); !ok) return ok;
    text = redact_agent_text(normalized);
    return {};
}

namespace {

// Takes every string of `value` in place; `changed` is set when one of them changed.
Result<void> take_json_strings(std::string_view member, nlohmann::ordered_json& value, bool& changed) {
    // An explicit stack: the document came from an agent and may nest as deep as the reader allows.
    std::vector<nlohmann::ordered_json*> pending{&value};
    while (!pending.empty()) {
        nlohmann::ordered_json& item = *pending.back();
        pending.pop_back();
        if (item.is_string()) {
            std::string& text = item.get_ref<std::string&>();
            const std::string sent = text;
            if (auto ok = take_agent_text(member, text); !ok) return ok;
            changed = changed || text != sent;
        } else if (item.is_array()) {
            for (auto& element : item) pending.push_back(&element);
        } else if (item.is_object()) {
            nlohmann::ordered_json renamed = nlohmann::ordered_json::object();
            bool names_changed = false;
            for (auto& [name, element] : item.items()) {
                std::string taken = name;
                if (auto ok = take_agent_text(member, taken); !ok) return ok;
                names_changed = names_changed || taken != name;
                renamed[taken] = std::move(element);
            }
            item = std::move(renamed);
            changed = changed || names_changed;
            for (auto& element : item) pending.push_back(&element);
        }
    }
    return {};
}

}  // namespace

Result<void> take_agent_json_text(std::string_view member, std::string& text) {
    util::json::ReadOptions options;
    options.last_duplicate_wins = true;
    auto document = util::json::parse_ordered(text, options);
    if (!document) return take_agent_text(member, text);
    bool changed = false;
    if (auto ok = take_json_strings(member, *document, changed); !ok) return ok;
    if (changed) text = util::json::write(*document);
    return {};
}

Result<void> take_agent_texts(std::initializer_list<AgentMember> members) {
    for (const AgentMember& member : members) {
        if (member.text == nullptr) continue;
        auto ok = member.json ? take_agent_json_text(member.name, *member.text) : take_agent_text(member.name, *member.text);
        if (!ok) return ok;
    }
    return {};
}

}  // namespace kestrune::services::utterance_scan
