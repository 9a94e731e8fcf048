#include "integrations/agents/codex_toml.hpp"


#include <fmt/format.h>
#include <toml++/toml.h>

#include "integrations/managed_blocks.hpp"
#include "integrations/text_lines.hpp"

namespace kestrune::integrations::agents {
namespace {

std::optional<toml::table> parse(std::string_view text, std::string* error) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& failure) {
        if (error) {
            const auto& begin = failure.source().begin;
            *error = fmt::format("{} (line {}, column {})", failure.description(), begin.line, begin.column);
        }
        return std::nullopt;
    }
}

}  // namespace

std::string escape_toml_basic(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += fmt::format("\\u{:04X}", byte);
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

std::string trim_end(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::string toml_basic_string(std::string_view text) { return fmt::format("\"{}\"", escape_toml_basic(text)); }

std::optional<std::string> toml_parse_error(std::string_view text) {
    std::string error;
    if (parse(text, &error)) return std::nullopt;
    return error;
}

bool codex_hooks_enabled(std::string_view text) {
    auto table = parse(text, nullptr);
    if (!table) return false;
    const toml::table* features = (*table)["features"].as_table();
    if (!features) return false;
    const auto* value = features->get_as<bool>("codex_hooks");
    return value && value->get();
}

bool defines_features(std::string_view text) {
    auto table = parse(text, nullptr);
    return table && table->contains("features");
}

std::string strip_hash_managed_blocks(std::string_view text) {
    std::string current(text);
    while (auto block = find_hash_managed_block(current)) {
        const std::vector<std::string_view> lines = split_lines(current);
        std::string joined;
        bool first = true;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i >= block->first && i <= block->second) continue;
            if (!first) joined.push_back('\n');
            joined += lines[i];
            first = false;
        }
        if (!joined.empty() && joined.back() != '\n') joined.push_back('\n');
        current = std::move(joined);
    }
    for (std::size_t at; (at = current.find("\n\n\n")) != std::string::npos;) current.erase(at, 1);
    return current;
}

}  // namespace kestrune::integrations::agents
