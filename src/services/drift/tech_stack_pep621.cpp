/*
 * Reads Python requirement texts into name and version pairs and gathers them from a pyproject
 * document. read_pyproject_requirement_arrays parses the whole text with toml++, then passes each
 * requirement array to add_requirements, which sends its strings through parse_pep508_requirement.
 * All arrays fill one map and an existing name is never overwritten, so the order of the visits
 * decides which version a repeated name keeps.
 */
#include "services/drift/tech_stack_pep621.hpp"

#include <algorithm>
#include <vector>

#include <toml++/toml.h>

#include "util/text.hpp"

namespace kestrune::services::drift {
namespace {

constexpr std::string_view kUnversioned = "*";

bool is_requirement_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// "==", "===", "~=", ">=" and the single "=", ">", "^", "~" name a version; "<", "<=" and "!="
// only bound it from above or exclude one.
bool names_version(std::string_view piece) {
    return !piece.empty() && std::string_view("=>^~").find(piece.front()) != std::string_view::npos;
}

void add_requirements(const toml::array& array, DependencyMap& map) {
    for (const auto& element : array) {
        const auto* text = element.as_string();
        if (text == nullptr) continue;  // e.g. an include-group table
        if (auto requirement = parse_pep508_requirement(text->get())) {
            map.try_emplace(std::move(requirement->name), std::move(requirement->version));
        }
    }
}

// The arrays among a table's members, in ascending byte order of member name.
void add_requirement_groups(const toml::table& table, DependencyMap& map) {
    // Sorting settles which group wins: when "docs" and "test" both list a package, the version
    // from "docs" is stored and the later one ignored.
    std::vector<std::string_view> names;
    for (const auto& [key, node] : table) names.push_back(key.str());
    std::sort(names.begin(), names.end());
    for (const std::string_view name : names) {
        if (const auto* array = table.get_as<toml::array>(name)) add_requirements(*array, map);
    }
}

}  // namespace

std::optional<Requirement> parse_pep508_requirement(std::string_view requirement) {
    using util::text::trim_unicode;
    using util::text::trim_unicode_start;
    const std::string_view text = trim_unicode(requirement.substr(0, requirement.find(';')));  // markers go
    std::size_t name_end = 0;
    while (name_end < text.size() && is_requirement_name_byte(text[name_end])) ++name_end;
    if (name_end == 0) return std::nullopt;
    Requirement out{util::text::to_lower_ascii(text.substr(0, name_end)), std::string(kUnversioned)};

    std::string_view rest = trim_unicode_start(text.substr(name_end));
    if (rest.starts_with('[')) {  // extras
        const std::size_t close = rest.find(']');
        // An unclosed bracket drops the rest of the text, so "pkg[extra>=2" gives pkg at "*".
        rest = close == std::string_view::npos ? std::string_view() : trim_unicode_start(rest.substr(close + 1));
    }
    while (rest.starts_with('(')) rest.remove_prefix(1);
    rest = trim_unicode_start(rest);
    if (rest.empty()) return out;
    // Anything but an operator here is a bare URL or path (a version-control reference).
    if (std::string_view("=<>!^~@").find(rest.front()) == std::string_view::npos) return std::nullopt;
    if (rest.front() == '@') return out;  // a direct reference names no version

    // Takes the first comma-separated piece that names a version: in "pkg<3,>=2.8" the piece "<3"
    // is passed over and ">=2.8" gives "2.8". In "pkg (>=2.8)" the closing parenthesis is still on
    // the piece and is removed here.
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t comma = rest.find(',', start);
        if (comma == std::string_view::npos) comma = rest.size();
        std::string_view piece = trim_unicode(rest.substr(start, comma - start));
        while (piece.ends_with(')')) piece.remove_suffix(1);
        piece = trim_unicode(piece);
        if (names_version(piece)) {
            const std::string_view version = strip_version_operator(piece);
            // An operator with nothing after it leaves "*", and later pieces are not read.
            if (!version.empty()) out.version = std::string(version);
            return out;
        }
        // After the last piece this is rest.size() + 1, which ends the loop. After a trailing
        // comma it equals rest.size(), giving one empty piece that names no version.
        start = comma + 1;
    }
    return out;
}

std::optional<DependencyMap> read_pyproject_requirement_arrays(std::string_view text) {
    toml::table document;
    try {
        document = toml::parse(text);
    } catch (const toml::parse_error&) {
        // None differs from an empty map: parse_pyproject then keeps just what its line scan
        // found.
        return std::nullopt;
    }
    DependencyMap map;
    // get_as gives null for a missing member and for one of another type, so either is skipped
    // without an error.
    if (const auto* project = document.get_as<toml::table>("project")) {
        if (const auto* dependencies = project->get_as<toml::array>("dependencies")) add_requirements(*dependencies, map);
        if (const auto* optional = project->get_as<toml::table>("optional-dependencies")) {
            add_requirement_groups(*optional, map);
        }
    }
    if (const auto* groups = document.get_as<toml::table>("dependency-groups")) add_requirement_groups(*groups, map);
    return map;
}

}  // namespace kestrune::services::drift
