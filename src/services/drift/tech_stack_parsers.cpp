#include "services/drift/tech_stack_parsers.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "util/case_map.hpp"
#include "util/json/reader.hpp"
#include "util/text.hpp"

namespace kestrune::services::drift {
namespace {

using util::text::trim_unicode;

constexpr std::array<std::string_view, 6> kManifestNames = {"Cargo.toml",     "package.json",     "build.gradle",
                                                            "pyproject.toml", "requirements.txt", "build.gradle.kts"};
constexpr std::string_view kAnyVersion = "*";

std::string_view file_name(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Calls `each` with every line of the text; a carriage return before a line feed is dropped.
template <typename F>
void for_each_line(std::string_view text, F&& each) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        each(line);
        if (last) break;
        start = end + 1;
    }
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && util::text::to_lower_ascii(a) == util::text::to_lower_ascii(b);
}

void store(DependencyMap& map, std::string name, std::string_view version) {
    map.insert_or_assign(std::move(name), std::string(version));
}

// The text a TOML value gives as a version: a quoted text, "*" for an inline table without a
// quoted `version`, nothing for anything else.
std::optional<std::string_view> section_value_text(std::string_view value) {
    if (value.empty()) return std::nullopt;
    const char first = value.front();
    if (first == '"' || first == '\'') {
        const std::size_t close = value.find(first, 1);
        if (close == std::string_view::npos) return std::nullopt;
        return value.substr(1, close - 1);
    }
    if (first != '{') return std::nullopt;
    const std::size_t at = value.find("version");
    if (at == std::string_view::npos) return kAnyVersion;
    std::string_view rest = util::text::trim_unicode_start(value.substr(at + 7));
    if (!rest.starts_with('=')) return kAnyVersion;
    rest = util::text::trim_unicode_start(rest.substr(1));
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return kAnyVersion;
    const std::size_t close = rest.find(rest.front(), 1);
    if (close == std::string_view::npos) return kAnyVersion;
    return rest.substr(1, close - 1);
}

void read_section_line(std::string_view line, DependencyMap& map) {
    const std::size_t eq = line.find('=');
    const std::string key = util::to_lower_unicode(trim_unicode(line.substr(0, eq)));
    const std::string_view value = trim_unicode(line.substr(eq + 1));
    std::string name = key;
    std::optional<std::string> sub_key;
    if (const std::size_t dot = key.find('.'); dot != std::string::npos) {
        name = std::string(trim_unicode(std::string_view(key).substr(0, dot)));
        sub_key = std::string(trim_unicode(std::string_view(key).substr(dot + 1)));
    }
    if (name == "python") return;  // the interpreter constraint, not a dependency
    const auto text = section_value_text(value);
    if (!sub_key) {
        if (!text) return;
        const std::string_view version = strip_version_operator(*text);
        if (!version.empty()) store(map, std::move(name), version);
        return;
    }
    if (*sub_key == "version" && text) {
        const std::string_view version = strip_version_operator(*text);
        if (!version.empty()) store(map, std::move(name), version);
        return;
    }
    map.try_emplace(std::move(name), kAnyVersion);
}

DependencyMap parse_package_json(std::string_view text) {
    DependencyMap map;
    const auto parsed = util::json::parse(text);
    if (!parsed || !parsed->is_object()) return map;
    for (const char* member : {"dependencies", "devDependencies"}) {
        const auto it = parsed->find(member);
        if (it == parsed->end() || !it->is_object()) continue;
        for (const auto& [name, version] : it->items()) {
            if (!version.is_string()) continue;
            store(map, util::to_lower_unicode(name), strip_version_operator(version.get_ref<const std::string&>()));
        }
    }
    return map;
}

void add_requirements(const toml::array& array, DependencyMap& map) {
    for (const auto& element : array) {
        const auto* text = element.as_string();
        if (text == nullptr) continue;
        if (auto requirement = parse_pep508_requirement(text->get())) {
            map.try_emplace(std::move(requirement->name), std::move(requirement->version));
        }
    }
}

// Arrays of a table's members in ascending order of member name.
void add_requirement_groups(const toml::table& table, DependencyMap& map) {
    std::vector<std::string_view> names;
    for (const auto& [key, node] : table) names.push_back(key.str());
    std::sort(names.begin(), names.end());
    for (const std::string_view name : names) {
        if (const auto* array = table.get_as<toml::array>(name)) add_requirements(*array, map);
    }
}

DependencyMap parse_pyproject(std::string_view text) {
    DependencyMap map = parse_dependency_sections(text, {"[tool.poetry.dependencies]", "[project.dependencies]"});
    toml::table document;
    try {
        document = toml::parse(text);
    } catch (const toml::parse_error&) {
        return map;
    }
    DependencyMap arrays;  // the first occurrence of a name wins
    if (const auto* project = document.get_as<toml::table>("project")) {
        if (const auto* dependencies = project->get_as<toml::array>("dependencies")) add_requirements(*dependencies, arrays);
        if (const auto* optional = project->get_as<toml::table>("optional-dependencies")) {
            add_requirement_groups(*optional, arrays);
        }
    }
    if (const auto* groups = document.get_as<toml::table>("dependency-groups")) add_requirement_groups(*groups, arrays);
    for (auto& [name, version] : arrays) map.try_emplace(name, std::move(version));
    return map;
}

DependencyMap parse_requirements_txt(std::string_view text) {
    DependencyMap map;
    for_each_line(text, [&](std::string_view line) {
        line = line.substr(0, line.find('#'));
        line = line.substr(0, line.find(" --"));
        line = trim_unicode(line);
        while (line.ends_with('\\')) line.remove_suffix(1);
        line = trim_unicode(line);
        if (line.empty() || line.starts_with('-')) return;
        if (auto requirement = parse_pep508_requirement(line)) {
            store(map, std::move(requirement->name), requirement->version);
        }
    });
    return map;
}

// The first quoted text of the line (double quotes tried first) that holds a ":".
std::optional<std::string_view> gradle_coordinate(std::string_view line) {
    for (const char quote : {'"', '\''}) {
        const std::size_t open = line.find(quote);
        if (open == std::string_view::npos) continue;
        const std::size_t close = line.find(quote, open + 1);
        if (close == std::string_view::npos) continue;
        const std::string_view inner = line.substr(open + 1, close - open - 1);
        if (inner.find(':') != std::string_view::npos) return inner;
    }
    return std::nullopt;
}

DependencyMap parse_gradle(std::string_view text) {
    DependencyMap map;
    for_each_line(text, [&](std::string_view line) {
        const auto coordinate = gradle_coordinate(trim_unicode(line));
        if (!coordinate) return;
        const std::size_t first = coordinate->find(':');
        const std::size_t second = coordinate->find(':', first + 1);
        if (second == std::string_view::npos) return;
        const std::string name = util::to_lower_unicode(trim_unicode(coordinate->substr(first + 1, second - first - 1)));
        const std::string_view version = strip_version_operator(coordinate->substr(second + 1));
        if (!name.empty() && !version.empty()) store(map, name, version);
    });
    return map;
}

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

}  // namespace

