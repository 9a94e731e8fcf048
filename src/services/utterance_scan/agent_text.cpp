#include "services/utterance_scan/agent_text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "services/utterance_scan/utterance_redact.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/unseen_chars.hpp"

namespace kestrune::services::utterance_scan {

std::string normalize_line_endings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != '\r') out.push_back(c);  // a CR before LF and a lone CR both go
    }
    return out;
}

Result<void> check_agent_text(std::string_view member, std::string_view text) {
    if (const auto unseen = util::first_unseen_char(text)) {
        return fail(AppError::invalid(
            fmt::format("{} contains a disallowed character U+{:04X}", member, static_cast<std::uint32_t>(*unseen))));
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

// A list of one-line strings is how a text of several lines is kept as JSON (constraints given
// as lines are split so), and a secret may run over several of its items (a key block, a wrapped
// base64 block): the items are redacted as the lines of one text. When a secret took in more than
// one item, the list holds the redacted text's lines instead. False, having changed nothing, for
// any other list.
Result<bool> take_as_lines(std::string_view member, nlohmann::ordered_json& list, bool& changed) {
    if (list.size() < 2) return false;
    std::vector<std::string> lines;
    for (const auto& element : list) {
        if (!element.is_string()) return false;
        std::string line = normalize_line_endings(element.get_ref<const std::string&>());
        if (line.find('\n') != std::string::npos) return false;
        lines.push_back(std::move(line));
    }
    std::string joined;
    for (const std::string& line : lines) {
        if (auto ok = check_agent_text(member, line); !ok) return fail(ok.error());
        if (&line != &lines.front()) joined.push_back('\n');
        joined.append(line);
    }
    const std::string redacted = redact_agent_text(joined);
    std::vector<std::string> taken;
    for (std::size_t at = 0;;) {
        const std::size_t end = redacted.find('\n', at);
        taken.push_back(redacted.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (taken.size() != list.size()) {
        list = nlohmann::ordered_json(taken);
        changed = true;
        return true;
    }
    for (std::size_t i = 0; i < taken.size(); ++i) {
        if (list[i].get_ref<const std::string&>() == taken[i]) continue;
        list[i] = std::move(taken[i]);
        changed = true;
    }
    return true;
}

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
            auto as_lines = take_as_lines(member, item, changed);
            if (!as_lines) return fail(as_lines.error());
            if (!*as_lines) {
                for (auto& element : item) pending.push_back(&element);
            }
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
