#include "services/drift/tech_stack_parsers.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "services/drift/tech_stack_pep621.hpp"
#include "services/drift/manifest_lines.hpp"
#include "util/case_map.hpp"
#include "util/json/reader.hpp"
#include "util/text.hpp"

namespace kestrune::services::drift {
namespace {

using util::text::trim_unicode;
using util::text::trim_unicode_start;

constexpr std::string_view kCargo = "Cargo.toml";
constexpr std::string_view kPackageJson = "package.json";
constexpr std::string_view kGradle = "build.gradle";
constexpr std::string_view kGradleKts = "build.gradle.kts";
constexpr std::string_view kPyproject = "pyproject.toml";
constexpr std::string_view kRequirements = "requirements.txt";
constexpr std::array<std::string_view, 6> kManifestNames = {kCargo,      kPackageJson, kGradle,
                                                            kGradleKts, kPyproject,   kRequirements};
constexpr std::string_view kUnversioned = "*";
constexpr std::string_view kVersionKey = "version";

std::string_view file_name(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && util::text::to_lower_ascii(a) == util::text::to_lower_ascii(b);
}

void store(DependencyMap& map, std::string name, std::string_view version) {
    map.insert_or_assign(std::move(name), std::string(version));
}

// The text between a leading quote and the next one of the same kind (no escapes); none when
// the quote is not closed.
std::optional<std::string_view> quoted_text(std::string_view value) {
    const std::size_t close = value.find(value.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    return value.substr(1, close - 1);
}

// What a TOML value gives as a version: a quoted text; for an inline table the quoted text
// assigned to its first "version", else "*"; nothing for a number, boolean, array or no value.
std::optional<std::string_view> section_value_text(std::string_view value) {
    if (value.empty()) return std::nullopt;
    if (value.front() == '"' || value.front() == '\'') return quoted_text(value);
    if (value.front() != '{') return std::nullopt;
    const std::size_t at = value.find(kVersionKey);
    if (at == std::string_view::npos) return kUnversioned;
    std::string_view rest = trim_unicode_start(value.substr(at + kVersionKey.size()));
    if (!rest.starts_with('=')) return kUnversioned;
    rest = trim_unicode_start(rest.substr(1));
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return kUnversioned;
    return quoted_text(rest).value_or(kUnversioned);
}

void read_section_line(std::string_view line, DependencyMap& map) {
    const std::size_t eq = line.find('=');
    const std::string key = util::to_lower_unicode(trim_unicode(line.substr(0, eq)));
    const std::string_view value = trim_unicode(line.substr(eq + 1));
    std::string name = key;
    std::optional<std::string> sub_key;  // "alpha.version = ..." or "beta.workspace = true"
    if (const std::size_t dot = key.find('.'); dot != std::string::npos) {
        name = std::string(trim_unicode(std::string_view(key).substr(0, dot)));
        sub_key = std::string(trim_unicode(std::string_view(key).substr(dot + 1)));
    }
    if (name == "python") return;  // Poetry's interpreter constraint, not a dependency
    const auto text = section_value_text(value);
    if (text && (!sub_key || *sub_key == kVersionKey)) {
        const std::string_view version = strip_version_operator(*text);
        if (!version.empty()) store(map, std::move(name), version);
        return;
    }
    if (sub_key) map.try_emplace(std::move(name), kUnversioned);
}

// Free-form JSON, as npm reads it: a member given twice keeps its last value.
util::json::ReadOptions package_json_options() {
    util::json::ReadOptions options;
    options.last_duplicate_wins = true;
    return options;
}

DependencyMap parse_package_json(std::string_view text) {
    DependencyMap map;
    const auto parsed = util::json::parse(text, package_json_options());
    if (!parsed || !parsed->is_object()) return map;
    // devDependencies second, so a name listed in both keeps its development version.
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

// Section lines first; the PEP 621 and PEP 735 arrays add only names the sections did not declare.
DependencyMap parse_pyproject(std::string_view text) {
    DependencyMap map = parse_dependency_sections(text, {"[tool.poetry.dependencies]", "[project.dependencies]"});
    if (auto arrays = read_pyproject_requirement_arrays(text)) {
        for (auto& [name, version] : *arrays) map.try_emplace(name, std::move(version));
    }
    return map;
}

DependencyMap parse_requirements_txt(std::string_view text) {
    DependencyMap map;
    for (std::string_view line : manifest_lines(text)) {
        line = line.substr(0, line.find('#'));
        line = line.substr(0, line.find(" --"));  // per-requirement options such as --hash
        line = trim_unicode(line);
        while (line.ends_with('\\')) line.remove_suffix(1);
        line = trim_unicode(line);
        if (line.empty() || line.starts_with('-')) continue;  // -r, -e, --index-url ...
        if (auto requirement = parse_pep508_requirement(line)) {
            store(map, std::move(requirement->name), requirement->version);
        }
    }
    return map;
}

// The first double-quoted text of the line when it holds a ":", else the first single-quoted one.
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

// "group:name:version" coordinates on any line: the configuration keyword is not looked at and
// comments are not recognised, so a commented-out dependency still counts.
DependencyMap parse_gradle(std::string_view text) {
    DependencyMap map;
    for (const std::string_view line : manifest_lines(text)) {
        const auto coordinate = gradle_coordinate(trim_unicode(line));
        if (!coordinate) continue;
        const std::size_t first = coordinate->find(':');
        const std::size_t second = coordinate->find(':', first + 1);
        if (second == std::string_view::npos) continue;
        std::string name = util::to_lower_unicode(trim_unicode(coordinate->substr(first + 1, second - first - 1)));
        const std::string_view version = strip_version_operator(coordinate->substr(second + 1));
        if (!name.empty() && !version.empty()) store(map, std::move(name), version);
    }
    return map;
}

}  // namespace

bool is_dependency_manifest(std::string_view path) {
    const std::string_view name = file_name(path);
    return std::find(kManifestNames.begin(), kManifestNames.end(), name) != kManifestNames.end();
}

std::optional<DependencyMap> parse_manifest_dependencies(std::string_view path, std::string_view text) {
    const std::string_view name = file_name(path);
    if (name == kCargo) {
        return parse_dependency_sections(text, {"[dependencies]", "[dev-dependencies]", "[workspace.dependencies]"});
    }
    if (name == kPackageJson) return parse_package_json(text);
    if (name == kPyproject) return parse_pyproject(text);
    if (name == kRequirements) return parse_requirements_txt(text);
    if (name == kGradle || name == kGradleKts) return parse_gradle(text);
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

DependencyMap parse_dependency_sections(std::string_view text, const std::vector<std::string_view>& headers) {
    DependencyMap map;
    bool in_section = false;
    for (const std::string_view raw : manifest_lines(text)) {
        const std::string_view line = trim_unicode(raw);
        if (line.empty()) continue;
        if (line.starts_with('[')) {
            in_section = std::any_of(headers.begin(), headers.end(),
                                     [&](std::string_view header) { return equals_ignore_ascii_case(line, header); });
            continue;
        }
        // Comments, and the continuation lines of multi-line tables and arrays, have no "=" to read.
        if (!in_section || line.starts_with('#') || line.find('=') == std::string_view::npos) continue;
        read_section_line(line, map);
    }
    return map;
}

}  // namespace kestrune::services::drift