bool is_dependency_manifest(std::string_view path) {
    const std::string_view name = file_name(path);
    return std::find(kManifestNames.begin(), kManifestNames.end(), name) != kManifestNames.end();
}

std::optional<DependencyMap> parse_manifest_dependencies(std::string_view path, std::string_view text) {
    const std::string_view name = file_name(path);
    if (name == "Cargo.toml") {
        return parse_dependency_sections(text, {"[dependencies]", "[dev-dependencies]", "[workspace.dependencies]"});
    }
    if (name == "package.json") return parse_package_json(text);
    if (name == "pyproject.toml") return parse_pyproject(text);
    if (name == "requirements.txt") return parse_requirements_txt(text);
    if (name == "build.gradle" || name == "build.gradle.kts") return parse_gradle(text);
    return std::nullopt;
}

std::string_view strip_version_operator(std::string_view version) {
    std::string_view rest = trim_unicode(version);
    if (rest.starts_with("~=") || rest.starts_with(">=")) rest.remove_prefix(2);
    else if (rest.starts_with("===")) rest.remove_prefix(3);
    else if (rest.starts_with("==") || rest.starts_with("<=") || rest.starts_with("!=")) rest.remove_prefix(2);
    else if (!rest.empty() && std::string_view("<=>^~").find(rest.front()) != std::string_view::npos) rest.remove_prefix(1);
    return trim_unicode(rest);
}

std::optional<Requirement> parse_pep508_requirement(std::string_view requirement) {
    std::string_view text = trim_unicode(requirement.substr(0, requirement.find(';')));
    std::size_t name_end = 0;
    while (name_end < text.size() && is_name_byte(text[name_end])) ++name_end;
    if (name_end == 0) return std::nullopt;
    Requirement out{util::text::to_lower_ascii(text.substr(0, name_end)), std::string(kAnyVersion)};
    std::string_view rest = util::text::trim_unicode_start(text.substr(name_end));
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        rest = close == std::string_view::npos ? std::string_view() : util::text::trim_unicode_start(rest.substr(close + 1));
    }
    while (rest.starts_with('(')) rest.remove_prefix(1);
    rest = util::text::trim_unicode_start(rest);
    if (rest.empty()) return out;
    if (std::string_view("=<>!^~@").find(rest.front()) == std::string_view::npos) return std::nullopt;
    if (rest.front() == '@') return out;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t comma = rest.find(',', start);
        if (comma == std::string_view::npos) comma = rest.size();
        std::string_view piece = trim_unicode(rest.substr(start, comma - start));
        while (piece.ends_with(')')) piece.remove_suffix(1);
        piece = trim_unicode(piece);
        // "==", "===", "~=", ">=" and the single "=", ">", "^", "~" name a version; "<", "<=" and
        // "!=" only bound it.
        if (!piece.empty() && std::string_view("=>^~").find(piece.front()) != std::string_view::npos) {
            const std::string_view version = strip_version_operator(piece);
            if (!version.empty()) out.version = std::string(version);
            return out;
        }
        start = comma + 1;
    }
    return out;
}

DependencyMap parse_dependency_sections(std::string_view text, const std::vector<std::string_view>& headers) {
    DependencyMap map;
    bool in_section = false;
    for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = trim_unicode(raw);
        if (line.empty()) return;
        if (line.starts_with('[')) {
            in_section = std::any_of(headers.begin(), headers.end(),
                                     [&](std::string_view header) { return equals_ignore_ascii_case(line, header); });
            return;
        }
        if (!in_section || line.starts_with('#') || line.find('=') == std::string_view::npos) return;
        read_section_line(line, map);
    });
    return map;
}

}  // namespace kestrune::services::drift
