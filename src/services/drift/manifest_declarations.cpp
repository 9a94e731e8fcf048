#include "services/drift/manifest_declarations.hpp"

#include <nlohmann/json.hpp>

#include "services/drift/manifest_lines.hpp"
#include "util/json/reader.hpp"
#include "util/text.hpp"

namespace kestrune::services::drift {
namespace {

using util::text::trim_unicode;

constexpr std::string_view kGradleBlock = "dependencies";

std::string_view file_name(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<std::string_view> trimmed_lines(std::string_view text) {
    std::vector<std::string_view> lines = manifest_lines(text);
    for (std::string_view& line : lines) line = trim_unicode(line);
    return lines;
}

// "#..." or "//..." (a lone "/" is no comment).
bool is_comment(std::string_view text) {
    return text.starts_with('#') || (text.size() >= 2 && text.starts_with("//"));
}

bool non_empty_object_member(const nlohmann::json& document, const char* member) {
    const auto it = document.find(member);
    return it != document.end() && it->is_object() && !it->empty();
}

bool package_json_declares(std::string_view text) {
    util::json::ReadOptions options;
    options.last_duplicate_wins = true;  // read as the package.json reader reads it
    const auto parsed = util::json::parse(text, options);
    // A broken file that mentions dependencies (or devDependencies) probably lists some.
    if (!parsed) return text.find("ependencies") != std::string_view::npos;
    if (!parsed->is_object() || parsed->empty()) return false;
    return non_empty_object_member(*parsed, "dependencies") || non_empty_object_member(*parsed, "devDependencies");
}

bool requirements_declare(std::string_view text) {
    for (const std::string_view line : trimmed_lines(text)) {
        if (!line.empty() && !line.starts_with('#') && !line.starts_with('-')) return true;
    }
    return false;
}

bool gradle_declares(std::string_view text) {
    bool in_block = false;
    for (const std::string_view line : trimmed_lines(text)) {
        if (in_block) {
            if (line.empty() || is_comment(line)) continue;
            if (line.starts_with('}')) {
                in_block = false;
                continue;
            }
            return true;
        }
        if (!line.starts_with(kGradleBlock)) continue;
        const std::size_t open = line.find('{', kGradleBlock.size());
        if (open == std::string_view::npos) continue;
        const std::string_view after = line.substr(open + 1);
        const std::size_t close = after.find('}');
        const std::string_view inside = trim_unicode(after.substr(0, close));
        if (!inside.empty() && !is_comment(inside)) return true;
        in_block = close == std::string_view::npos;
    }
    return false;
}

struct CollectedValue {
    std::string text;
    std::size_t last_line = 0;  // the line the value ended on
};

CollectedValue collect_value(const std::vector<std::string_view>& lines, std::size_t key_line) {
    CollectedValue value;
    for (std::size_t index = key_line; index < lines.size(); ++index) {
        std::string_view piece = lines[index];
        if (index == key_line) {
            const std::size_t eq = piece.find('=');
            piece = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        }
        value.text += piece.substr(0, piece.find('#'));
        value.last_line = index;
        if (lines[index].find(']') != std::string_view::npos) break;  // a "]" in a comment counts
    }
    return value;
}

bool holds_more_than_brackets(std::string_view value) {
    for (std::size_t at = 0; at < value.size();) {
        const std::string_view rest = value.substr(at);
        const std::string_view after = util::text::trim_unicode_start(rest);
        if (after.size() != rest.size()) {  // white space
            at += rest.size() - after.size();
            continue;
        }
        if (value[at] != '[' && value[at] != ']') return true;
        ++at;
    }
    return false;
}

// Cargo.toml and pyproject.toml: tables whose header names dependencies, and the PEP 621 keys.
bool toml_declares(std::string_view text) {
    const std::vector<std::string_view> lines = trimmed_lines(text);
    bool in_table = false;
    // A "dynamic" value without "dependencies" runs to the line it ends on; a later "dynamic" key
    // within that run collects a part of the same text, so it cannot name them either. Skipping it
    // keeps a file of many unclosed "dynamic = [" lines linear.
    std::size_t dynamic_clean_before = 0;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        if (line.empty() || line.starts_with('#') || (line.size() >= 2 && line.starts_with("//"))) continue;
        const std::size_t eq = line.find('=');
        if (line.starts_with('[') && eq == std::string_view::npos) {
            in_table = line.find("dependencies") != std::string_view::npos || line.starts_with("[dependency-groups");
            continue;
        }
        const std::string_view key = trim_unicode(line.substr(0, eq));
        if (key == "dependencies") {
            // Nothing but brackets and white space up to the closing line: no later key line can
            // lie inside this value (its key would count), so the scan stays linear.
            if (holds_more_than_brackets(collect_value(lines, index).text)) return true;
        } else if (key == "dynamic") {
            if (index < dynamic_clean_before) continue;
            const CollectedValue value = collect_value(lines, index);
            if (value.text.find("dependencies") != std::string::npos) return true;
            dynamic_clean_before = value.last_line + 1;
        } else if (in_table && eq != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool manifest_declares_dependencies(std::string_view path, std::string_view text) {
    const std::string_view name = file_name(path);
    if (name == "package.json") return package_json_declares(text);
    if (name == "requirements.txt") return requirements_declare(text);
    if (name == "build.gradle" || name == "build.gradle.kts") return gradle_declares(text);
    return toml_declares(text);
}

}  // namespace kestrune::services::drift
